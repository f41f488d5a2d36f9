# Styled text on the Qt side: text attributes as Qt fonts and formats, and
# text measurement.
tremvalo_library(NAME tremvalo_models_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextLayout.cpp
  DEPS tremvalo_models_look Qt6::Gui)
