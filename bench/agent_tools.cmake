# The agent executor's id shortening, mutation results and text tools.
if(TARGET tremvalo_services_agent_tools)
  tremvalo_bench(NAME bench_agent_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentToolsBench.cpp
    DEPS tremvalo_services_agent_tools tremvalo_session_editor Qt6::Gui)
endif()
