# Still images written as PNG, JPEG and HEIF, read back with libheif.
tremvalo_test(NAME test_platform_media_encoder
  SOURCES ${PROJECT_SOURCE_DIR}/tests/engine/project/StorageTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ImageEncoderTest.cpp
  DEPS tremvalo_core_platform_media_encoder Qt6::Gui Qt6::Test PkgConfig::LIBHEIF)
