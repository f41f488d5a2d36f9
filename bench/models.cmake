tremvalo_bench(NAME bench_keyframes SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyframeBench.cpp DEPS tremvalo_core_models_base)
tremvalo_bench(NAME bench_project_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectFileBench.cpp
  DEPS tremvalo_core_models tremvalo_session_document)
