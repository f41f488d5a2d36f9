# Thumbnails for the timeline: video strips through the frame reader,
# image thumbnails through Qt's readers and libheif.
tremvalo_library(NAME tremvalo_media_thumbnails
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Thumbnailer.cpp
  DEPS tremvalo_media_io tremvalo_media_heif tremvalo_base Qt6::Gui)
