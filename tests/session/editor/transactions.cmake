# The clip edit transactions of the editing session. Timers need an event
# loop and text fitting needs fonts: own main with a QGuiApplication.
tremvalo_test(NAME test_editor_transactions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransactionTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransactionFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/TransactionUndoRecordsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransactionSwapTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransactionCommitTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransactionMultiClipTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TransactionDebounceTest.cpp
  DEPS tremvalo_session_editor tremvalo_core_models_text Qt6::Gui)
