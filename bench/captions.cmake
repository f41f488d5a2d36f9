tremvalo_bench(NAME bench_captions SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptionBuilderBench.cpp
  DEPS tremvalo_captions tremvalo_models_text)
tremvalo_bench(NAME bench_caption_previews SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptionPreviewBench.cpp
  DEPS tremvalo_caption_gallery)
