tremvalo_bench(NAME bench_mcp SOURCES ${CMAKE_CURRENT_LIST_DIR}/MCPFramingBench.cpp DEPS tremvalo_mcp_framing)
