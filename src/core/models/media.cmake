# The media library as stored: media.json's manifest, entries, folders and
# the generation and import records. No Qt.
tremvalo_library(NAME tremvalo_core_models_media
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaManifest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaFolder.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GenerationRecords.cpp
  DEPS tremvalo_core_models_base)
