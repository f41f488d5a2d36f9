tremvalo_bench(NAME bench_captions SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptionBuilderBench.cpp
  DEPS tremvalo_captions tremvalo_models_text)
