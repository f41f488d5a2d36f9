# Compositor frames per second at 1080p; scripts/bench-compositor compares
# them with an FFmpeg filter graph doing the same work.
tremvalo_bench(NAME bench_compositor SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositorBench.cpp
  DEPS tremvalo_engine_compositing Qt6::Gui)

# The renderer on the shared reference picture, built as a timeline and
# exported as the program does; scripts/bench-render times it beside the
# reference tools.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/RenderBench.cpp)
target_link_libraries(bench_render PRIVATE tremvalo_engine_compositing tremvalo_core_platform_media_player tremvalo_engine_project tremvalo_core_platform_memory tremvalo_views_preview Qt6::Gui)

# The planar conversions under the reference picture's layers, alone.
tremvalo_bench(NAME bench_conversions SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConversionBench.cpp
  DEPS tremvalo_engine_compositing_image)

# The decoding limit the render and preview benches set their rates against:
# the sources read by the program's readers alone.
tremvalo_bench(NAME bench_decode_limit SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecodeLimitBench.cpp DEPS tremvalo_core_platform_media_io)
