/*
 * Checks how font files under a resource folder's Fonts/ are registered, what gets logged, and
 * which families are then reported as shipped or installed. The bodies run through
 * expectInFreshProcess because registration takes effect once per process, so one case would
 * otherwise see another's state. Each body points BundledResources::kOverrideVariable at a
 * temporary folder before its first registerFonts() call, captures stderr around the calls and
 * returns its findings as text, which is empty when everything held.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThread>

#include "core/models/TextStyle.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/media/IoFixtures.h"
#include "core/utilities/BundledFonts.h"
#include "core/utilities/ResourceTestSupport.h"

using namespace tremvalo;
using namespace tremvalo::testing;
namespace fs = std::filesystem;

namespace {

// Installed faces copied into a shipped folder: DejaVu Sans is also an
// installed family; icomoon (an icon font that comes with Qt's tools) is
// not one fontconfig knows and draws no letters.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kIcons = "/usr/share/qt6/doc/global/template/style/icomoon.ttf";
const fs::path kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

// One line per failed check and nothing for a passed one, so results can be concatenated and an
// empty total means success.
std::string problem(bool ok, const std::string& what) { return ok ? "" : what + "\n"; }

// Polls for up to 20 seconds while running the main thread's event loop, so work queued to that
// thread can finish. The condition is tested once more after the deadline, so a result that
// arrives during the last sleep still counts.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

// The pointer points into `list`, so the vector has to outlive it; null means the family is not
// listed.
const BundledFonts::SystemFamily* findFamily(const std::vector<BundledFonts::SystemFamily>& list,
                                             const std::string& name) {
  for (const auto& f : list)
    if (f.name == name) return &f;
  return nullptr;
}

// Registration as start-up runs it: before the application object exists,
// twice, and then the main loop.
std::string registerShippedFolder() {
  TempDir dir;
  const fs::path fonts = dir.path / "Fonts";
  fs::create_directories(fonts / "icons");
  fs::copy_file(kDejaVu, fonts / "DejaVuSans.TTF");   // upper-case extension counts
  fs::copy_file(kIcons, fonts / "icons/icomoon.ttf");  // so do sub-folders
  fs::copy_file(kLiberation, fonts / ".Hidden.ttf");   // hidden files do not
  writeFile(fonts / "Broken.otf", "not a font");
  writeFile(fonts / "notes.txt", "not a font either");
  setenv(BundledResources::kOverrideVariable, dir.path.c_str(), 1);
  // The final 0 keeps a platform already chosen in the environment. It has to be set before
  // QGuiApplication is constructed, which reads it; offscreen needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  std::string problems;
  // Without this check, an icomoon already known to fontconfig would make the later lookup pass
  // even if registration did nothing.
  problems += problem(!fonts::resolve("icomoon"), "icomoon resolved before registration");
  StderrCapture capture;
  BundledFonts::registerFonts();
  BundledFonts::registerFonts();  // before the first has finished: nothing more

  // QGuiApplication keeps a reference to argc and uses argv later, so both are locals that outlive
  // it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const bool published = waitFor([] { return !BundledFonts::families().empty(); });
  BundledFonts::registerFonts();  // and after it: nothing either
  QCoreApplication::processEvents();
  const std::string log = capture.take();

  problems += problem(published, "families never published");
  // An exact comparison: three registerFonts() calls must still leave each family listed once, in
  // this order.
  problems += problem(BundledFonts::families() == std::vector<std::string>{"DejaVu Sans", "icomoon"},
                      "shipped families differ");
  // The 3 files are DejaVuSans.TTF, icons/icomoon.ttf and Broken.otf: the count includes the
  // broken file, which adds no family. The hidden face and notes.txt are left out.
  problems += problem(countOf(log, "[app] NOTICE: BundledFonts: registered 3 files across 2 families\n") == 1,
                      "not one registration notice");
  problems += problem(countOf(log, "[app] ERROR: BundledFonts: " + (fonts / "Broken.otf").string() +
                                       " could not be registered\n") == 1,
                      "not one error for the broken file");
  // The notice and the error account for both lines, so any further message from the repeated
  // calls fails here.
  problems += problem(countOf(log, "BundledFonts:") == 2, "unexpected BundledFonts lines");
  problems += problem(QFontDatabase::families().contains("icomoon"), "Qt does not know icomoon");
  const auto face = fonts::resolve("icomoon");
  problems += problem(face && face->family == "icomoon", "fontconfig lookups do not see icomoon");

  // DejaVu Sans is also installed on the system, so its absence shows that shipped families are
  // filtered out of the picker's list.
  const auto installed = BundledFonts::systemFamiliesForPicker();
  problems += problem(!findFamily(installed, "DejaVu Sans") && !findFamily(installed, "icomoon"),
                      "a shipped family is listed as installed");
  // The shipped folder holds this face as .Hidden.ttf. Had that copy been registered, the family
  // would count as shipped and be missing here.
  const auto* serif = findFamily(installed, "Liberation Serif");
  problems += problem(serif && serif->previewable, "Liberation Serif not listed as previewable");
  if (QFontDatabase::hasFamily("Droid Sans Fallback")) {  // a face without Latin letters and digits
    const auto* cjk = findFamily(installed, "Droid Sans Fallback");
    problems += problem(cjk && !cjk->previewable, "Droid Sans Fallback not listed as unpreviewable");
  }
  return problems.empty() ? problems : problems + "--- log ---\n" + log;
}

}  // namespace

// Resources without Fonts/ (the build tree and the installed program, which
// ship none) register nothing and say nothing; missing resources warn once.
TEST(BundledFontsDeathTest, NoShippedFontsIsSilentUnlessTheResourcesAreMissing) {
  for (const bool resourcesExist : {true, false}) {
    SCOPED_TRACE(resourcesExist ? "resources without Fonts/" : "no resources");
    expectInFreshProcess([resourcesExist] {
      TempDir dir;
      const fs::path resources = resourcesExist ? dir.path : dir.path / "absent";
      setenv(BundledResources::kOverrideVariable, resources.c_str(), 1);
      StderrCapture capture;
      BundledFonts::registerFonts();
      // The log is compared as a whole, so a second warning from this repeated call would fail the
      // test.
      BundledFonts::registerFonts();
      const std::string log = capture.take();
      const std::string line =
          resourcesExist ? "" : "[app] WARN: BundledFonts: Fonts/ not found in main bundle; skipping registration\n";
      return problem(log == line, "log was: " + log) + problem(BundledFonts::families().empty(), "families set");
    });
  }
}

TEST(BundledFontsDeathTest, RegistersShippedFontsOncePerProcess) {
  // The check runs in the test body because GTEST_SKIP has to return from the test itself, not
  // from the function run in the fresh process.
  for (const fs::path& font : {kDejaVu, kIcons, kLiberation})
    if (!fs::exists(font)) GTEST_SKIP() << font << " is not installed";
  expectInFreshProcess(registerShippedFolder);
}

TEST(BundledFontsDeathTest, FolderWithoutFontFiles) {
  expectInFreshProcess([] {
    TempDir dir;
    writeFile(dir.path / "Fonts/readme.txt", "x");
    writeFile(dir.path / "Fonts/.Hidden.ttf", "x");
    setenv(BundledResources::kOverrideVariable, dir.path.c_str(), 1);
    StderrCapture capture;
    BundledFonts::registerFonts();
    QElapsedTimer timer;
    // No application object exists here, so the warning has to appear without an event loop;
    // sleeping and peeking is enough, with the same 20 second limit.
    timer.start();
    while (capture.peek().empty() && timer.elapsed() < 20000) QThread::msleep(5);
    const std::string log = capture.take();
    return problem(log == "[app] WARN: BundledFonts: no TTF/OTF files under " + (dir.path / "Fonts").string() + "\n",
                   "log was: " + log);
  });
}
