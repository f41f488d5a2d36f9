# Tests of the media engine's reading half. Fixtures are made at test time
# with the ffmpeg command line; ffprobe is the oracle for probing.
tremvalo_test(NAME test_media_io
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/IoTimeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IoPathTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IoAssetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IoFrameReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IoAudioReaderTest.cpp
  DEPS tremvalo_core_platform_media_io tremvalo_core_platform_media_grab tremvalo_core_platform_json)
