# The text inspector's scrub and font menu, and the reference trimming and
# compression against the ffmpeg command line (scripts/bench-generation).
if(TARGET tremvalo_views_inspector)
  tremvalo_bench(NAME bench_generation_inspector SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenerationBench.cpp
    DEPS tremvalo_views_inspector tremvalo_core_platform_defaults Qt6::Widgets)
endif()
if(TARGET tremvalo_services_generation)
  add_executable(bench_generation_media ${CMAKE_CURRENT_LIST_DIR}/generation_media.cpp)
  target_link_libraries(bench_generation_media PRIVATE tremvalo_services_generation)
  target_include_directories(bench_generation_media PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
