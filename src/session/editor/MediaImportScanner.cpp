#include "session/editor/MediaImportScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <QString>
#include <QStringDecoder>

#include "core/models/MediaFileKind.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "engine/compositing/LottieMovie.h"
#include "engine/compositing/MediaFileProbe.h"

namespace tremvalo::MediaImportScanner {
namespace {

namespace fs = std::filesystem;
using Parent = MediaImportPlan::Parent;

// The order a file manager shows names in: letter case ignored, runs of
// digits compared by their value (clip1, Clip2, clip10).
bool finderLess(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
      while (da.size() > 1 && da[0] == u'0') da = da.mid(1);
      while (db.size() > 1 && db[0] == u'0') db = db.mid(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (const int c = da.compare(db); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

struct Walk {
  MediaImportPlan plan;
  std::optional<std::string> package;
  // Folders already listed, by (device, inode): a folder that links back
  // to itself or an ancestor is imported once.
  std::set<std::pair<dev_t, ino_t>> visited;

  // Inside the package, `opened` holds what was opened beneath it: every
  // entry of a folder is opened beneath that folder's descriptor, and the
  // listing, the probe and the document read that descriptor. Elsewhere
  // the names are followed as the user gave them.
  void scanFolder(const fs::path& folder, const Parent& parent, const files::OpenedFile* opened);
  void scanFile(const fs::path& file, const Parent& parent, bool isRootItem, const files::OpenedFile* opened);
  void scanEntryBeneath(const files::OpenedFile& folder, const fs::path& entry, const Parent& parent);
  // A name outside the package by its text may still be the package under
  // another spelling (/proc/self/root/…, a link to it): what it leads to
  // through a link of the package is turned away.
  bool leadsOutOfThePackage(const fs::path& p) const { return package && files::leavesThroughLink(*package, p.string()); }
  void reject(const fs::path& file, bool isRootItem) {
    if (isRootItem) plan.rejectedUnsupportedNames.push_back(filename::textOf(file.filename().string()));
  }
};

std::string lowerExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return QString::fromStdString(ext).toLower().toStdString();
}

bool isDirectory(const fs::path& p) {
  std::error_code error;
  const bool dir = fs::is_directory(p, error);
  return !error && dir;
}

// The visible names of a folder, or none when its listing breaks off.
std::optional<std::vector<std::string>> namesIn(const fs::path& folder, const files::OpenedFile* opened) {
  std::vector<std::string> names;
  if (opened) {
    DIR* dir = ::fdopendir(::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::nullopt;
    errno = 0;
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    const bool broke = errno != 0;
    ::closedir(dir);
    if (broke) return std::nullopt;
    return names;
  }
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  return names;
}

void Walk::scanFolder(const fs::path& folder, const Parent& parent, const files::OpenedFile* opened) {
  if (!opened && leadsOutOfThePackage(folder)) return;
  struct stat st {};
  if ((opened ? ::fstat(opened->fd(), &st) : ::stat(folder.c_str(), &st)) != 0 ||
      !visited.insert({st.st_dev, st.st_ino}).second)
    return;
  auto names = namesIn(folder, opened);
  if (!names) return;  // a listing that breaks off adds nothing
  plan.folders.push_back({filename::textOf(folder.filename().string()), parent});
  const Parent here = Parent::planned(plan.folders.size() - 1);
  std::stable_sort(names->begin(), names->end(), [&](const std::string& a, const std::string& b) {
    return finderLess(filename::qtText(a), filename::qtText(b));
  });
  for (const std::string& name : *names) {
    const fs::path entry = folder / name;
    if (opened)
      scanEntryBeneath(*opened, entry, here);
    else if (isDirectory(entry))
      scanFolder(entry, here, nullptr);
    else
      scanFile(entry, here, false, nullptr);
  }
}

// An entry of a folder of the package, opened beneath that folder: a link
// out of it, or one to /proc, adds nothing.
void Walk::scanEntryBeneath(const files::OpenedFile& folder, const fs::path& entry, const Parent& parent) {
  const std::string name = entry.filename().string();
  auto file = files::openBeneath(folder, entry.parent_path().string(), name);
  if (file) return scanFile(entry, parent, false, &*file);
  if (file.error().code != EISDIR) return;
  if (auto sub = files::openFolderBeneath(folder, entry.parent_path().string(), name))
    scanFolder(entry, parent, &*sub);
}

void Walk::scanFile(const fs::path& file, const Parent& parent, bool isRootItem, const files::OpenedFile* opened) {
  const std::string ext = lowerExtension(file);
  // What is read: the descriptor opened beneath the package, or the name.
  const std::string read = opened ? opened->path() : file.string();
  if (ext == "md" || ext == "txt") {
    auto bytes = opened ? files::readAllFrom(opened->fd(), file.string(), kMaxDocumentBytes)
                        : files::readAll(file.string(), kMaxDocumentBytes);
    if (!bytes) return reject(file, isRootItem);
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (utf8.hasError()) return reject(file, isRootItem);
    plan.documents.push_back({filename::textOf(file.stem().string()), std::move(*bytes)});
    return;
  }
  if (!opened && leadsOutOfThePackage(file)) return reject(file, isRootItem);
  const std::optional<ClipType> kind = clipTypeOfFile(file.string());
  if (!kind) return reject(file, isRootItem);
  if (*kind == ClipType::lottie && !LottieVideoGenerator::isLottie(read, file.string())) {
    plan.rejectedLottieNames.push_back(filename::textOf(file.filename().string()));
    return;
  }
  // The extension alone proves nothing: a file is taken in only when it
  // reads as the media it names, or as sound where a movie's name holds
  // nothing else.
  const std::optional<ClipType> readAs = *kind == ClipType::lottie ? kind : probedMediaKind(read, *kind, file.string());
  if (!readAs) return reject(file, isRootItem);
  plan.files.push_back({file.string(), *readAs, filename::textOf(file.stem().string()), parent});
}

// A root inside the package, opened beneath it as a file or a folder; a
// root that leads out of it is turned away.
void scanRootBeneath(Walk& walk, const std::string& package, const fs::path& root, const Parent& parent) {
  const std::string relative = root.lexically_relative(package).string();
  auto file = files::openBeneath(package, relative);
  if (file) return walk.scanFile(root, parent, true, &*file);
  if (file.error().code == EISDIR)
    if (auto folder = files::openFolderBeneath(package, relative)) return walk.scanFolder(root, parent, &*folder);
  if (file.error().code != EISDIR) walk.reject(root, true);
}

}  // namespace

MediaImportPlan scan(const std::vector<Root>& roots, std::optional<std::string> package) {
  Walk walk;
  walk.package = std::move(package);
  const fs::path inside = walk.package ? fs::path(*walk.package).lexically_normal() : fs::path();
  for (const Root& root : roots) {
    const Parent parent = Parent::existing(root.parentFolderId);
    std::error_code ec;
    const fs::path asked = fs::absolute(root.path, ec).lexically_normal();
    if (walk.package && files::isWithin(asked, inside))
      scanRootBeneath(walk, inside.string(), asked, parent);
    else if (isDirectory(root.path))
      walk.scanFolder(root.path, parent, nullptr);
    else
      walk.scanFile(root.path, parent, true, nullptr);
  }
  return std::move(walk.plan);
}

}  // namespace tremvalo::MediaImportScanner
