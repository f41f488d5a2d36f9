# The editing session: its state, notification, timelines, tracks,
# settings, preview tabs and selection helpers, and the session as the
# project document makes it. Needs an event loop: own main.
tremvalo_test(NAME test_editor_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/SessionStateTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionNotifyTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionTimelineTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionProjectFileTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionTimelinesTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionTracksTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionSettingsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionPreviewTabsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionSelectionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionLifetimeTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionDocumentTest.cpp
  DEPS tremvalo_session_editor tremvalo_session_document Qt6::Test)
