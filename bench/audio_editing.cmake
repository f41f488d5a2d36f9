# Synchronize, dead air and the audio-state key on long material.
tremvalo_bench(NAME bench_audio_editing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioEditingBench.cpp
  DEPS tremvalo_session_editor)
