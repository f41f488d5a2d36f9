tremvalo_bench(NAME bench_composition_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionBuildBench.cpp
  DEPS tremvalo_engine_compositing_build)
