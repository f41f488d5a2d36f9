# The Adjust tab's live edit over 10 clips, and the curve editors' binning.
if(TARGET tremvalo_views_inspector)
  tremvalo_bench(NAME bench_adjust SOURCES ${CMAKE_CURRENT_LIST_DIR}/AdjustBench.cpp
    DEPS tremvalo_views_inspector tremvalo_engine_compositing_kernels tremvalo_core_platform_defaults Qt6::Widgets)
endif()
