# Which of Qt's image readers may read a file, by its content.
tremvalo_library(NAME tremvalo_core_platform_media_images
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFormat.cpp
  DEPS tremvalo_core_platform_base Qt6::Gui)
