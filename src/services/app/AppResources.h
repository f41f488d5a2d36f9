#pragma once
// Where the files shipped with the program live (changelog, fonts, skills,
// the desktop entry and its icon): the first of BundledResources::roots(),
// so $TREMVALO_RESOURCES_DIR when set, else share/tremvalo-studio beside the
// executable, and the source tree's resources folder only for a program run
// from its own build folder.
#include <QString>

namespace tremvalo::AppResources {

// The folder, or an empty string when none of the candidates exists.
QString directory();

}  // namespace tremvalo::AppResources
