# Input-to-screen latency of the program itself under Xvfb
# (scripts/bench-live-latency): the project it opens, and the X client that
# sends the input and watches the screen change.
tremvalo_bench(NAME bench_live_latency_project SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveLatencyProject.cpp
  DEPS tremvalo_core_models)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIVE_LATENCY_X REQUIRED IMPORTED_TARGET x11 xtst xdamage xfixes)
add_executable(bench_live_latency_probe ${CMAKE_CURRENT_LIST_DIR}/LiveLatencyProbe.cpp)
target_link_libraries(bench_live_latency_probe PRIVATE PkgConfig::LIVE_LATENCY_X)
# The program's own window playing three layers (scripts/bench-window-playback).
tremvalo_bench(NAME bench_window_playback_project SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowPlaybackProject.cpp
  DEPS tremvalo_core_models)
