tremvalo_bench(NAME bench_mcp SOURCES ${CMAKE_CURRENT_LIST_DIR}/MCPFramingBench.cpp DEPS tremvalo_mcp_framing)
if(TARGET tremvalo_mcp_service)
  tremvalo_bench(NAME bench_mcp_roundtrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/MCPRoundTripBench.cpp
    DEPS tremvalo_mcp_service Qt6::Test Qt6::Concurrent)
endif()
if(TARGET tremvalo_agent_tools)
  tremvalo_bench(NAME bench_inspect_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/InspectTimelineBench.cpp
    DEPS tremvalo_agent_tools tremvalo_editor_viewmodel Qt6::Gui)
endif()
