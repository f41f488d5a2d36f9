# Tests of the composition build and its generated movies. Fixtures are
# made at test time with the ffmpeg command line; ffprobe reads back what
# was written.
tremvalo_test(NAME test_compositing_build
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BuildLanesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildInstructionsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildAudioMixTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildGeneratedMoviesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildHeicStillTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildExportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NestFlattenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BuildIncrementalTest.cpp
  DEPS tremvalo_engine_compositing_build tremvalo_core_platform_media_heif tremvalo_core_platform_media tremvalo_core_platform_json Qt6::Gui
       PkgConfig::LIBHEIF)
