# Visual and spoken search against cat, cblas_sgemv and ffmpeg; indexing stills and the library sweep.
if(TARGET tremvalo_services_search)
  include(FindPkgConfig)
  pkg_check_modules(BENCH_OPENBLAS REQUIRED IMPORTED_TARGET openblas)
  tremvalo_bench(NAME bench_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchBench.cpp
    DEPS tremvalo_services_search tremvalo_engine_transcription PkgConfig::BENCH_OPENBLAS Qt6::Gui)
  # The tiny ONNX model the search tests write, and the runtime the build copies beside the programs.
  target_include_directories(bench_search PRIVATE ${PROJECT_SOURCE_DIR}/tests/services/search)
  target_compile_definitions(bench_search PRIVATE TREMVALO_BENCH_ONNXRUNTIME="${TREMVALO_ONNXRUNTIME_LIBRARY}")
endif()
