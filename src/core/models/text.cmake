# Styled text on the Qt side: text attributes as Qt fonts and formats, and
# text measurement.
tremvalo_library(NAME tremvalo_core_models_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextLayout.cpp
  DEPS tremvalo_core_models_look Qt6::Gui)
