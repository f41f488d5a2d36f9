# The transcript and picture-scanning agent tools against their peers
# (scripts/bench-speech-look-tools prints the ratios).
if(TARGET tremvalo_agent_tools)
  tremvalo_bench(NAME bench_look_scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/LookScanBench.cpp
    DEPS tremvalo_agent_tools tremvalo_editor_viewmodel tremvalo_transcription Qt6::Gui)
endif()
