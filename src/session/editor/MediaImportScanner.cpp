#include "session/editor/MediaImportScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QString>
#include <QStringDecoder>

#include "core/models/MediaFileKind.h"
#include "core/platform/base/FileOps.h"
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

  void scanFolder(const fs::path& folder, const Parent& parent);
  void scanFile(const fs::path& file, const Parent& parent, bool isRootItem);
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

void Walk::scanFolder(const fs::path& folder, const Parent& parent) {
  if (package && files::leavesThroughLink(*package, folder.string())) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;  // a listing that breaks off adds nothing
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') entries.push_back(it->path());
  }
  plan.folders.push_back({filename::textOf(folder.filename().string()), parent});
  const Parent here = Parent::planned(plan.folders.size() - 1);
  std::stable_sort(entries.begin(), entries.end(), [&](const fs::path& a, const fs::path& b) {
    return finderLess(filename::qtText(a.filename().string()), filename::qtText(b.filename().string()));
  });
  for (const fs::path& entry : entries) {
    if (isDirectory(entry))
      scanFolder(entry, here);
    else
      scanFile(entry, here, false);
  }
}

void Walk::scanFile(const fs::path& file, const Parent& parent, bool isRootItem) {
  const std::string ext = lowerExtension(file);
  if (ext == "md" || ext == "txt") {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!error && size > static_cast<std::uintmax_t>(kMaxDocumentBytes)) return reject(file, isRootItem);
    auto bytes = files::readAll(file.string(), kMaxDocumentBytes);
    if (!bytes) return reject(file, isRootItem);
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (utf8.hasError()) return reject(file, isRootItem);
    plan.documents.push_back({filename::textOf(file.stem().string()), std::move(*bytes)});
    return;
  }
  if (package && files::leavesThroughLink(*package, file.string())) return reject(file, isRootItem);
  const std::optional<ClipType> kind = clipTypeOfFile(file.string());
  if (!kind) return reject(file, isRootItem);
  if (*kind == ClipType::lottie && !LottieVideoGenerator::isLottie(file.string())) {
    plan.rejectedLottieNames.push_back(filename::textOf(file.filename().string()));
    return;
  }
  // The extension alone proves nothing: a file is taken in only when it
  // reads as the media it names.
  if (*kind != ClipType::lottie && !probesAsMedia(file.string(), *kind)) return reject(file, isRootItem);
  plan.files.push_back({file.string(), *kind, filename::textOf(file.stem().string()), parent});
}

}  // namespace

MediaImportPlan scan(const std::vector<Root>& roots, std::optional<std::string> package) {
  Walk walk;
  walk.package = std::move(package);
  for (const Root& root : roots) {
    const Parent parent = Parent::existing(root.parentFolderId);
    if (isDirectory(root.path))
      walk.scanFolder(root.path, parent);
    else
      walk.scanFile(root.path, parent, true);
  }
  return std::move(walk.plan);
}

}  // namespace tremvalo::MediaImportScanner
