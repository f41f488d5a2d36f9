#include "core/utilities/BundledFonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QRawFont>
#include <QtConcurrent/QtConcurrentRun>

#include "core/models/TextStyle.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/base/Log.h"

namespace tremvalo::BundledFonts {
namespace {

namespace fs = std::filesystem;

struct Published {
  std::vector<std::string> families;
  std::optional<std::vector<SystemFamily>> cachedSystemFamilies;
};

// Main thread only.
Published& published() {
  static Published p;
  return p;
}

struct ShippedFonts {
  std::vector<fs::path> files;
  std::set<std::string> families;
};

bool isHidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

bool hasFontExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".ttf" || ext == ".otf";
}

std::vector<fs::path> collectFontFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (isHidden(it->path())) {
      if (it->is_directory(typeError)) it.disable_recursion_pending();
      continue;
    }
    if (hasFontExtension(it->path()) && it->is_regular_file(typeError)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The family of every face in the files, read whether or not a file later
// registers.
std::set<std::string> familiesIn(const std::vector<fs::path>& files) {
  std::set<std::string> families;
  for (const fs::path& file : files) {
    FcFontSet* set = FcFontSetCreate();
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(-1), nullptr,
                       nullptr, set);
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
        families.insert(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(set);
  }
  return families;
}

// First half, on a worker as soon as registration starts.
ShippedFonts readShippedFonts(const fs::path& root) {
  ShippedFonts shipped{collectFontFiles(root), {}};
  if (shipped.files.empty()) {
    Log::app().warning("BundledFonts: no TTF/OTF files under " + root.string());
    return shipped;
  }
  shipped.families = familiesIn(shipped.files);
  // Face lookups go through fontconfig and may run before Qt is up.
  for (const fs::path& file : shipped.files)
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()));
  fonts::forgetInstalledFaces();
  return shipped;
}

bool hasGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// "Nimbus Sans [urw]": Qt names the foundry when several ship a family.
QString withoutFoundry(const QString& family) {
  const qsizetype bracket = family.indexOf(QLatin1String(" ["));
  return bracket < 0 ? family : family.left(bracket);
}

bool isPreviewable(const QString& family) {
  QFont font(family);
  font.setPointSize(12);
  const QRawFont raw = QRawFont::fromFont(font);
  // A different family means Qt substituted one: no face of this family.
  if (!raw.isValid() || raw.familyName().compare(withoutFoundry(family), Qt::CaseInsensitive) != 0) return false;
  return raw.supportsCharacter(QChar('A')) && raw.supportsCharacter(QChar('a')) &&
         raw.supportsCharacter(QChar('1'));
}

std::vector<SystemFamily> installedFamilies(const std::set<std::string>& shipped) {
  std::vector<SystemFamily> out;
  for (const QString& family : QFontDatabase::families()) {
    const std::string name = family.toStdString();
    if (shipped.count(name) || shipped.count(withoutFoundry(family).toStdString())) continue;
    out.push_back({name, isPreviewable(family)});
  }
  return out;
}

struct Registered {
  std::set<std::string> families;
  std::optional<std::vector<SystemFamily>> installed;
};

// Second half, on a worker once the main loop runs (Qt's font database
// needs the QGuiApplication).
Registered registerWithQt(const ShippedFonts& shipped) {
  const bool gui = hasGuiApplication();
  if (!shipped.files.empty()) {
    for (const fs::path& file : shipped.files)
      if (gui && QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) < 0)
        Log::app().error("BundledFonts: " + file.string() + " could not be registered");
    Log::app().notice("BundledFonts: registered " + std::to_string(shipped.files.size()) + " files across " +
                      std::to_string(shipped.families.size()) + " families");
  }
  Registered out{shipped.families, std::nullopt};
  if (gui) out.installed = installedFamilies(shipped.families);
  return out;
}

void publish(const Registered& registered) {
  Published& p = published();
  p.families.assign(registered.families.begin(), registered.families.end());  // a set: already sorted
  if (registered.installed) p.cachedSystemFamilies = registered.installed;
}

}  // namespace

void registerFonts() {
  static std::atomic<bool> registered{false};
  if (registered.exchange(true)) return;
  // The program ships no fonts of its own today: fontconfig serves the
  // installed ones, so a resource folder without Fonts/ is the normal case
  // and says nothing. Only a program whose shipped files are missing
  // altogether warns.
  const std::vector<fs::path> roots = BundledResources::roots();
  if (roots.empty()) {
    Log::app().warning("BundledFonts: Fonts/ not found in main bundle; skipping registration");
    return;
  }
  const std::optional<fs::path> root = BundledResources::find(roots, "Fonts");
  if (!root) return;
  // Lives on the main thread for the rest of the process; calls queued to
  // it run once the main loop does.
  static QObject* mainThread = new QObject;
  // Queued, never direct: a read that finishes before its continuation is
  // attached would run that continuation at once, on this thread, perhaps
  // before the application object exists, and Qt's half would be skipped.
  QtConcurrent::run(readShippedFonts, *root).then([](const ShippedFonts& shipped) {
    QMetaObject::invokeMethod(
        mainThread,
        [shipped] {
          QtConcurrent::run(registerWithQt, shipped).then(mainThread, [](const Registered& r) { publish(r); });
        },
        Qt::QueuedConnection);
  });
}

const std::vector<std::string>& families() { return published().families; }

std::vector<SystemFamily> systemFamiliesForPicker() {
  Published& p = published();
  if (p.cachedSystemFamilies) return *p.cachedSystemFamilies;
  if (!hasGuiApplication()) return {};
  p.cachedSystemFamilies = installedFamilies({p.families.begin(), p.families.end()});
  return *p.cachedSystemFamilies;
}

}  // namespace tremvalo::BundledFonts
