/*
 * Derives what the skills page shows from the store, the catalogue and the search query at each
 * read, so no filtered copy of a list can go stale. Actions change view state or call the store,
 * and changed() tells listeners to read again. The draft, the rename and the pending deletion each
 * keep the id of the skill they began on and look it up again when applied, so they reach that
 * skill even after the displayed one has moved. Selecting goes through setSelectionValue(), which
 * saves the draft, then commits the title, then switches; a tracked install ends on the same path.
 */
#include "views/settings/SkillsPaneModel.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>

namespace tremvalo {

namespace {

// Search and sort key. Composing to NFC first lets an accented letter typed as one code point
// equal the same letter stored as base plus combining mark.
QString folded(const std::string& s) {
  return QString::fromStdString(s).normalized(QString::NormalizationForm_C).toLower();
}

// Spaces and tabs (not line breaks) off both ends.
QString trimmedQuery(const std::string& s) {
  // For "  git " start stops at 2 and end at 5, so mid(2, 3) gives "git". A query of blanks alone
  // makes start meet end and comes out empty, which matches() treats as no filter.
  QString q = QString::fromStdString(s);
  auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype start = 0;
  qsizetype end = q.size();
  while (start < end && isBlank(q[start])) ++start;
  while (end > start && isBlank(q[end - 1])) --end;
  return q.mid(start, end - start);
}

}  // namespace

// Depends on Skill being the first alternative of the variant, since isInstalled() tests for index
// 0; with the alternatives swapped, std::get would throw.
const std::string& SkillsPaneModel::CommunityItem::id() const {
  return isInstalled() ? std::get<Skill>(value).id : std::get<SkillCatalogEntry>(value).id;
}
const std::string& SkillsPaneModel::CommunityItem::name() const {
  return isInstalled() ? std::get<Skill>(value).name : std::get<SkillCatalogEntry>(value).name;
}

SkillsPaneModel::SkillsPaneModel(SkillStore& store, SkillCatalog& catalog, QObject* parent)
    : QObject(parent), store_(store), catalog_(catalog) {
  // The signals can share one braced list only because their member pointers have the same type.
  // Each is forwarded straight to changed(), so a store change reaches the view without a slot
  // here.
  for (auto signal : {&SkillStore::skillsChanged, &SkillStore::installedChanged, &SkillStore::removedIdsChanged})
    connect(&store_, signal, this, &SkillsPaneModel::changed);
  for (auto signal : {&SkillCatalog::entriesChanged, &SkillCatalog::lastErrorChanged, &SkillCatalog::isLoadingChanged})
    connect(&catalog_, signal, this, &SkillsPaneModel::changed);
  toastTimer_.setSingleShot(true);
  connect(&toastTimer_, &QTimer::timeout, this, [this] { setToast(std::nullopt); });
}

// The query must occur as one piece, in the name or in the description: "git log" does not find
// "log git".
bool SkillsPaneModel::matches(const std::string& name, const std::string& description) const {
  const QString q = trimmedQuery(query_).normalized(QString::NormalizationForm_C).toLower();
  if (q.isEmpty()) return true;
  return folded(name).contains(q) || folded(description).contains(q);
}

std::vector<Skill> SkillsPaneModel::filtered() const {
  std::vector<Skill> out;
  for (const Skill& s : store_.skills())
    if (matches(s.name, s.description)) out.push_back(s);
  return out;
}

std::vector<Skill> SkillsPaneModel::mySkills() const {
  std::vector<Skill> out;
  for (const Skill& s : filtered())
    if (!store_.installed().count(s.id)) out.push_back(s);
  return out;
}

// Installed skills that pass the search, followed by catalogue entries whose id the store does not
// hold yet, merged into one order by name.
std::vector<SkillsPaneModel::CommunityItem> SkillsPaneModel::communityItems() const {
  std::vector<CommunityItem> items;
  for (const Skill& s : filtered())
    if (store_.installed().count(s.id)) items.push_back({s});
  // Collected from the whole store, not from filtered(): otherwise an installed skill hidden by
  // the search could come back as an installable entry when its catalogue text matches the query.
  std::set<std::string> installedIds;
  for (const Skill& s : store_.skills()) installedIds.insert(s.id);
  for (const SkillCatalogEntry& e : catalog_.entries())
    if (!installedIds.count(e.id) && matches(e.name, e.description)) items.push_back({e});
  // A stable sort keeps an installed skill ahead of a catalogue entry whose folded name is the
  // same.
  std::stable_sort(items.begin(), items.end(), [](const CommunityItem& a, const CommunityItem& b) {
    return folded(a.name()) < folded(b.name());
  });
  return items;
}

std::optional<Skill> SkillsPaneModel::skill(const std::string& id) const {
  for (const Skill& s : store_.skills())
    if (s.id == id) return s;
  return std::nullopt;
}

// The displayed skill, which may differ from selection_: when the search hides the selected one,
// the first match stands in. selection_ is left alone, so clearing the query brings the earlier
// choice back.
std::optional<Skill> SkillsPaneModel::selected() const {
  const std::vector<Skill> list = filtered();
  if (selection_)
    for (const Skill& s : list)
      if (s.id == *selection_) return s;
  if (list.empty()) return std::nullopt;
  return list.front();
}

// Compares three hashes, local edits first. With "a1" installed, a cached "b2" gives
// modifiedLocally whatever the catalogue holds; a cached "a1" against "c3" in the catalogue gives
// updateAvailable. Without a catalogue entry there is nothing newer to compare, so the state is
// current.
SkillsPaneModel::CommunityState SkillsPaneModel::communityState(const std::string& id) const {
  auto lookup = [&id](const std::map<std::string, std::string>& m) -> std::optional<std::string> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
  const auto ledger = lookup(store_.installed());
  if (ledger != lookup(store_.shaCache())) return CommunityState::modifiedLocally;
  const auto entry = catalog_.entry(id);
  if (!entry) return CommunityState::current;
  return !ledger || *ledger != entry->sha ? CommunityState::updateAvailable : CommunityState::current;
}

std::optional<SkillsPaneModel::Badge> SkillsPaneModel::badge(const Skill& skill) const {
  if (!store_.installed().count(skill.id)) return std::nullopt;
  switch (communityState(skill.id)) {
    case CommunityState::updateAvailable: return Badge::update;
    case CommunityState::modifiedLocally: return Badge::modified;
    case CommunityState::current: return std::nullopt;
  }
  return std::nullopt;
}

std::string SkillsPaneModel::originLine(const Skill& skill) const {
  auto it = store_.installed().find(skill.id);
  if (it == store_.installed().end()) return "Локальна навичка";
  switch (communityState(skill.id)) {
    case CommunityState::updateAvailable: return "Community \u00B7 update available";
    case CommunityState::modifiedLocally: return "Community \u00B7 modified locally";
    case CommunityState::current: break;
  }
  return "Community \u00B7 v" + it->second;
}

std::optional<SkillCatalogEntry> SkillsPaneModel::updateFor(const Skill& skill) const {
  // No update is offered during editing, as it would compete with the open draft for the same
  // skill.
  if (editing_ || communityState(skill.id) != CommunityState::updateAvailable) return std::nullopt;
  return catalog_.entry(skill.id);
}

std::string SkillsPaneModel::body(const std::string& id) const {
  auto it = store_.bodyCache().find(id);
  return it == store_.bodyCache().end() ? std::string() : it->second;
}

std::optional<std::string> SkillsPaneModel::catalogErrorLine() const {
  // An error is kept quiet while entries are held, since the list can still be shown from them.
  if (!catalog_.lastError() || !catalog_.entries().empty()) return std::nullopt;
  return "Catalog: " + *catalog_.lastError();
}

void SkillsPaneModel::shown() {
  // Only fills an empty selection. If the store has no skills yet, it stays empty and selected()
  // falls back to the first one once they arrive.
  if (!selection_ && !store_.skills().empty()) selection_ = store_.skills().front().id;
  store_.reloadInBackground();
  catalog_.refresh();
  emit changed();
}

// The order matters: the draft is the only step that can refuse, so it runs before the title or
// the selection is touched.
void SkillsPaneModel::setSelectionValue(std::optional<std::string> id) {
  if (id == selection_) return;
  if (!commitDraftIfDirty()) {
    emit changed();
    return;  // the draft stays, with its error shown, rather than be lost
  }
  commitTitle();
  selection_ = std::move(id);
  editing_ = false;
  // Makes the next enterEdit() read the file again, even for the same skill.
  editSkillId_.reset();
  emit changed();
}

// The id is copied into the optional here, so a reference into the store's own list stays harmless
// when saving the draft reloads the store.
void SkillsPaneModel::select(const std::string& id) { setSelectionValue(id); }

void SkillsPaneModel::setQuery(std::string query) {
  query_ = std::move(query);
  emit changed();
}
void SkillsPaneModel::setShowMy(bool v) {
  showMy_ = v;
  emit changed();
}
void SkillsPaneModel::setShowCommunity(bool v) {
  showCommunity_ = v;
  emit changed();
}

void SkillsPaneModel::enterEdit() {
  const auto shownSkill = selected();
  if (!shownSkill) return;
  commitTitle();
  // Returning to the same skill after leaveEdit() skips the load, so unsaved text is still there.
  if (editSkillId_ != shownSkill->id) {
    QFile file(QString::fromStdString(shownSkill->path.string()));
    std::string text;
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray raw = file.readAll();
      if (QString::fromUtf8(raw).toUtf8() == raw) text = raw.toStdString();
    }
    // Both copies start equal, so a freshly loaded draft is not dirty.
    draft_ = originalDraft_ = text;
    editSkillId_ = shownSkill->id;
    draftError_.reset();
  }
  editing_ = true;
  emit changed();
}

void SkillsPaneModel::leaveEdit() {
  editing_ = false;
  emit changed();
}

void SkillsPaneModel::setDraft(std::string text) {
  if (text == draft_) return;
  draft_ = std::move(text);
  emit changed();
}

bool SkillsPaneModel::commitDraftIfDirty() {
  if (!isDirty() || !editSkillId_) return true;
  const auto target = skill(*editSkillId_);
  if (!target) return true;  // gone meanwhile: nothing to write it to
  // QSaveFile writes to a temporary file and replaces the target only in commit(). The && chain
  // reaches commit() only after every byte was accepted, so a failed or short write leaves the old
  // file as it was.
  QSaveFile file(QString::fromStdString(target->path.string()));
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.write(draft_.data(), static_cast<qint64>(draft_.size())) ==
                           static_cast<qint64>(draft_.size()) &&
                       file.commit();
  if (!written) {
    draftError_ = "Не вдалося зберегти: " + file.errorString().toStdString();
    emit changed();
    return false;
  }
  draftError_.reset();
  store_.reload();
  originalDraft_ = draft_;
  emit changed();
  return true;
}

void SkillsPaneModel::beginRename() {
  const auto shownSkill = selected();
  // Refused while the editor is open; enterEdit() in turn commits a running rename, which keeps
  // the two from overlapping.
  if (!shownSkill || editing_) return;
  draftTitle_ = shownSkill->name;
  titleSkillId_ = shownSkill->id;
  editingTitle_ = true;
  emit changed();
}

// Emits no changed(), unlike setDraft(), so listeners are not refreshed for each typed character.
void SkillsPaneModel::setDraftTitle(std::string title) { draftTitle_ = std::move(title); }

void SkillsPaneModel::commitTitle() {
  if (!editingTitle_) return;
  // Cleared before the rename: the store's signals may lead a listener back here, and the nested
  // call then stops at the check above.
  editingTitle_ = false;
  if (titleSkillId_)
    if (auto target = skill(*titleSkillId_)) store_.rename(*target, draftTitle_);
  emit changed();
}

void SkillsPaneModel::cancelRename() {
  editingTitle_ = false;
  emit changed();
}

void SkillsPaneModel::requestDelete() {
  const auto shownSkill = selected();
  if (!shownSkill) return;
  // Fixes the target now, so the message, the button and confirmDelete() all mean this skill even
  // if the search or selection changes while the question is open.
  deleteSkillId_ = shownSkill->id;
  confirmingDelete_ = true;
  emit changed();
}

void SkillsPaneModel::cancelDelete() {
  confirmingDelete_ = false;
  emit changed();
}

std::string SkillsPaneModel::abbreviatingHome(const std::string& path) {
  QString p = QString::fromStdString(path);
  p.replace(QDir::homePath(), QStringLiteral("~"));
  return p.toStdString();
}

std::string SkillsPaneModel::deleteMessage() const {
  const auto target = deleteSkillId_ ? skill(*deleteSkillId_) : std::nullopt;
  if (!target) return {};
  // Names the folder holding the skill's file: with the home at /home/u, a file in
  // /home/u/.tremvalo/skills/git is announced as "~/.tremvalo/skills/git".
  return "This permanently removes " + abbreviatingHome(target->path.parent_path().string()) + ".";
}

std::string SkillsPaneModel::deleteButtonLabel() const {
  const auto target = deleteSkillId_ ? skill(*deleteSkillId_) : std::nullopt;
  return target ? "Delete \u201C" + target->name + "\u201D" : "Delete";
}

void SkillsPaneModel::confirmDelete() {
  confirmingDelete_ = false;
  const auto target = deleteSkillId_ ? skill(*deleteSkillId_) : std::nullopt;
  if (!target) {
    emit changed();
    return;
  }
  commitDraftIfDirty();
  commitTitle();
  store_.remove(*target);
  // Set directly, not through setSelectionValue(), because the draft and title were dealt with
  // above. The first skill of the whole store is taken, regardless of the search.
  selection_ = store_.skills().empty() ? std::nullopt : std::optional<std::string>(store_.skills().front().id);
  editing_ = false;
  editSkillId_.reset();
  emit changed();
}

void SkillsPaneModel::newSkill() {
  if (auto id = store_.newSkill()) setSelectionValue(*id);
}

void SkillsPaneModel::openFolder() { store_.openFolder(); }

void SkillsPaneModel::refreshCatalog() { catalog_.refresh(); }

// Takes the entry by value because the coroutine outlives the caller's reference. With track the
// row shows as in progress and the skill is selected on success; update() passes false and leaves
// the selection alone.
QCoro::Task<> SkillsPaneModel::runInstall(SkillCatalogEntry entry, bool track) {
  QPointer<SkillsPaneModel> self(this);
  if (track) {
    installing_.insert(entry.id);
    emit changed();
  }
  auto installing = store_.install(entry);
  const bool ok = co_await installing;
  // The page may have been destroyed during the wait, so self is tested before any member is
  // touched.
  if (!self || !track) co_return;
  // Erased before selecting, so the changed() sent by setSelectionValue() already shows the
  // install as finished.
  installing_.erase(entry.id);
  if (ok) setSelectionValue(entry.id);
  emit changed();
}

// The returned task is dropped: a QCoro task starts at once and runs on without its handle.
void SkillsPaneModel::install(const SkillCatalogEntry& entry) { runInstall(entry, true); }
void SkillsPaneModel::update(const SkillCatalogEntry& entry) { runInstall(entry, false); }

std::string SkillsPaneModel::agentLabel(SkillStore::ExternalAgent agent) {
  switch (agent) {
    case SkillStore::ExternalAgent::claude: return "Claude";
    case SkillStore::ExternalAgent::codex: return "Codex";
    case SkillStore::ExternalAgent::cursor: return "Cursor";
  }
  return "Claude";
}

void SkillsPaneModel::copySelected(SkillStore::ExternalAgent agent) {
  const auto shownSkill = selected();
  if (!shownSkill) return;
  if (auto location = store_.copy(*shownSkill, agent)) setToast(CopyToast{agentLabel(agent), *location});
}

void SkillsPaneModel::setToast(std::optional<CopyToast> toast) {
  if (toast == copyToast_) return;  // the same toast keeps its timer
  copyToast_ = std::move(toast);
  // Starting a running timer restarts it, so a different toast gets its full 5000 ms. Repeating
  // the same copy at 3 s does not reach this line, and the toast still ends at 5 s.
  if (copyToast_) toastTimer_.start(kToastLife);
  else toastTimer_.stop();
  emit changed();
}

void SkillsPaneModel::clearToast() { setToast(std::nullopt); }

}  // namespace tremvalo
