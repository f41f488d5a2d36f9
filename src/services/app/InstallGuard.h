#pragma once
// The desktop entry that makes the program a desktop application: it
// registers the handler of tremvalo:// links, through which the browser
// sign-in comes back. An installed program ships its entry; a program run
// from its build folder installs one for this user that starts this
// build. Nothing is moved, copied or restarted.
#include <QString>

namespace tremvalo::InstallGuard {

// The desktop id, which the AppStream metadata and the window system's
// application id share.
inline constexpr const char* kDesktopId = "app.tremvalo.Studio";
inline constexpr const char* kDesktopFileName = "app.tremvalo.Studio.desktop";

// Once at launch: when the program runs from a build folder and this
// user's entry is missing or starts another program, writes the entry
// (and its icon) into the user's applications folder.
void checkAndOfferInstall();

// The entry for this executable, its path quoted the way desktop
// entries require.
QString desktopEntry(const QString& executablePath);
// Writes the entry into `applicationsDir` when its text differs; true
// when the file holds the entry afterwards.
bool installDesktopEntry(const QString& applicationsDir, const QString& executablePath);

}  // namespace tremvalo::InstallGuard
