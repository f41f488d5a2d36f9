#pragma once
// The process-wide skill store: ~/.tremvalo/skills, one folder per skill
// id holding its SKILL.md, with two ledgers beside them:
//   .installed.json  {"id": sha12 of what the program installed there}
//   .removed.json    ["ids the program installed and the user deleted"]
// A skill whose scanned digest equals its ledger digest is unedited and
// may be updated from the catalogue; an edited one never is.
//
// Threading: the store lives on the main thread and all its state is read
// and written there. Only scan() runs on a worker (reloadInBackground);
// every reload bumps the generation counter, and a background result
// that arrives after a newer reload started is dropped.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "services/agent/skills/Skill.h"

namespace tremvalo {

struct SkillCatalogEntry;

class SkillStore : public QObject {
  Q_OBJECT

 public:
  struct Scan {
    std::vector<Skill> skills;  // by id, code point order
    std::map<std::string, std::string> bodies;
    std::map<std::string, std::string> shas;
  };
  using ParsedSkill = SkillFiles::ParsedSkill;

  static SkillStore& shared();
  static void setShared(std::unique_ptr<SkillStore> store);

  // Loads the ledgers and queues a background reload on the main loop.
  explicit SkillStore(QObject* parent = nullptr);
  ~SkillStore() override;

  // ---- State ----
  const std::vector<Skill>& skills() const { return skills_; }
  const std::map<std::string, std::string>& installed() const { return installed_; }
  virtual const std::map<std::string, std::string>& bodyCache() const { return bodyCache_; }
  const std::map<std::string, std::string>& shaCache() const { return shaCache_; }
  const std::set<std::string>& removedIds() const { return removedIds_; }
  int64_t reloadGeneration() const { return reloadGeneration_; }
  // "- <id>: <description>" per skill, joined by line feeds; empty when
  // there are none.
  virtual std::string skillIndex() const;

  // ---- Scans ----
  void reload();
  QCoro::Task<> reloadInBackground();
  // Any thread; touches no state.
  static Scan scan();

  // ---- Seeds and installs ----
  // Copies the shipped skills that are missing (and not deleted once).
  virtual void seedBundled();
  // Fetches the entry's SKILL.md and writes it over whatever is there
  // when its digest matches the entry's; true on success.
  QCoro::Task<bool> install(SkillCatalogEntry entry);
  // New skills of the catalogue, and updates of unedited installed ones,
  // one after another.
  QCoro::Task<> autoInstallNew(std::vector<SkillCatalogEntry> entries);

  // ---- Files ----
  // $HOME/.tremvalo/skills, read anew on every call.
  static std::filesystem::path skillsRoot();
  // The folder of a usable id inside the root; none for a bad id or when
  // a link stands at the id's place.
  static std::optional<std::filesystem::path> skillDirectory(const std::string& id);
  static bool isUnderSkillsRoot(const std::filesystem::path& location);
  // Replace the ledger files from memory; failures are ignored.
  void writeLedger();
  void writeRemoved();

  static std::optional<ParsedSkill> parseSkill(std::string_view text, const std::string& id,
                                               const std::filesystem::path& file) {
    return SkillFiles::parseSkill(text, id, file);
  }
  static bool isValidSkillId(std::string_view id) { return SkillFiles::isValidSkillId(id); }
  static std::string sha12(std::string_view bytes) { return SkillFiles::sha12(bytes); }

  // ---- Editing and sharing (SkillStoreEditing.cpp) ----
  static constexpr const char* kNewSkillTemplate =
      "---\nname: New skill\ndescription: Describe in one line when the assistant should use this skill.\n---\n\n"
      "## Workflow\n1. First step.\n2. Second step.";
  // "new-skill" (or -2, -3 … when taken) from the template; none when the
  // folder or the file cannot be written.
  std::optional<std::string> newSkill();
  // Sets the front-matter name (trimmed); nothing for an empty or equal
  // name. The write's error text when it failed.
  std::optional<std::string> rename(const Skill& skill, const std::string& name);
  // Removes the folder; a skill the program installed is remembered as
  // removed only once its folder is really gone.
  void remove(const Skill& skill);
  enum class ExternalAgent { claude, codex, cursor };
  static std::string_view rawValue(ExternalAgent agent);
  // $HOME/.claude/skills, .codex/skills or .cursor/skills.
  static std::filesystem::path skillsDirectory(ExternalAgent agent);
  // The whole skill folder copied to <agent folder>/tremvalo-<id>,
  // replacing an earlier copy; the destination, none on failure.
  std::optional<std::filesystem::path> copy(const Skill& skill, ExternalAgent agent);
  // Shows the skills folder in the file manager (made first).
  void openFolder();
  // Marks an id removed (tests and the pane's ledger upkeep).
  void markRemoved(const std::string& id);

 signals:
  void skillsChanged();
  void installedChanged();
  void removedIdsChanged();

 protected:
  void publish(Scan scan);
  // Stand-ins for reports and tests fill these directly.
  std::map<std::string, std::string> bodyCache_;
  std::vector<Skill> skills_;
  std::map<std::string, std::string> installed_;

 private:
  std::map<std::string, std::string> shaCache_;
  std::set<std::string> removedIds_;
  int64_t reloadGeneration_ = 0;
};

}  // namespace tremvalo
