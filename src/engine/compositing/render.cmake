# The compositor and frame renderer that draw every frame the preview shows
# and the export writes: crop, effects, privacy blur, transform, opacity,
# blend modes, nests, text and caption layers, and range renders.
find_package(QCoro6 REQUIRED COMPONENTS Core)

# The working picture, its conversions to and from decoded frames and
# encoder pictures, the blend in an encoder's YUV, the gaussian blur and the
# row pool: shared by the renderer and the effect kernels.
set(_compositing_image_sources
  ${CMAKE_CURRENT_LIST_DIR}/WorkingImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernelChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameRows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceReduction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaneSampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LevelSampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/YuvStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/YuvBlend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GaussianBlur.cpp)
tremvalo_library(NAME tremvalo_engine_compositing_image
  SOURCES ${_compositing_image_sources}
  DEPS tremvalo_core_platform_media tremvalo_core_platform_media_io tremvalo_core_platform_base)

# The compositor and the frame renderer. Below the build, which names the
# compositor in every video composition it makes.
tremvalo_library(NAME tremvalo_engine_compositing_renderer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BlendModes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameRendererLayers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameRendererEffects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LevelGrade.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaneFilters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaneMotion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BandFilters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlaneDetail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameRendererTransform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrivacyBlurRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextFrameRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TremvaloCompositor.cpp
  DEPS tremvalo_engine_compositing_image tremvalo_engine_compositing_nest tremvalo_engine_compositing_kernels tremvalo_core_models
       tremvalo_core_models_text tremvalo_core_models_live tremvalo_core_platform_media tremvalo_core_platform_media_io tremvalo_core_utilities
       Qt6::Gui Qt6::Concurrent)

# Everything: the build, the renderer and range renders.
tremvalo_library(NAME tremvalo_engine_compositing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineRangeRenderer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ItemHistograms.cpp
  DEPS tremvalo_engine_compositing_build tremvalo_engine_compositing_renderer tremvalo_core_models tremvalo_core_platform_media
       tremvalo_core_platform_media_io tremvalo_core_platform_async tremvalo_core_utilities Qt6::Gui)

# The per-pixel loops run for every pixel of every frame; let the compiler
# vectorise them.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/FrameRenderer.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
# The conversions, the sampler, the blends and the blurs have plain and
# AVX2 kernels that must give the same bits: no multiply-add contraction in
# either. The working picture's files are all built so.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/BlendModes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrivacyBlurRenderer.cpp
  ${_compositing_image_sources}
  ${CMAKE_CURRENT_LIST_DIR}/FrameRendererTransform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LevelGrade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaneFilters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaneMotion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaneDetail.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
