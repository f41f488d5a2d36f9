# Asset signals and metadata loading need an event loop: own main.
tremvalo_test(NAME test_models_live
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaLiveTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaAssetTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaResolverTest.cpp
  DEPS tremvalo_core_models_live Qt6::Test)
