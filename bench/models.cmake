tremvalo_bench(NAME bench_keyframes SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyframeBench.cpp DEPS tremvalo_models_base)
