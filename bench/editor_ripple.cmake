# Ripple deletes, drag plans and angle switching on long timelines.
tremvalo_bench(NAME bench_editor_ripple
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RippleEditsBench.cpp
  DEPS tremvalo_session_editor)
