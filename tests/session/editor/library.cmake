# The media library of the editing session: import and finalisation,
# offline media and relinking, folders, documents, the Finder import, the
# media panel's keys and payloads, text clips, swaps, captures, saves, the
# generation log, placeholders and AI-edit seeds.
tremvalo_test(NAME test_editor_library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library/LibraryTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/LibraryFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/library/ImportTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/OfflineTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/FoldersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/DocumentsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/FinderImportTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/LinkedPackageTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/MediaPanelTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/ClipsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/AIEditTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/SaveAsMediaTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/library/CaptureTest.cpp
  DEPS tremvalo_session_editor tremvalo_session_document tremvalo_session_generation tremvalo_core_platform_json Qt6::Test Qt6::Gui)
