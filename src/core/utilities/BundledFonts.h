#pragma once
// The fonts shipped with the application (the resource folder "Fonts"),
// registered for this process at start-up, and the two family lists of the
// text font picker: the shipped families and the installed ones.
//
// Threading: registerFonts() runs on the main thread, before or after the
// application object exists, and returns at once. A worker reads the font
// files and tells fontconfig about them straight away, so face lookups see
// them early. Once the main loop runs, a second worker registers them with
// Qt (which needs the QGuiApplication) and lists the installed families;
// the main thread then publishes both lists. families() and
// systemFamiliesForPicker() are main-thread only.
#include <string>
#include <vector>

namespace tremvalo::BundledFonts {

struct SystemFamily {
  std::string name;
  bool previewable = false;  // a 12-point face of the family draws "A", "a" and "1"
  bool operator==(const SystemFamily&) const = default;
};

// Does its work once per process; later calls return at once. Failures are
// only logged; a resource folder without Fonts/ is not one.
void registerFonts();

// The shipped families, sorted; empty until registration has finished.
const std::vector<std::string>& families();

// Every installed family in the font database's order, less the shipped
// ones. Kept once computed (registration computes it in the background);
// empty without a QGuiApplication.
std::vector<SystemFamily> systemFamiliesForPicker();

}  // namespace tremvalo::BundledFonts
