# The agent panel's Markdown and message list, against md4c.
if(TARGET tremvalo_agent_panel)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
  tremvalo_bench(NAME bench_agent_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentPanelBench.cpp
    DEPS tremvalo_agent_panel PkgConfig::MD4C Qt6::Widgets)
endif()
