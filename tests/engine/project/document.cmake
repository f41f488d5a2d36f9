# The project document: package reading and writing, the document's
# lifecycle and saving, media restore, the thumbnail, media probing, and
# the ways a project process ends (through a small child program) and
# where recovery copies go.
add_executable(project_document_child ${CMAKE_CURRENT_LIST_DIR}/DocumentChild.cpp)
target_link_libraries(project_document_child PRIVATE tremvalo_session_document)

tremvalo_test(NAME test_project_document
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DocumentTestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectPackageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoProjectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThumbnailTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MetadataProbeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShutdownTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecoveryCopyTest.cpp
  DEPS tremvalo_session_document Qt6::Test Qt6::Gui)
target_compile_definitions(test_project_document PRIVATE
  TREMVALO_DOCUMENT_CHILD="$<TARGET_FILE:project_document_child>")
add_dependencies(test_project_document project_document_child)
