tremvalo_bench(NAME bench_analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_analysis.cpp
  DEPS tremvalo_transcription_roads tremvalo_platform_speech tremvalo_audio_analysis tremvalo_audio_beats
       tremvalo_platform_ml)
