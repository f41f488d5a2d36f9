#pragma once
// The document's undo manager: two stacks of steps, each step a list of
// handlers registered against a target object.
//
// Rules callers rely on:
//  - A handler registered while a step is being undone is filed as that
//    step's redo; one registered while redoing is filed as its undo. Undo
//    handlers register their own opposite this way.
//  - Registrations made while registration is disabled are dropped.
//  - Disabling is counted: registration is on again only once every
//    disableUndoRegistration() has been matched by an enable.
//  - Everything registered between beginUndoGrouping() and the matching
//    endUndoGrouping() is one step; setActionName() right after the group
//    closed names that step. Within an open group the last name set wins.
//  - With groupsByEvent on (the default), registrations made outside any
//    explicit group during one main-loop turn form one step, closed when
//    control returns to the event loop (or earlier, by undo(), redo() or
//    an explicit beginUndoGrouping()).
//
// Targets are held weakly: a destroyed target's handlers are dropped and
// never run, and a step left with no handlers disappears.
//
// Main thread only; nothing here is locked.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

namespace tremvalo {

class UndoManager : public QObject {
  Q_OBJECT

 public:
  // How a change reached the document, for its edited state.
  enum class ChangeKind { done, undone, redone };
  Q_ENUM(ChangeKind)

  explicit UndoManager(QObject* parent = nullptr);
  ~UndoManager() override;

  // ---- Registration ----
  // Files `handler` for `target` on the stack the current mode selects.
  // Dropped when registration is disabled or target is null. A plain
  // registration (not while undoing or redoing) clears the redo stack.
  void registerUndo(QObject* target, std::function<void()> handler);

  void disableUndoRegistration();
  // An enable without a matching disable is ignored.
  void enableUndoRegistration();
  bool isUndoRegistrationEnabled() const { return disableCount_ == 0; }

  // ---- Groups ----
  void beginUndoGrouping();
  // Ignored when no group is open.
  void endUndoGrouping();
  // Open groups, including the implicit one of this turn (0 when none).
  int groupingLevel() const { return groupingLevel_; }
  // A group opened by beginUndoGrouping() is open.
  bool explicitGroupOpen() const;
  bool groupsByEvent() const { return groupsByEvent_; }
  // Turning it off closes an implicit group that is open. With it off, a
  // registration outside any group is a step of its own.
  void setGroupsByEvent(bool on);

  // ---- Names ----
  // Names the open top-level step, or else the step just closed or just
  // registered. Does nothing when there is no such step (for instance
  // after a group that registered nothing closed).
  void setActionName(const QString& name);
  // Name of the step undo() / redo() would run; empty when none.
  QString undoActionName() const;
  QString redoActionName() const;
  // "Undo X" / "Redo X", or "Undo" / "Redo" when the step has no name.
  QString undoMenuItemTitle() const;
  QString redoMenuItemTitle() const;

  // ---- Undo and redo ----
  // False while an explicit group is open or an undo or redo runs.
  bool canUndo() const;
  bool canRedo() const;
  // Close an implicit group first; refused (false) when canUndo()/
  // canRedo() is false. Handlers run newest first.
  bool undo();
  bool redo();
  bool isUndoing() const { return mode_ == Mode::undoing; }
  bool isRedoing() const { return mode_ == Mode::redoing; }

  // ---- Clearing and limits ----
  // Empties both stacks and any open group's handlers; open groups stay
  // open so their ends still match.
  void removeAllActions();
  // Drops the handlers registered for `target`, and any step left empty.
  void removeAllActions(QObject* target);
  // Most steps kept on each stack; 0 means unlimited. Oldest go first.
  int levelsOfUndo() const { return levelsOfUndo_; }
  void setLevelsOfUndo(int levels);

 signals:
  void canUndoChanged(bool canUndo);
  void canRedoChanged(bool canRedo);
  // After every endUndoGrouping() and every close of an implicit group,
  // with groupingLevel() already lowered.
  void groupClosed();
  // A step landed on the undo stack (done), or an undo or redo finished.
  void changeCountChanged(tremvalo::UndoManager::ChangeKind kind);

 private:
  enum class Mode { normal, undoing, redoing };
  // How the open top-level group came to be: explicit (beginUndoGrouping),
  // implicit (a registration outside any group), or internal (the group
  // that collects an undo's or redo's registrations).
  enum class GroupKind { explicitGroup, implicitGroup, internalGroup };

  struct Action {
    QPointer<QObject> target;
    std::function<void()> handler;
  };
  struct Step {
    uint64_t serial = 0;
    QString name;
    std::vector<Action> actions;
  };

  bool implicitGroupOpen() const;
  void openTopLevel(GroupKind kind, const QString& name);
  Step takeOpenStep();
  void closeTopLevel();
  void closeImplicitGroup();
  void scheduleImplicitClose();
  void pushDone(Step step);
  void push(std::vector<Step>& stack, Step step);
  bool run(Mode mode);
  void trim(std::vector<Step>& stack) const;
  void watch(QObject* target);
  void removeActionsIf(const std::function<bool(const Action&)>& matches);
  void refreshAvailability();

  std::vector<Step> undoStack_;
  std::vector<Step> redoStack_;
  std::optional<Step> openStep_;  // the open top-level group, merged with nested ones
  GroupKind openKind_ = GroupKind::explicitGroup;
  int groupingLevel_ = 0;
  int disableCount_ = 0;
  bool groupsByEvent_ = true;
  bool implicitClosePosted_ = false;
  int levelsOfUndo_ = 0;
  Mode mode_ = Mode::normal;
  uint64_t nextSerial_ = 1;
  uint64_t nameableSerial_ = 0;  // closed step setActionName() may still name; 0 = none
  std::vector<QPointer<QObject>> watched_;
  bool lastCanUndo_ = false;
  bool lastCanRedo_ = false;
};

}  // namespace tremvalo
