tremvalo_bench(NAME bench_media_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaLibraryBench.cpp
  DEPS tremvalo_session_editor tremvalo_session_document Qt6::Gui Qt6::Test)
