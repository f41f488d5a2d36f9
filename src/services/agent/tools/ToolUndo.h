#pragma once
// The named undo steps agent tools edit in: the step around one edit, and
// the recorder of the top-level steps one tool call closed. Every family
// that edits the session uses them; the executor records with them.
//
// Threading: main thread, as the session's undo manager is.
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "core/platform/undo/UndoManager.h"

namespace tremvalo {

class EditorViewModel;

namespace tools {

// The undo action names of the top-level groups that close on one undo
// manager while it lives. A group that added no step is not recorded: the
// name the manager reports then belongs to the step below it.
class UndoGroupRecorder {
 public:
  explicit UndoGroupRecorder(UndoManager* manager);
  ~UndoGroupRecorder();
  UndoGroupRecorder(const UndoGroupRecorder&) = delete;
  UndoGroupRecorder& operator=(const UndoGroupRecorder&) = delete;
  // Stops recording (once) and returns the names, oldest first.
  std::vector<std::string> finish();

 private:
  void stop();
  QPointer<UndoManager> manager_;
  QMetaObject::Connection closed_;
  QMetaObject::Connection landed_;
  bool stepLanded_ = false;
  std::vector<std::string> names_;
};

// One named undo step around an edit: opens a group, and on leaving the
// scope (returned or thrown) names it, closes it and names it again, so
// that nested edits' own names are overridden and a recorder reading the
// name when the group closes reads the final one. Nothing without an undo
// manager.
class UndoGroupScope {
 public:
  UndoGroupScope(EditorViewModel& editor, std::string actionName);
  ~UndoGroupScope();
  UndoGroupScope(const UndoGroupScope&) = delete;
  UndoGroupScope& operator=(const UndoGroupScope&) = delete;

 private:
  QPointer<UndoManager> manager_;
  QString name_;
};

// Runs `body` inside one named undo step (see UndoGroupScope) and returns
// what it returns; what it throws passes through, its edits kept.
template <class F>
decltype(auto) withUndoGroup(EditorViewModel& editor, const std::string& actionName, F&& body) {
  UndoGroupScope scope(editor, actionName);
  return body();
}

}  // namespace tools
}  // namespace tremvalo
