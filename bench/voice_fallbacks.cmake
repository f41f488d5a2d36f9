tremvalo_bench(NAME bench_voice_fallbacks SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_fallbacks.cpp
  DEPS tremvalo_engine_audio tremvalo_engine_voice tremvalo_engine_beats Qt6::Core)
