pkg_check_modules(BENCH_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
tremvalo_bench(NAME bench_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_chain.cpp
  DEPS tremvalo_engine_audio PkgConfig::BENCH_EBUR128)
