# The readers of stills in a process of their own, watched by strace.
add_executable(still-readers-child ${CMAKE_CURRENT_LIST_DIR}/StillReadersChild.cpp)
target_link_libraries(still-readers-child PRIVATE tremvalo_engine_compositing_movies tremvalo_core_platform_media_thumbnails
                                                  tremvalo_core_models_live Qt6::Core)
find_program(STRACE_PROGRAM strace REQUIRED)
tremvalo_test(NAME test_compositing_stills
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostileStillTest.cpp
  DEPS Qt6::Gui)
add_dependencies(test_compositing_stills still-readers-child)
target_compile_definitions(test_compositing_stills PRIVATE
  STILL_READERS_CHILD="$<TARGET_FILE:still-readers-child>"
  STRACE_PROGRAM="${STRACE_PROGRAM}")
