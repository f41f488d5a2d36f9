# Editing from the sound: clip sync, dead air, captions, the speaker
# registry and the voice switches, on the real undo manager; the voice
# bakes' export check runs the export service.
tremvalo_test(NAME test_editor_audioediting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioEditingTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/AudioSyncTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AudioDeadAirTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AudioCaptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AudioSpeakersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AudioVoiceTest.cpp
  DEPS tremvalo_session_editor tremvalo_services_export Qt6::Gui Qt6::Test)
# The tiny test enhancer runs on the runtime copied beside the programs.
target_compile_definitions(test_editor_audioediting PRIVATE TREMVALO_TEST_ONNXRUNTIME="${TREMVALO_ONNXRUNTIME_LIBRARY}")
