/*
 * Keeps the list of skills in memory in step with the folders on disk, and fills those folders
 * from the bundle and the catalogue. scan() reads the disk into a separate Scan, and publish()
 * swaps that in and signals when something differs; reload() runs both at once, while
 * reloadInBackground() leaves the scan to a worker. seedBundled() and install() check the bytes
 * first, write SKILL.md, and note its digest in installed_. autoInstallNew() then weighs three
 * digests, from the catalogue, the ledger and the last scan, to decide what install() may
 * overwrite.
 */
#include "services/agent/skills/SkillStore.h"

#include <algorithm>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include "core/platform/async/Async.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/base/Log.h"
#include "core/platform/json/Json.h"
#include "services/agent/skills/SkillCatalog.h"

namespace tremvalo {

namespace fs = std::filesystem;

namespace {

// Built on first use, so shared() and setShared() work on one slot whatever the order of static
// initialisation.
std::unique_ptr<SkillStore>& slot() {
  static std::unique_ptr<SkillStore> instance;
  return instance;
}

// An empty file gives an empty string and an unopenable one gives nullopt, so callers test the
// optional and not the text.
std::optional<std::string> readFile(const fs::path& path, std::string* error = nullptr) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString().toStdString();
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  return bytes.toStdString();
}

// Decoding replaces bad sequences with U+FFFD, so invalid input does not survive the round trip: a
// lone byte FF comes back as EF BF BD and compares unequal.
bool isUtf8(const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  return QString::fromUtf8(raw).toUtf8() == raw;
}

// The whole file replaced, or the error's text.
std::optional<std::string> writeFile(const fs::path& path, const std::string& bytes) {
  // QSaveFile collects the bytes in a temporary file and commit() moves it into place. A short
  // write returns before the commit, which leaves the earlier file as it was.
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit())
    return file.errorString().toStdString();
  return std::nullopt;
}

std::optional<std::string> makeFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // A folder that already exists is no error, so the code is tested and not the boolean result.
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace

SkillStore& SkillStore::shared() {
  auto& s = slot();
  if (!s) s = std::make_unique<SkillStore>();
  return *s;
}

// Destroys the previous store, so a reference taken from shared() must not be kept across this
// call. After a null store, the next shared() makes a fresh one.
void SkillStore::setShared(std::unique_ptr<SkillStore> store) { slot() = std::move(store); }

SkillStore::SkillStore(QObject* parent) : QObject(parent) {
  if (auto text = readFile(skillsRoot() / ".installed.json")) {
    // With exceptions off, damaged text parses to a discarded value, which is no object, so the
    // ledger simply stays empty.
    Json j = Json::parse(*text, nullptr, false);
    if (j.is_object()) {
      std::map<std::string, std::string> ledger;
      // All or nothing: a single value that is not a string discards the whole ledger instead of
      // loading half of it.
      bool ok = true;
      for (auto& [id, v] : j.items()) {
        if (!v.is_string()) ok = false;
        else ledger[id] = v.get<std::string>();
      }
      if (ok) installed_ = std::move(ledger);
    }
  }
  if (auto text = readFile(skillsRoot() / ".removed.json")) {
    Json j = Json::parse(*text, nullptr, false);
    if (j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& v) { return v.is_string(); }))
      for (const Json& v : j) removedIds_.insert(v.get<std::string>());
  }
  // The scan waits for the event loop, so skills() is empty right after construction. Passing this
  // as the context cancels the call if the store dies first.
  QTimer::singleShot(0, this, [this] { reloadInBackground(); });
}

SkillStore::~SkillStore() = default;

std::string SkillStore::skillIndex() const {
  std::string out;
  for (const Skill& s : skills_) out += (out.empty() ? "" : "\n") + ("- " + s.id + ": " + s.description);
  return out;
}

fs::path SkillStore::skillsRoot() { return fs::path(QDir::homePath().toStdString()) / ".tremvalo" / "skills"; }

bool SkillStore::isUnderSkillsRoot(const fs::path& location) {
  const std::string root = skillsRoot().lexically_normal().string();
  const std::string given = location.lexically_normal().string();
  // Normalising keeps a trailing slash, so "skills/" and "skills" would differ without this. The
  // size test leaves a bare "/" alone.
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string r = strip(root);
  const std::string g = strip(given);
  // The added slash keeps siblings out: "skills-old" starts with "skills" but not with "skills/".
  // The test is on text only and follows no links.
  return g == r || g.rfind(r + "/", 0) == 0;
}

std::optional<fs::path> SkillStore::skillDirectory(const std::string& id) {
  if (!isValidSkillId(id)) return std::nullopt;
  const fs::path folder = (skillsRoot() / id).lexically_normal();
  if (!isUnderSkillsRoot(folder)) return std::nullopt;
  // A link at the id's place would send writes and deletes elsewhere.
  std::error_code ec;
  // symlink_status looks at the entry itself and not at its target. A missing entry is no link, so
  // an id not yet installed still gets its path.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return std::nullopt;
  return folder;
}

SkillStore::Scan SkillStore::scan() {
  Scan out;
  std::error_code ec;
  fs::directory_iterator it(skillsRoot(), ec);
  // An unreadable or missing root yields an empty Scan, and publishing that clears the list.
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    const fs::path file = entry.path() / "SKILL.md";
    auto text = readFile(file);
    // The ledger files and other plain files in the root drop out here, since no SKILL.md can be
    // opened beneath them.
    if (!text || !isUtf8(*text)) continue;
    const std::string id = entry.path().filename().string();
    auto parsed = parseSkill(*text, id, file);
    if (!parsed) continue;
    out.bodies[id] = parsed->body;
    out.shas[id] = parsed->sha;
    out.skills.push_back(std::move(parsed->skill));
  }
  // UTF-8 byte order is code point order.
  std::sort(out.skills.begin(), out.skills.end(), [](const Skill& a, const Skill& b) { return a.id < b.id; });
  return out;
}

void SkillStore::publish(Scan scan) {
  // Compared before the moves below overwrite the old state. The signal comes after all three
  // members are set, so a slot never sees new skills with old bodies.
  const bool changed = scan.skills != skills_ || scan.bodies != bodyCache_ || scan.shas != shaCache_;
  skills_ = std::move(scan.skills);
  bodyCache_ = std::move(scan.bodies);
  shaCache_ = std::move(scan.shas);
  if (changed) emit skillsChanged();
}

void SkillStore::reload() {
  // Outdates any background scan still running, whose older view of the disk would otherwise
  // replace this one.
  ++reloadGeneration_;
  publish(scan());
}

QCoro::Task<> SkillStore::reloadInBackground() {
  // If this scan is number 4 and a reload() during the wait makes the counter 5, the result is
  // dropped on return.
  const int64_t generation = ++reloadGeneration_;
  QPointer<SkillStore> self(this);
  auto work = async::runDetached([] { return scan(); });
  Scan result = co_await work;
  // The store may have been destroyed during the wait, so self is tested before any member is
  // read.
  if (!self || self->reloadGeneration_ != generation) co_return;
  self->publish(std::move(result));
}

void SkillStore::writeLedger() {
  makeFolder(skillsRoot());
  // Starting from an object makes an empty ledger "{}", which the constructor reads back, where a
  // default value would be written as "null".
  Json j = Json::object();
  for (const auto& [id, sha] : installed_) j[id] = sha;
  writeFile(skillsRoot() / ".installed.json", j.dump());
}

void SkillStore::writeRemoved() {
  makeFolder(skillsRoot());
  Json j = Json::array();
  for (const std::string& id : removedIds_) j.push_back(id);
  writeFile(skillsRoot() / ".removed.json", j.dump());
}

void SkillStore::seedBundled() {
  auto shipped = BundledResources::url("Skills");
  if (!shipped) return;
  std::error_code ec;
  fs::directory_iterator it(*shipped, ec);
  if (ec) return;
  int seeded = 0;
  for (const fs::directory_entry& entry : it) {
    const std::string id = entry.path().filename().string();
    if (removedIds_.count(id)) continue;
    auto folder = skillDirectory(id);
    if (!folder) continue;
    // Seeding only fills gaps: a SKILL.md already there is neither overwritten nor entered in the
    // ledger.
    if (fs::exists(*folder / "SKILL.md", ec)) continue;
    auto bytes = readFile(entry.path() / "SKILL.md");
    if (!bytes || !isUtf8(*bytes)) continue;
    // Parsed before anything is created, so a shipped file that is no valid skill leaves no empty
    // folder behind.
    if (!parseSkill(*bytes, id, *folder / "SKILL.md")) continue;
    if (auto failure = makeFolder(*folder)) {
      Log::agent().error("seed skill " + id + " failed: " + *failure);
      continue;
    }
    if (auto failure = writeFile(*folder / "SKILL.md", *bytes)) {
      Log::agent().error("seed skill " + id + " failed: " + *failure);
      continue;
    }
    installed_[id] = sha12(*bytes);
    ++seeded;
  }
  if (seeded == 0) return;
  writeLedger();
  emit installedChanged();
  reload();
  Log::agent().notice("SkillStore: засіяв " + std::to_string(seeded) + " скілів з бандла");
}

// The entry is taken by value because the coroutine still needs it after the caller's copy may be
// gone.
QCoro::Task<bool> SkillStore::install(SkillCatalogEntry entry) {
  const QUrl url(QString::fromStdString(SkillCatalog::base() + "/" + entry.path), QUrl::StrictMode);
  if (!url.isValid()) co_return false;
  // Resolved before the download, so a bad id costs no request.
  const auto folder = skillDirectory(entry.id);
  const std::string id = entry.id;
  if (!folder) {
    Log::agent().error("install skill " + id + " rejected: invalid id");
    co_return false;
  }
  QPointer<SkillStore> self(this);
  auto fetching = SkillCatalog::fetch(url);
  auto fetched = co_await fetching;
  // From here on this may be dangling, so it is checked before any member is used; folder and id
  // live in the coroutine's frame.
  if (!self) co_return false;
  if (!fetched) {
    Log::agent().error("install skill " + id + " failed: " + fetched.error());
    co_return false;
  }
  const std::string bytes = fetched->toStdString();
  if (!isUtf8(bytes)) {
    Log::agent().error("install skill " + id + " rejected: invalid UTF-8");
    co_return false;
  }
  // Only what the catalogue vouches for goes into the agent's prompt, and
  // the ledger digest stays the file's own, so an untouched file never
  // reads as an edit.
  if (sha12(bytes) != entry.sha) {
    Log::agent().error("install skill " + id + " rejected: sha mismatch");
    co_return false;
  }
  if (!parseSkill(bytes, id, *folder / "SKILL.md")) {
    Log::agent().error("install skill " + id + " rejected: missing name or description frontmatter");
    co_return false;
  }
  std::optional<std::string> failure = makeFolder(*folder);
  if (!failure) failure = writeFile(*folder / "SKILL.md", bytes);
  if (failure) {
    Log::agent().error("install skill " + id + " failed: " + *failure);
    co_return false;
  }
  reload();
  // Relies on reload() having scanned synchronously. A file the scan does not list would sit on
  // disk unseen, so its folder goes again and the ledger stays untouched.
  if (std::none_of(skills_.begin(), skills_.end(), [&](const Skill& s) { return s.id == id; })) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    Log::agent().error("install skill " + id + " rejected: SKILL.md not recognized after install");
    co_return false;
  }
  installed_[id] = entry.sha;
  writeLedger();
  emit installedChanged();
  // Installing lifts an earlier removal. erase() returns 0 for an id that was not marked, which
  // saves a needless write and signal.
  if (removedIds_.erase(id)) {
    writeRemoved();
    emit removedIdsChanged();
  }
  co_return true;
}

QCoro::Task<> SkillStore::autoInstallNew(std::vector<SkillCatalogEntry> entries) {
  QPointer<SkillStore> self(this);
  for (const SkillCatalogEntry& entry : entries) {
    // Checked on every round, because the install awaited in the previous one may have outlived
    // the store.
    if (!self) co_return;
    const auto folder = skillDirectory(entry.id);
    std::error_code ec;
    if (auto it = self->installed_.find(entry.id); it != self->installed_.end()) {
      if (it->second == entry.sha) continue;
      auto scanned = self->shaCache_.find(entry.id);
      // With ledger A and catalogue B, a scanned A is updated and a scanned C is kept. An id
      // absent from the last scan is skipped too, so nothing is replaced before a scan has vouched
      // for it.
      if (scanned == self->shaCache_.end() || scanned->second != it->second) continue;  // edited: keep it
      if (!folder || !fs::exists(*folder, ec)) continue;
    } else {
      if (self->removedIds_.count(entry.id)) continue;
      // A folder without a ledger entry was not recorded as the program's, so it is left alone.
      if (!folder || fs::exists(*folder, ec)) continue;
    }
    Log::agent().notice("auto-install skill " + entry.id);
    auto installing = self->install(entry);
    // The result is ignored, so one failed install does not stop the entries after it.
    co_await installing;
  }
}

}  // namespace tremvalo
