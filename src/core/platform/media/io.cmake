# The reading half of the media engine: media times, safe opening, asset
# probing, frame and audio readers.
tremvalo_library(NAME tremvalo_core_platform_media_io
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MediaTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MediaPath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ColorTags.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FfmpegSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Deinterlacer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Asset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioReader.cpp
  DEPS tremvalo_core_platform_base PkgConfig::FFMPEG)
