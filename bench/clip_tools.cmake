# The clip tools against the session edits they wrap, level reads, a
# joint's face check and a skills scan (scripts/bench-clip-tools).
if(TARGET tremvalo_agent_tools)
  tremvalo_bench(NAME bench_clip_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipToolsBench.cpp
    DEPS tremvalo_agent_tools tremvalo_agent_skills tremvalo_editor_viewmodel Qt6::Core)
endif()
