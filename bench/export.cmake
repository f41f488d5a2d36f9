# A full H.264 + AAC export through the export service; scripts/bench-export
# compares it with x264 alone and with ffmpeg's filter-graph export.
add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/ExportBench.cpp)
target_link_libraries(bench_export PRIVATE tremvalo_services_export Qt6::Gui Qt6::Test)
