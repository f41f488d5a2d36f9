#pragma once
// The community skill catalogue: base + "/catalog.json", a JSON array of
// {id, name, description, sha, path}, each skill's SKILL.md at base + "/"
// + path. The last good copy is kept as "skills-catalog.json" in the disk
// cache, so the list shows at once on the next start.
//
// The base comes from TREMVALO_SKILLS_BASE, else the "skillCatalogBase"
// user default, else the address the build sets (none by default: then
// nothing is fetched). Only https, file, and http to a
// loopback host are fetched from: what a catalogue serves ends up in the
// agent's prompt.
//
// Main thread; fetches suspend without blocking it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"

namespace tremvalo {

struct SkillCatalogEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string sha;
  std::string path;

  bool operator==(const SkillCatalogEntry&) const = default;
};

class SkillCatalog : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kCacheFileName = "skills-catalog.json";

  static SkillCatalog& shared();
  // Reads the cache file into entries (silently empty on any failure).
  explicit SkillCatalog(QObject* parent = nullptr);

  static std::string base();
  const std::vector<SkillCatalogEntry>& entries() const { return entries_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  std::optional<SkillCatalogEntry> entry(const std::string& id) const;

  QCoro::Task<> refresh();
  // refresh() once per run of the program.
  QCoro::Task<> refreshIfStale();

  // A whole document, or the decoder's description of why not.
  static Expected<std::vector<SkillCatalogEntry>, std::string> decode(const QByteArray& bytes);
  // The bytes at a catalogue address: a file read, or a GET answered with
  // exactly 200. The error's description otherwise.
  static QCoro::Task<Expected<QByteArray, std::string>> fetch(QUrl url);
  // Whether an address may be fetched from at all.
  static bool isAllowedAddress(const QUrl& url);

 signals:
  void entriesChanged();
  void isLoadingChanged();
  void lastErrorChanged();

 private:
  void setLoading(bool v);
  void setLastError(std::optional<std::string> v);
  std::vector<SkillCatalogEntry> entries_;
  bool isLoading_ = false;
  std::optional<std::string> lastError_;
  bool refreshedThisSession_ = false;
};

}  // namespace tremvalo
