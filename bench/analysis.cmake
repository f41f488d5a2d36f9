tremvalo_bench(NAME bench_analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_analysis.cpp
  DEPS tremvalo_engine_transcription_roads tremvalo_core_platform_speech tremvalo_engine_voice tremvalo_engine_beats
       tremvalo_core_platform_ml)
