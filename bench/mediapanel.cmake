# The media tab over a large library: first show, a scroll frame, the
# list pass of every layout and the rubber band's hit test.
if(TARGET tremvalo_views_media)
  tremvalo_bench(NAME bench_mediapanel SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaPanelBench.cpp
    DEPS tremvalo_views_media tremvalo_core_platform_defaults Qt6::Widgets)
endif()
