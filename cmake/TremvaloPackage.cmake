# The Debian package (scripts/package): the install tree under /usr, the
# program stripped, its library dependencies computed by dpkg-shlibdeps, and
# the data packages it reads at run time named beside them.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tremvalo-studio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "Tremvalo")
set(CPACK_PACKAGE_CONTACT "${TREMVALO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TREMVALO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video editor with an AI agent")
# The synopsis comes from the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tremvalo Studio imports video, audio, images and animations, cuts and
arranges clips on timelines, grades colour, adds captions and texts, blurs
faces and other sensitive regions, mixes and masters the sound, previews in
real time and exports video, audio, interchange timelines and project
packages. An AI agent edits the open project with the editor's own tools,
and a local server offers the same tools to other agent programs.")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read at run time, not linked: face and head-turn models, text recognition
# languages, on-device English speech, the fonts projects name, image formats,
# Qt's own texts in Ukrainian, the icon theme the window and menu icons are found in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "opencv-data, libdlib-data, tesseract-ocr-eng, tesseract-ocr-ukr, pocketsphinx-en-us, fonts-urw-base35, qt6-image-formats-plugins, qt6-translations-l10n, hicolor-icon-theme")
# The Secret Service keeps the sign-in and key; without one they live in memory only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
# Directories dpkg already owns get the usual modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
