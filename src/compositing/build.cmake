# The composition build: a timeline becomes a composition, an audio mix and
# compositor instructions; still images, black canvases, alpha videos and
# Lottie animations become cached movies it can hold.
tremvalo_library(NAME tremvalo_compositing_nest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NestFlattener.cpp
  DEPS tremvalo_models)

tremvalo_library(NAME tremvalo_compositing_build
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderAudioLanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderVideoLanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderSourceLoading.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderClipInsertion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderAudioMix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompositionBuilderInstructions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MovieWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StillImageMovie.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AlphaVideoNormalizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LottieMovie.cpp
  DEPS tremvalo_compositing_nest tremvalo_models tremvalo_media tremvalo_media_io
       tremvalo_project tremvalo_utilities tremvalo_base Qt6::Gui
  PRIVATE_DEPS tremvalo_utilities_heif PkgConfig::FFMPEG rlottie::rlottie LibArchive::LibArchive)
