# Split and move on a 10,000-clip timeline, against copying it once.
tremvalo_bench(NAME bench_editor_structural
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StructuralEditsBench.cpp
  DEPS tremvalo_session_editor)
