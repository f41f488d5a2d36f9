# The agent panel's Markdown and message list, against md4c.
if(TARGET tremvalo_views_agent)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
  tremvalo_bench(NAME bench_agent_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentPanelBench.cpp
    DEPS tremvalo_views_agent PkgConfig::MD4C Qt6::Widgets)
endif()
