tremvalo_test(NAME test_models_media
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaManifestTest.cpp
  DEPS tremvalo_core_models_media)
