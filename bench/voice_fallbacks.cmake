tremvalo_bench(NAME bench_voice_fallbacks SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_fallbacks.cpp
  DEPS tremvalo_audio tremvalo_audio_analysis Qt6::Core)
