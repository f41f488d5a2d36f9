# Still images written as PNG, JPEG or HEIF (tremvalo_core_platform_media_encoder).
tremvalo_library(NAME tremvalo_core_platform_media_encoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageEncoder.cpp
  DEPS tremvalo_core_platform_media_heif tremvalo_core_platform_media_images tremvalo_core_platform_base Qt6::Core Qt6::Gui)
