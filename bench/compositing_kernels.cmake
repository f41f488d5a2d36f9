# The effect kernels alone on a 1080p picture.
tremvalo_bench(NAME bench_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/KernelsBench.cpp
  DEPS tremvalo_engine_compositing_kernels)
