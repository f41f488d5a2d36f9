# The preview engine at 1080p; scripts/bench-preview sets it against ffmpeg.
tremvalo_bench(NAME bench_preview SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewBench.cpp
  DEPS tremvalo_services_preview tremvalo_views_preview Qt6::Widgets)
# The viewer's picture without a GPU: the scaler against the swscale pass;
# scripts/bench-viewer-picture runs it pinned.
tremvalo_bench(NAME bench_viewer_picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerPictureBench.cpp
  DEPS tremvalo_views_preview tremvalo_engine_compositing_image)
