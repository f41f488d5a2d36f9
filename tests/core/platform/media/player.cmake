# The player on fixtures made with ffmpeg: with a private PulseAudio server
# (and parec recording its sink), and with no server at all. The player's
# tests play against the wall clock and count dropped frames, so they run
# with no other test beside them.
tremvalo_test(NAME test_media_player SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerTest.cpp
  DEPS tremvalo_core_platform_media_player tremvalo_core_platform_json Qt6::Core)
tremvalo_test(NAME test_media_player_silent
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerSilentClockTest.cpp
  DEPS tremvalo_core_platform_media_player tremvalo_core_platform_json Qt6::Core)
tremvalo_test(NAME test_media_player_sound_clock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerSoundClockTest.cpp
  DEPS tremvalo_core_platform_media_player)
tremvalo_test(NAME test_media_player_catch_up
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerCatchUpTest.cpp
  DEPS tremvalo_core_platform_media_player)
