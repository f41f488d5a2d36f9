# Fonts need a QGuiApplication: the test file brings its own main.
tremvalo_test(NAME test_models_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextLayoutTest.cpp
  DEPS tremvalo_core_models_text)
