# The clip edit transactions on a 2,000-clip project, with allocation
# counts showing that the live path copies no timeline.
tremvalo_bench(NAME bench_editor_transactions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorTransactionsBench.cpp
  DEPS tremvalo_session_editor tremvalo_core_models_text)
