# The generation panel: a prompt keystroke with the mention list open over
# twelve references, and the first show with a 60-model catalogue.
if(TARGET tremvalo_views_generation_panel)
  tremvalo_bench(NAME bench_generation_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenerationPanelBench.cpp
    DEPS tremvalo_views_generation_panel tremvalo_core_platform_defaults Qt6::Widgets Qt6::Test)
endif()
