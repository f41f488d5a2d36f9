#pragma once
// What the skills settings page shows and does, without widgets: the
// "My Skills" and "Community" lists under the search, the displayed skill
// with its origin and badge, the editor draft and its saving, the in-place
// rename, deletion, installs in progress and the copy toast.
//
// It keeps view state only; every skill it shows is read from the store
// and the catalogue, every change goes through their operations, and
// changed() fires whenever either of them (or the view state) changes.
// Main thread.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "services/agent/skills/SkillCatalog.h"
#include "services/agent/skills/SkillStore.h"

namespace tremvalo {

class SkillsPaneModel : public QObject {
  Q_OBJECT

 public:
  enum class CommunityState { current, updateAvailable, modifiedLocally };
  enum class Badge { update, modified };
  struct CommunityItem {
    std::variant<Skill, SkillCatalogEntry> value;
    bool isInstalled() const { return value.index() == 0; }
    const std::string& id() const;
    const std::string& name() const;
  };
  struct CopyToast {
    std::string agentLabel;
    std::filesystem::path location;
    bool operator==(const CopyToast&) const = default;
  };
  static constexpr std::chrono::milliseconds kToastLife{5000};

  SkillsPaneModel(SkillStore& store, SkillCatalog& catalog, QObject* parent = nullptr);

  // ---- Lists (recomputed on every read) ----
  std::vector<Skill> filtered() const;
  std::vector<Skill> mySkills() const;
  std::vector<CommunityItem> communityItems() const;
  std::optional<Skill> selected() const;
  CommunityState communityState(const std::string& id) const;
  // None for the user's own skills and current community ones.
  std::optional<Badge> badge(const Skill& skill) const;
  // "Community · v<sha12>", "Community · update available", "Community ·
  // modified locally" or "Локальна навичка".
  std::string originLine(const Skill& skill) const;
  // Whether the toolbar offers "Оновлення" for the skill.
  std::optional<SkillCatalogEntry> updateFor(const Skill& skill) const;
  bool matches(const std::string& name, const std::string& description) const;
  // The rendered part of a skill: its text after the front matter.
  std::string body(const std::string& id) const;
  // "Catalog: <error>" while the catalogue failed and holds no entries.
  std::optional<std::string> catalogErrorLine() const;

  // ---- View state ----
  const std::optional<std::string>& selection() const { return selection_; }
  const std::string& query() const { return query_; }
  bool editing() const { return editing_; }
  const std::string& draft() const { return draft_; }
  bool isDirty() const { return draft_ != originalDraft_; }
  const std::optional<std::string>& draftError() const { return draftError_; }
  bool editingTitle() const { return editingTitle_; }
  const std::string& draftTitle() const { return draftTitle_; }
  bool confirmingDelete() const { return confirmingDelete_; }
  bool isInstalling(const std::string& id) const { return installing_.count(id) > 0; }
  bool showMy() const { return showMy_; }
  bool showCommunity() const { return showCommunity_; }
  const std::optional<CopyToast>& copyToast() const { return copyToast_; }

  // ---- Actions ----
  // Each time the page comes into view: a first selection, a rescan and a
  // catalogue refresh.
  void shown();
  // A dirty draft is written back (and a rename committed) first; when
  // the draft cannot be written the selection stays and the error shows.
  void select(const std::string& id);
  void setQuery(std::string query);
  void setShowMy(bool v);
  void setShowCommunity(bool v);
  void enterEdit();
  void leaveEdit();
  void setDraft(std::string text);
  // Writes the draft to the skill it was loaded from; false when the
  // write failed (the draft stays dirty).
  bool commitDraftIfDirty();
  void beginRename();
  void setDraftTitle(std::string title);
  void commitTitle();
  void cancelRename();
  void requestDelete();
  void cancelDelete();
  // "This permanently removes ~/.tremvalo/skills/<id>."
  std::string deleteMessage() const;
  std::string deleteButtonLabel() const;
  void confirmDelete();
  void newSkill();
  void openFolder();
  void refreshCatalog();
  void install(const SkillCatalogEntry& entry);
  void update(const SkillCatalogEntry& entry);
  void copySelected(SkillStore::ExternalAgent agent);
  void clearToast();
  static std::string agentLabel(SkillStore::ExternalAgent agent);
  // The path with the home folder shown as "~".
  static std::string abbreviatingHome(const std::string& path);

 signals:
  void changed();

 private:
  std::optional<Skill> skill(const std::string& id) const;
  void setSelectionValue(std::optional<std::string> id);
  void setToast(std::optional<CopyToast> toast);
  QCoro::Task<> runInstall(SkillCatalogEntry entry, bool track);

  SkillStore& store_;
  SkillCatalog& catalog_;
  std::optional<std::string> selection_;
  std::string query_;
  bool editing_ = false;
  std::string draft_;
  std::string originalDraft_;
  std::optional<std::string> editSkillId_;
  std::optional<std::string> draftError_;
  bool confirmingDelete_ = false;
  std::optional<std::string> deleteSkillId_;
  std::set<std::string> installing_;
  bool showMy_ = true;
  bool showCommunity_ = true;
  bool editingTitle_ = false;
  std::string draftTitle_;
  std::optional<std::string> titleSkillId_;
  std::optional<CopyToast> copyToast_;
  QTimer toastTimer_;
};

}  // namespace tremvalo
