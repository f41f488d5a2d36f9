tremvalo_bench(NAME bench_media_mix SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_mix.cpp DEPS tremvalo_core_platform_media)
