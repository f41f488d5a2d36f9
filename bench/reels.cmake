tremvalo_bench(NAME bench_reels SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReelsBench.cpp
  DEPS tremvalo_services_reels tremvalo_services_reels_vision Qt6::Widgets)
