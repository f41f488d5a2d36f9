tremvalo_bench(NAME bench_media_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaLibraryBench.cpp
  DEPS tremvalo_editor_viewmodel tremvalo_project_document Qt6::Gui Qt6::Test)
