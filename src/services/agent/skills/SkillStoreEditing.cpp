// The user's own management of skills: new, rename, delete, copy to other
// coding agents' skills folders, and showing the folder.
#include <system_error>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include "core/platform/base/Log.h"
#include "core/platform/notify/FileManager.h"
#include "services/agent/skills/SkillStore.h"

namespace tremvalo {

namespace fs = std::filesystem;

namespace {

// The chain reaches commit() only when every byte was written, so true means the new file is in
// place and false means the old one was not replaced.
bool writeWhole(const fs::path& path, const std::string& bytes, std::string* error) {
  QSaveFile file(QString::fromStdString(path.string()));
  if (file.open(QIODevice::WriteOnly) &&
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) && file.commit())
    return true;
  if (error) *error = file.errorString().toStdString();
  return false;
}

}  // namespace

std::optional<std::string> SkillStore::newSkill() {
  const fs::path root = skillsRoot();
  std::string id = "new-skill";
  std::error_code ec;
  // symlink_status makes even a dangling link count as taken. With "new-skill" and "new-skill-2"
  // present, the loop tries both and stops at "new-skill-3".
  for (int n = 2; fs::exists(fs::symlink_status(root / id, ec)); ++n) id = "new-skill-" + std::to_string(n);
  // Sets ec anew, so whatever the probing above left there does not count as a failure.
  fs::create_directories(root / id, ec);
  if (ec) return std::nullopt;
  if (!writeWhole(root / id / "SKILL.md", kNewSkillTemplate, nullptr)) return std::nullopt;
  reload();
  return id;
}

std::optional<std::string> SkillStore::rename(const Skill& skill, const std::string& name) {
  const std::string trimmed = QString::fromStdString(name).trimmed().toStdString();
  // nullopt covers "nothing to do" as well as success; error text comes back only from a failed
  // write.
  if (trimmed.empty() || trimmed == skill.name) return std::nullopt;
  QFile file(QString::fromStdString(skill.path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray raw = file.readAll();
  file.close();
  // Bytes that do not survive decoding are left untouched.
  if (QString::fromUtf8(raw).toUtf8() != raw) return std::nullopt;
  std::string error;
  // Only the front matter changes; the folder, and with it the id, stays. The ledger keeps the old
  // digest, so autoInstallNew() then takes the skill for an edited one.
  const bool written = writeWhole(skill.path, SkillFrontmatter::replacingName(raw.toStdString(), trimmed), &error);
  reload();
  if (written) return std::nullopt;
  // The new name did not land: say so rather than show the old one silently.
  Log::agent().error("rename skill " + skill.id + " failed: " + error);
  return error;
}

void SkillStore::remove(const Skill& skill) {
  const fs::path folder = skill.path.parent_path();
  std::error_code ec;
  fs::remove_all(folder, ec);
  // An id is remembered as removed only when its folder really went: one
  // that stays would otherwise be listed yet never updated again.
  const bool gone = !fs::exists(fs::symlink_status(folder, ec));
  // Must run before the erase below, which drops the entry this test looks for. A skill the
  // program never installed leaves no mark.
  if (gone && installed_.count(skill.id)) {
    removedIds_.insert(skill.id);
    writeRemoved();
    emit removedIdsChanged();
  }
  if (gone && installed_.erase(skill.id)) emit installedChanged();
  writeLedger();
  // Comes last because it replaces skills_, and the argument may refer to an element of it.
  reload();
}

std::string_view SkillStore::rawValue(ExternalAgent agent) {
  switch (agent) {
    case ExternalAgent::claude: return "claude";
    case ExternalAgent::codex: return "codex";
    case ExternalAgent::cursor: return "cursor";
  }
  // Reached only by a value outside the enumerators. All results are literals, so the views stay
  // valid.
  return "claude";
}

fs::path SkillStore::skillsDirectory(ExternalAgent agent) {
  // The raw value doubles as the folder name: codex gives $HOME/.codex/skills.
  return fs::path(QDir::homePath().toStdString()) / ("." + std::string(rawValue(agent))) / "skills";
}

std::optional<fs::path> SkillStore::copy(const Skill& skill, ExternalAgent agent) {
  const fs::path source = skill.path.parent_path();
  const fs::path destination = skillsDirectory(agent) / ("tremvalo-" + skill.id);
  std::error_code ec;
  fs::create_directories(skillsDirectory(agent), ec);
  std::error_code probe;  // a missing destination is no failure
  // The earlier copy goes first, so files since deleted from the source do not linger. If a link
  // stands there, the link is removed and not its target.
  if (!ec && fs::exists(fs::symlink_status(destination, probe))) fs::remove_all(destination, ec);
  // Each step runs only while ec is clear, so the message below belongs to the first step that
  // failed.
  if (!ec) fs::copy(source, destination, fs::copy_options::recursive, ec);
  if (ec) {
    Log::agent().error("copy skill to " + std::string(rawValue(agent)) + " failed: " + ec.message());
    return std::nullopt;
  }
  return destination;
}

void SkillStore::openFolder() {
  std::error_code ec;
  fs::create_directories(skillsRoot(), ec);
  FileManager::reveal(QString::fromStdString(skillsRoot().string()));
}

void SkillStore::markRemoved(const std::string& id) {
  // An id already marked causes neither a write nor a signal.
  if (!removedIds_.insert(id).second) return;
  writeRemoved();
  emit removedIdsChanged();
}

}  // namespace tremvalo
