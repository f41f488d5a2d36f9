# The storage page's measurement and the feedback screenshot (scripts/bench-settings).
tremvalo_bench(NAME bench_settings_storage SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_storage.cpp
  DEPS tremvalo_views_settings)
tremvalo_bench(NAME bench_feedback_capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/feedback_capture.cpp
  DEPS tremvalo_views_help)
