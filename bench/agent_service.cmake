# The conversation service's event parser and save snapshot.
if(TARGET tremvalo_services_agent)
  tremvalo_bench(NAME bench_agent_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentServiceBench.cpp
    DEPS tremvalo_services_agent Qt6::Core)
endif()
