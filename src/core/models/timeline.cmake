tremvalo_library(NAME tremvalo_core_models_timeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Transform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Clip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipPlayback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipEdits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClipKeyframes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timeline.cpp
  DEPS tremvalo_core_models_look tremvalo_core_models_base)
