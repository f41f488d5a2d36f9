tremvalo_bench(NAME bench_mcp SOURCES ${CMAKE_CURRENT_LIST_DIR}/MCPFramingBench.cpp DEPS tremvalo_services_mcp_framing)
if(TARGET tremvalo_services_mcp_service)
  tremvalo_bench(NAME bench_mcp_roundtrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/MCPRoundTripBench.cpp
    DEPS tremvalo_services_mcp_service Qt6::Test Qt6::Concurrent)
endif()
if(TARGET tremvalo_services_agent_tools)
  tremvalo_bench(NAME bench_inspect_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/InspectTimelineBench.cpp
    DEPS tremvalo_services_agent_tools tremvalo_session_editor Qt6::Gui)
endif()
