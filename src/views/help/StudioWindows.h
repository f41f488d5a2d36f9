#pragma once
// Installs the settings, help and feedback windows as the program's
// AppWindows, which the menus, Home, the account card and the preview
// call.
namespace tremvalo {

void installStudioWindows();

}  // namespace tremvalo
