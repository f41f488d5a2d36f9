# One discrete edit on a large session with the window's panels attached.
if(TARGET tremvalo_views_inspector AND TARGET tremvalo_views_timeline_views AND TARGET tremvalo_views_preview)
  tremvalo_bench(NAME bench_edit_latency SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditLatencyBench.cpp
    DEPS tremvalo_views_inspector tremvalo_views_timeline_views tremvalo_views_preview tremvalo_core_platform_defaults
         tremvalo_core_platform_undo tremvalo_core_platform_memory Qt6::Widgets)
endif()
