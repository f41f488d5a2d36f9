tremvalo_test(NAME test_models_look
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LookTextStyleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LookTextAnimationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LookBlendModeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LookEffectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LookCurvesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LookBlurRegionTest.cpp
  DEPS tremvalo_core_models_look)
