# The pure edit engines: ripple moves, overwrite planning and cutting, and
# nested timelines flattened onto their carrier (the flattener lives with
# the composition build; its rows join when that library is in the build).
set(_engine_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/EngineRippleTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineOverwriteTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineMulticamTest.cpp)
set(_engine_test_deps tremvalo_engine_editor tremvalo_core_models tremvalo_core_platform_json)
if(TARGET tremvalo_engine_compositing_nest)
  list(APPEND _engine_test_sources ${CMAKE_CURRENT_LIST_DIR}/EngineFlattenTest.cpp)
  list(APPEND _engine_test_deps tremvalo_engine_compositing_nest)
endif()
tremvalo_test(NAME test_editor_engines SOURCES ${_engine_test_sources} DEPS ${_engine_test_deps})
