# The editor window with real widgets (offscreen): its split layouts and
# cards, the key and mouse monitors, the single-key shortcuts and the menu
# commands it answers.
tremvalo_test(NAME test_editor_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/EditorWindowTest.cpp
  DEPS tremvalo_app_editor Qt6::Test)
