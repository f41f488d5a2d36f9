# The clip tools against the session edits they wrap, level reads, a
# joint's face check and a skills scan (scripts/bench-clip-tools).
if(TARGET tremvalo_services_agent_tools)
  tremvalo_bench(NAME bench_clip_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipToolsBench.cpp
    DEPS tremvalo_services_agent_tools tremvalo_services_agent_skills tremvalo_session_editor Qt6::Core)
endif()
