/*
 * Collects registered handlers into one open step, files it on the undo stack when its group
 * closes, and replays steps backwards while gathering their opposites for the other stack. A plain
 * registration opens an implicit group that a queued call closes, beginUndoGrouping() opens an
 * explicit one, and run() opens an internal one around the handlers it calls. All three share
 * openStep_, which is engaged exactly while groupingLevel_ is above 0. Changes to what can be
 * undone or redone end in refreshAvailability(), which signals only differences.
 */
#include "core/platform/undo/UndoManager.h"

#include <algorithm>
#include <utility>

namespace tremvalo {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

// ---- Registration ----

void UndoManager::registerUndo(QObject* target, std::function<void()> handler) {
  if (target == nullptr || !handler || !isUndoRegistrationEnabled()) return;
  watch(target);
  // Redo steps assume the state the last undo left, so a fresh change invalidates them. While
  // undoing or redoing they must stay, or redoing one of several undone steps would lose the rest.
  if (mode_ == Mode::normal) redoStack_.clear();
  Action action{QPointer<QObject>(target), std::move(handler)};
  // Level 0 occurs only in normal mode, because run() keeps the level at 1 or more while handlers
  // run. Their registrations skip this block and land in the opposite step.
  if (groupingLevel_ == 0) {
    if (!groupsByEvent_) {
      Step step{nextSerial_++, QString(), {}};
      step.actions.push_back(std::move(action));
      pushDone(std::move(step));
      return;
    }
    openTopLevel(GroupKind::implicitGroup, QString());
    scheduleImplicitClose();
  }
  openStep_->actions.push_back(std::move(action));
  refreshAvailability();
}

void UndoManager::disableUndoRegistration() { ++disableCount_; }

void UndoManager::enableUndoRegistration() {
  if (disableCount_ > 0) --disableCount_;
}

// ---- Groups ----

bool UndoManager::explicitGroupOpen() const {
  return openStep_ && openKind_ == GroupKind::explicitGroup;
}

bool UndoManager::implicitGroupOpen() const {
  return openStep_ && openKind_ == GroupKind::implicitGroup;
}

void UndoManager::beginUndoGrouping() {
  // An explicit group is its own step, never merged into this turn's
  // implicit one.
  closeImplicitGroup();
  if (groupingLevel_ == 0) {
    openTopLevel(GroupKind::explicitGroup, QString());
    refreshAvailability();
  } else {
    // A nested group adds depth only: begin, begin, end, end takes the level through 1, 2, 1, 0
    // and gives one step.
    ++groupingLevel_;
  }
}

void UndoManager::endUndoGrouping() {
  if (groupingLevel_ == 0) return;
  if (groupingLevel_ > 1) {
    --groupingLevel_;
    emit groupClosed();
    return;
  }
  // Level 1 closes only a group opened by beginUndoGrouping(); an end
  // without a begin must not cut an implicit or an undo's own group.
  if (openKind_ != GroupKind::explicitGroup) return;
  closeTopLevel();
}

void UndoManager::setGroupsByEvent(bool on) {
  groupsByEvent_ = on;
  if (!on) closeImplicitGroup();
}

void UndoManager::openTopLevel(GroupKind kind, const QString& name) {
  openStep_ = Step{nextSerial_++, name, {}};
  openKind_ = kind;
  groupingLevel_ = 1;
}

UndoManager::Step UndoManager::takeOpenStep() {
  Step step = std::move(*openStep_);
  openStep_.reset();
  groupingLevel_ = 0;
  return step;
}

void UndoManager::closeTopLevel() {
  Step step = takeOpenStep();
  if (step.actions.empty()) {
    // An empty group files no step. Clearing the serial keeps a following setActionName() from
    // renaming the older step on top of the stack.
    nameableSerial_ = 0;
    refreshAvailability();
  } else {
    pushDone(std::move(step));
  }
  emit groupClosed();
}

void UndoManager::closeImplicitGroup() {
  if (implicitGroupOpen()) closeTopLevel();
}

void UndoManager::scheduleImplicitClose() {
  // One queued close is pending at a time. If undo() or beginUndoGrouping() closed the group
  // before it arrives, it finds no implicit group, or closes one opened later in the same turn.
  if (implicitClosePosted_) return;
  implicitClosePosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        implicitClosePosted_ = false;
        closeImplicitGroup();
      },
      Qt::QueuedConnection);
}

void UndoManager::pushDone(Step step) {
  nameableSerial_ = step.serial;
  push(undoStack_, std::move(step));
  refreshAvailability();
  emit changeCountChanged(ChangeKind::done);
}

void UndoManager::push(std::vector<Step>& stack, Step step) {
  stack.push_back(std::move(step));
  trim(stack);
}

void UndoManager::trim(std::vector<Step>& stack) const {
  if (levelsOfUndo_ <= 0) return;
  auto limit = static_cast<size_t>(levelsOfUndo_);
  // With a limit of 3 and 5 steps, the first 2 are erased, since the oldest sit at the front.
  if (stack.size() > limit) stack.erase(stack.begin(), stack.end() - static_cast<ptrdiff_t>(limit));
}

// ---- Names ----

void UndoManager::setActionName(const QString& name) {
  if (openStep_) {
    openStep_->name = name;
    return;
  }
  // A step undone or removed since it closed no longer matches, so the older step now on top keeps
  // its name. Serials start at 1, so 0 matches none.
  if (!undoStack_.empty() && undoStack_.back().serial == nameableSerial_) {
    undoStack_.back().name = name;
  }
}

QString UndoManager::undoActionName() const {
  // undo() would close this group and run it first, so its name counts, even an empty one.
  if (mode_ == Mode::normal && implicitGroupOpen() && !openStep_->actions.empty()) {
    return openStep_->name;
  }
  return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString UndoManager::redoActionName() const {
  return redoStack_.empty() ? QString() : redoStack_.back().name;
}

QString UndoManager::undoMenuItemTitle() const {
  QString name = undoActionName();
  return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuItemTitle() const {
  QString name = redoActionName();
  return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

// ---- Undo and redo ----

bool UndoManager::canUndo() const {
  if (mode_ != Mode::normal || explicitGroupOpen()) return false;
  return !undoStack_.empty() || (implicitGroupOpen() && !openStep_->actions.empty());
}

bool UndoManager::canRedo() const {
  if (mode_ != Mode::normal || explicitGroupOpen()) return false;
  return !redoStack_.empty();
}

bool UndoManager::undo() {
  if (!canUndo()) return false;
  return run(Mode::undoing);
}

bool UndoManager::redo() {
  if (!canRedo()) return false;
  return run(Mode::redoing);
}

bool UndoManager::run(Mode mode) {
  closeImplicitGroup();
  std::vector<Step>& from = mode == Mode::undoing ? undoStack_ : redoStack_;
  if (from.empty()) return false;
  Step step = std::move(from.back());
  from.pop_back();

  // The opposite step starts with this step's name; handlers may rename it.
  mode_ = mode;
  openTopLevel(GroupKind::internalGroup, step.name);
  // Actions registered as A, B, C run as C, B, A. If each registers its opposite, the new step
  // holds those of C, B, A and later replays them as A, B, C. The target is tested just before
  // each call because an earlier handler may have destroyed it.
  for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
    if (it->target) it->handler();
  }
  Step opposite = takeOpenStep();
  mode_ = Mode::normal;

  // push() instead of pushDone() keeps a redo from also being reported as a done change. If no
  // handler registered an opposite, nothing is filed.
  if (!opposite.actions.empty()) push(mode == Mode::undoing ? redoStack_ : undoStack_, std::move(opposite));
  nameableSerial_ = 0;
  refreshAvailability();
  emit changeCountChanged(mode == Mode::undoing ? ChangeKind::undone : ChangeKind::redone);
  return true;
}

// ---- Clearing and limits ----

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  if (openStep_) openStep_->actions.clear();
  nameableSerial_ = 0;
  refreshAvailability();
}

void UndoManager::removeAllActions(QObject* target) {
  if (target == nullptr) return;
  removeActionsIf([target](const Action& a) { return a.target.data() == target; });
}

void UndoManager::setLevelsOfUndo(int levels) {
  levelsOfUndo_ = std::max(levels, 0);
  trim(undoStack_);
  trim(redoStack_);
  refreshAvailability();
}

void UndoManager::watch(QObject* target) {
  // Pruning dead entries keeps the list from growing with every target ever seen; the search below
  // keeps each live target to one connection.
  watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                [](const QPointer<QObject>& p) { return p.isNull(); }),
                 watched_.end());
  bool known = std::any_of(watched_.begin(), watched_.end(),
                           [target](const QPointer<QObject>& p) { return p.data() == target; });
  if (known) return;
  watched_.emplace_back(target);
  // By the time destroyed() is emitted every QPointer to the target reads
  // null, so dropping the null-target actions drops exactly its own.
  connect(target, &QObject::destroyed, this,
          [this] { removeActionsIf([](const Action& a) { return a.target.isNull(); }); });
}

void UndoManager::removeActionsIf(const std::function<bool(const Action&)>& matches) {
  auto strip = [&matches](Step& step) {
    auto& a = step.actions;
    a.erase(std::remove_if(a.begin(), a.end(), matches), a.end());
  };
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (Step& step : *stack) strip(step);
    stack->erase(std::remove_if(stack->begin(), stack->end(),
                                [](const Step& s) { return s.actions.empty(); }),
                 stack->end());
  }
  // The open step stays even when this empties it, because its group must still be ended; an empty
  // one is discarded then.
  if (openStep_) strip(*openStep_);
  refreshAvailability();
}

void UndoManager::refreshAvailability() {
  // An undo or redo reports once, when it has finished.
  if (mode_ != Mode::normal) return;
  bool undoNow = canUndo();
  bool redoNow = canRedo();
  if (undoNow != lastCanUndo_) {
    lastCanUndo_ = undoNow;
    emit canUndoChanged(undoNow);
  }
  if (redoNow != lastCanRedo_) {
    lastCanRedo_ = redoNow;
    emit canRedoChanged(redoNow);
  }
}

}  // namespace tremvalo
