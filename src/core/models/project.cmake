# The project file root and the records it holds beside the timelines:
# documents, multicam groups, speakers; slot layouts and solid mattes.
# zlib compresses matte PNGs; ICU compares multicam labels ignoring case.
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

tremvalo_library(NAME tremvalo_core_models_project
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProjectFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectFileStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectDocument.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MulticamSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpeakerRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Matte.cpp
  DEPS tremvalo_core_models_timeline tremvalo_core_models_look tremvalo_core_models_base
  PRIVATE_DEPS ZLIB::ZLIB ICU::uc)
