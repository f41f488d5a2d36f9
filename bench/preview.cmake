# The preview engine at 1080p; scripts/bench-preview sets it against ffmpeg.
tremvalo_bench(NAME bench_preview SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewBench.cpp
  DEPS tremvalo_preview_engine tremvalo_preview Qt6::Widgets)
