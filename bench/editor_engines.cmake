# The overwrite and ripple engines on a 10,000-clip track, each figure also
# given in copies of that track.
tremvalo_bench(NAME bench_editor_engines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditEnginesBench.cpp
  DEPS tremvalo_engine_editor)
