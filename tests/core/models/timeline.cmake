tremvalo_test(NAME test_models_timeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TransformTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipJsonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipPlaybackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipEditsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipKeyframesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimelineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CowListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BoxedOptionalTest.cpp
  DEPS tremvalo_core_models_timeline)
