tremvalo_bench(NAME bench_captions SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptionBuilderBench.cpp
  DEPS tremvalo_engine_captions tremvalo_core_models_text)
tremvalo_bench(NAME bench_caption_previews SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptionPreviewBench.cpp
  DEPS tremvalo_views_controls_captions)
