# The editor tour on real widgets (offscreen).
tremvalo_test(NAME test_editor_tour
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/views/app/TestMain.cpp
    TourTest.cpp
  DEPS tremvalo_views_tour tremvalo_views_media tremvalo_views_app tremvalo_app_shell Qt6::Test)
