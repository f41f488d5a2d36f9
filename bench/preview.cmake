# The preview engine at 1080p; scripts/bench-preview sets it against ffmpeg.
tremvalo_bench(NAME bench_preview SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewBench.cpp
  DEPS tremvalo_services_preview tremvalo_views_preview Qt6::Widgets)
