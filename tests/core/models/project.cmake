tremvalo_test(NAME test_models_project
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProjectFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectDocumentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MulticamSourceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayoutSlotsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MatteTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileCodingTest.cpp
  DEPS tremvalo_core_models_project tremvalo_core_models_media Qt6::Gui)
