# The look of clips: text styles and animations, blend modes, effects with
# their colour curves, and blur regions. No Qt; fontconfig tells which faces
# are installed (a style's bold and italic defaults).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

tremvalo_library(NAME tremvalo_core_models_look
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TextStyle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextAnimation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlendMode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Effect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GradeCurve.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HueCurves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlurRegion.cpp
  DEPS tremvalo_core_models_base
  PRIVATE_DEPS PkgConfig::FONTCONFIG)
