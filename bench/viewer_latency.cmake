# Edit to the viewer's new picture on a large session with the window's
# panels attached, offscreen.
if(TARGET tremvalo_inspector AND TARGET tremvalo_timeline_views AND TARGET tremvalo_preview)
  tremvalo_bench(NAME bench_viewer_latency SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerLatencyBench.cpp
    DEPS tremvalo_inspector tremvalo_timeline_views tremvalo_preview tremvalo_platform_defaults
         tremvalo_platform_undo tremvalo_platform_memory Qt6::Widgets)
endif()
