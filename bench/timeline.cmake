# The timeline canvas, waveform loop and snapping.
if(TARGET tremvalo_views_timeline_views)
  tremvalo_bench(NAME bench_timeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineBench.cpp
    DEPS tremvalo_views_timeline_views tremvalo_core_platform_defaults Qt6::Widgets)
endif()
if(TARGET tremvalo_views_timeline_views)
  tremvalo_bench(NAME bench_timeline_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineInputBench.cpp
    DEPS tremvalo_views_timeline_views tremvalo_core_platform_defaults Qt6::Widgets)
endif()
