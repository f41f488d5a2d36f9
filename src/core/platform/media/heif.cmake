# HEIC photos: Qt's image readers do not read the HEIF family. A library
# of its own so that its users need neither the media engine nor storage.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET GLOBAL libheif)
tremvalo_library(NAME tremvalo_core_platform_media_heif
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeifImage.cpp
  DEPS tremvalo_core_platform_base Qt6::Gui
  PRIVATE_DEPS PkgConfig::LIBHEIF)
