# Tests of the media engine's composing half. Fixtures are made at test
# time with the ffmpeg command line; ffprobe reads back what was exported.
tremvalo_test(NAME test_media_compose
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ComposeCompositionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComposeAudioMixTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComposeCompositorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComposeExportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComposeFramePumpTest.cpp
  DEPS tremvalo_core_platform_media tremvalo_core_platform_json)
