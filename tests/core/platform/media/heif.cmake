# HEIC photos read with libheif.
tremvalo_test(NAME test_utilities_heif
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeifImageTest.cpp
  DEPS tremvalo_core_platform_media_heif PkgConfig::LIBHEIF Qt6::Gui)
