# The transcript and picture-scanning agent tools against their peers
# (scripts/bench-speech-look-tools prints the ratios).
if(TARGET tremvalo_services_agent_tools)
  tremvalo_bench(NAME bench_look_scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/LookScanBench.cpp
    DEPS tremvalo_services_agent_tools tremvalo_session_editor tremvalo_engine_transcription Qt6::Gui)
endif()
