# The structural clip edits of the editing session: split, overwrite,
# moves, add and remove, trims, speed, media replacement and deletion,
# links and drops, the clipboard, keyframes, blur regions, mattes and
# nesting. Own main with a QCoreApplication.
tremvalo_test(NAME test_editor_structural
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StructuralTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/StructuralSplitTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralOverwriteTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralAddRemoveTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralTrimSpeedTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralMediaTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralLinkingTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralDropTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralClipboardTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralKeyframesTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralBlurRegionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralMatteTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralNestingTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralRippleTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralMulticamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StructuralMulticamSyncTest.cpp
  DEPS tremvalo_session_editor Qt6::Gui)
