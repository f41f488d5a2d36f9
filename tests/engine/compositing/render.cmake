# Tests of the compositor and the frame renderer: pixels on small solid or
# noise pictures, decoded frames against FFmpeg's own conversion, text
# layout arithmetic, and range renders read back with ffprobe.
tremvalo_test(NAME test_compositing_render
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RenderCompositorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderColorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderBlendTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderLayerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderBlurTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderTextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderRangeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderPlainBuildTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderHistogramTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderEncoderPictureTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderWideKernelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderReducedSourceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderGradeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderPlaneMotionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderKeyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderBandFiltersTest.cpp
  DEPS tremvalo_engine_compositing tremvalo_engine_project tremvalo_core_platform_json tremvalo_core_platform_media_player Qt6::Gui)
