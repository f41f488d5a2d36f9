# The effect kernels alone on a 1080p picture.
tremvalo_bench(NAME bench_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/KernelsBench.cpp
  DEPS tremvalo_engine_compositing_kernels)

# A grade's colour effects on a layer picture, made ready once a frame and
# fused, beside the same effects set up and applied one by one per band.
tremvalo_bench(NAME bench_grade_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/GradeKernelsBench.cpp
  DEPS tremvalo_engine_compositing_kernels)

# A layer's grade made in planes: straight over the decoded levels beside
# the same grade through working pixels.
tremvalo_bench(NAME bench_level_grade SOURCES ${CMAKE_CURRENT_LIST_DIR}/LevelGradeBench.cpp
  DEPS tremvalo_engine_compositing_renderer)

# The blurs' kernels alone: the gaussian, the sharpening and the motion blur over a
# picture's planes beside the same over working pixels.
tremvalo_bench(NAME bench_plane_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaneFiltersBench.cpp
  DEPS tremvalo_engine_compositing_renderer)

# Noise reduction on a layer: read, filtered and stored in bands of rows
# from its planes beside the whole working picture's road, and the
# bilateral filter and the whole filter over a working picture alone.
tremvalo_bench(NAME bench_band_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/BandFiltersBench.cpp
  DEPS tremvalo_engine_compositing_renderer)
