# The agent executor's id shortening and mutation results.
if(TARGET tremvalo_agent_tools)
  tremvalo_bench(NAME bench_agent_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentToolsBench.cpp
    DEPS tremvalo_agent_tools tremvalo_editor_viewmodel Qt6::Core)
endif()
