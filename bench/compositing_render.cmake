# Compositor frames per second at 1080p; scripts/bench-compositor compares
# them with an FFmpeg filter graph doing the same work.
tremvalo_bench(NAME bench_compositor SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositorBench.cpp
  DEPS tremvalo_compositing Qt6::Gui)
