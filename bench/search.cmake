# Visual and spoken search against cat, cblas_sgemv and ffmpeg.
if(TARGET tremvalo_search)
  include(FindPkgConfig)
  pkg_check_modules(BENCH_OPENBLAS REQUIRED IMPORTED_TARGET openblas)
  tremvalo_bench(NAME bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchBench.cpp
    DEPS tremvalo_search tremvalo_transcription PkgConfig::BENCH_OPENBLAS Qt6::Gui)
endif()
