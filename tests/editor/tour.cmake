# The editor tour on real widgets (offscreen).
tremvalo_test(NAME test_editor_tour
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/app/TestMain.cpp
    tour/TourTest.cpp
  DEPS tremvalo_editor_tour tremvalo_mediapanel tremvalo_app tremvalo_shell Qt6::Test)
