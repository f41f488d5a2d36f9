tremvalo_bench(NAME bench_media_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_decode.cpp DEPS tremvalo_core_platform_media_io)
