# Single upright stills of a video file (faces at cuts, search samples).
tremvalo_library(NAME tremvalo_core_platform_media_grab
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameGrabber.cpp
  DEPS tremvalo_core_platform_media_io Qt6::Gui)
