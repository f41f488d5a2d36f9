tremvalo_bench(NAME bench_project_save SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectSaveBench.cpp
  DEPS tremvalo_session_document)
