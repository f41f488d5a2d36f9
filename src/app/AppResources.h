#pragma once
// Where the files shipped with the program live (changelog, fonts, skills,
// the desktop entry and its icon): $TREMVALO_RESOURCES_DIR when set, else
// share/tremvalo-studio beside the installed executable, else the source
// tree's resources folder for a program run from its build folder.
#include <QString>

namespace tremvalo::AppResources {

// The folder, or an empty string when none of the candidates exists.
QString directory();

// The first folder among these that exists (the rule above, testable).
QString firstExisting(const QString& override, const QString& executableDir, const QString& sourceTree);

}  // namespace tremvalo::AppResources
