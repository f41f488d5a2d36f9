# The inspector's Video tab: playhead ticks and live scrubs.
if(TARGET tremvalo_views_inspector)
  tremvalo_bench(NAME bench_inspector SOURCES ${CMAKE_CURRENT_LIST_DIR}/InspectorBench.cpp
    DEPS tremvalo_views_inspector tremvalo_core_platform_defaults Qt6::Widgets)
endif()
