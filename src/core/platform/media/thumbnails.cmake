# Thumbnails for the timeline: video strips through the frame reader,
# image thumbnails through Qt's readers and libheif.
tremvalo_library(NAME tremvalo_core_platform_media_thumbnails
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Thumbnailer.cpp
  DEPS tremvalo_core_platform_media_io tremvalo_core_platform_media_heif tremvalo_core_platform_media_images
       tremvalo_core_platform_base Qt6::Gui)
