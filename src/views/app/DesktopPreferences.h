#pragma once
// The desktop's reduce-motion setting, read at start without holding up
// the first window: KDE's animation speed comes from its settings file,
// GNOME's animation switch from `gsettings`, which runs as a child
// process the main loop waits on (it can take a second on a cold
// session). Until the answer arrives motion stays on. Main thread.
namespace tremvalo::DesktopPreferences {

// Returns at once; sets the kit's reduce-motion flag when the answer is
// known (KDE's file at once, GNOME's once the child process ends).
void readReduceMotion();

}  // namespace tremvalo::DesktopPreferences
