# Pure edit engines over timeline values: frame ranges and ripple moves,
# overwrite planning and cutting, multicam angle switching. No Qt; the session and the renderer
# call them.
tremvalo_library(NAME tremvalo_engine_editor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrameRange.h
    ${CMAKE_CURRENT_LIST_DIR}/RippleEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverwriteEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MulticamEngine.h
    ${CMAKE_CURRENT_LIST_DIR}/MulticamEngine.cpp
  DEPS tremvalo_core_models tremvalo_core_platform_base)
