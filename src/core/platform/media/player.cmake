# Playback: the only part of the media engine that links Qt Multimedia
# (its audio output).
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
tremvalo_library(NAME tremvalo_core_platform_media_player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Player.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatchUp.cpp
  DEPS tremvalo_core_platform_media tremvalo_core_platform_media_io Qt6::Core
  PRIVATE_DEPS Qt6::Multimedia)
