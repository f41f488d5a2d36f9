# The project document: the package on disk, the document with its saving,
# media restore and thumbnail, and the media probing media assets use. A
# library of its own because it sits on the editing session, which itself
# uses tremvalo_project.
find_package(OpenSSL REQUIRED)
tremvalo_library(NAME tremvalo_project_document
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProjectPackage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PackageTransaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PackageLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectNeighbours.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoStill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FfmpegMediaMetadataSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoProject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoProjectRestore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoProjectThumbnail.cpp
  DEPS tremvalo_project tremvalo_editor_viewmodel tremvalo_platform_document tremvalo_platform_async
       tremvalo_media_io tremvalo_compositing_movies tremvalo_models tremvalo_models_live tremvalo_utilities tremvalo_base tremvalo_json
       Qt6::Core Qt6::Gui Qt6::Concurrent
  PRIVATE_DEPS OpenSSL::Crypto)
