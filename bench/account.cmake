tremvalo_bench(NAME bench_account_me SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_me.cpp
  DEPS tremvalo_engine_account)
