tremvalo_bench(NAME bench_project_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/project_probe.cpp
  DEPS tremvalo_session_document)
