# Tests of the effect catalogue and the CPU kernels: parameter resolution,
# pass-through of neutral settings and absent kernels, the colour-wheel and
# scope arithmetic, the .cube parser and loader, the LUT kernel against
# FFmpeg's own tetrahedral lut3d, the motion blur's running sums against
# the direct mean, noise reduction against OpenCV's bilateral filter,
# clarity's and glow's half-size blurs against the whole-size ones, and a
# grade's pointwise effects run a band at a time against the same effects
# one after another.
tremvalo_test(NAME test_compositing_kernels
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KernelCatalogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelPassThroughTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelColorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelGradeRunTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelScopesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelLutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelMotionBlurTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelNoiseReductionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelSpatialTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelKeyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KernelDetailBlurTest.cpp
  DEPS tremvalo_engine_compositing_kernels tremvalo_engine_compositing tremvalo_core_platform_json Qt6::Core)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(test_compositing_kernels PRIVATE opencv_core opencv_imgproc)
target_include_directories(test_compositing_kernels SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
