# The event loop's longest hold while hostile replies stream from a model
# server, on both of the agent's own-endpoint roads, against the tests'
# loopback stand-in.
if(TARGET tremvalo_services_agent)
  find_package(Qt6 REQUIRED COMPONENTS Network Test)
  tremvalo_bench(NAME bench_agent_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentStreamBench.cpp
    DEPS tremvalo_services_agent tremvalo_engine_account Qt6::Core Qt6::Network Qt6::Test)
  target_include_directories(bench_agent_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
