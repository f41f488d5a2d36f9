/*
 * Answers the menu commands of one editor window from the session and the document. validate tells
 * the menu whether an item is enabled and checked, and perform carries the command out; the two
 * switches list the same commands and must be kept in step. Changes in the session or the undo
 * manager come back through refreshMenu, so the menu asks validate again. Save As is a loop of its
 * own: the panel returns with what was typed until the name is usable or the user cancels.
 */
#include "editor/window/EditorWindowController.h"

#include <QFile>
#include <QFileInfo>
#include <QMainWindow>

#include "app/AppState.h"
#include "app/ProjectPanels.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "platform/undo/UndoManager.h"
#include "project/VideoProject.h"

namespace tremvalo {

namespace {

using C = MenuCommand;
using Panel = EditorViewModel::FocusedPanel;

// Gives nothing for any command that is not a layout. validate compares the result with the
// session's preset to place the check mark, and perform applies it, so a new layout command needs
// a case here and in both switches.
std::optional<LayoutPreset> layoutFor(MenuCommand command) {
  switch (command) {
    case C::setLayoutDefault: return LayoutPreset::default_;
    case C::setLayoutMedia: return LayoutPreset::media;
    case C::setLayoutVertical: return LayoutPreset::vertical;
    default: return std::nullopt;
  }
}

// Such an item is always enabled; only its check mark follows the state.
MenuItemState checkedItem(bool on) { return {true, on}; }

}  // namespace

// The window is the QObject parent and so owns the controller. Project, session, window and menu
// are held in QPointers, which turn null when their object is destroyed.
EditorWindowController::EditorWindowController(VideoProject& project, QMainWindow& window)
    : QObject(&window), project_(&project), session_(&project.editorViewModel()), window_(&window) {
  EditorViewModel& session = project.editorViewModel();
  // These are the states validate reads. A state added there needs its signal in this list, or its
  // item keeps an old check mark or enabled state.
  for (auto signal : {&EditorViewModel::selectedClipIdsChanged, &EditorViewModel::focusedPanelChanged,
                      &EditorViewModel::maximizedPanelChanged, &EditorViewModel::mediaPanelVisibleChanged,
                      &EditorViewModel::inspectorPanelVisibleChanged, &EditorViewModel::agentPanelVisibleChanged,
                      &EditorViewModel::layoutPresetChanged})
    connect(&session, signal, this, &EditorWindowController::refreshMenu);
  // A document may have no undo manager; Undo and Redo are then answered as disabled.
  if (UndoManager* undo = project.undoManager()) {
    connect(undo, &UndoManager::canUndoChanged, this, &EditorWindowController::refreshMenu);
    connect(undo, &UndoManager::canRedoChanged, this, &EditorWindowController::refreshMenu);
  }
}

void EditorWindowController::setMenu(MainMenu* menu) { menu_ = menu; }

void EditorWindowController::refreshMenu() {
  if (menu_) menu_->refresh();
}

// An empty answer means that the command is not handled here, which differs from an answer that
// disables the item.
std::optional<MenuItemState> EditorWindowController::validate(MenuCommand command) {
  if (!session_ || !project_) return std::nullopt;
  EditorViewModel& s = *session_;
  UndoManager* undo = project_->undoManager();
  // Select-forward needs both the focus on the timeline and a selected clip; a selection left
  // behind while another panel has the focus is not enough.
  const bool timelineSelection = s.focusedPanel() == Panel::timeline && !s.selectedClipIds().empty();
  switch (command) {
    case C::saveDocument:
    case C::saveDocumentAs:
    case C::importMedia:
    case C::showExport:
    case C::toggleFullScreen:
      return MenuItemState{};
    case C::undo: return MenuItemState{undo && undo->canUndo()};
    case C::redo: return MenuItemState{undo && undo->canRedo()};
    case C::selectForwardOnTrack:
    case C::selectForwardOnAllTracks:
      return MenuItemState{timelineSelection};
    // A selected gap or selected clips will do, and the focused panel is not considered.
    case C::rippleDeleteSelected: return MenuItemState{s.selectedGap().has_value() || !s.selectedClipIds().empty()};
    case C::toggleMediaPanel: return checkedItem(s.mediaPanelVisible());
    case C::toggleInspectorPanel: return checkedItem(s.inspectorPanelVisible());
    case C::toggleAgentPanel: return checkedItem(s.agentPanelVisible());
    case C::toggleMaximizePanel: return checkedItem(s.maximizedPanel().has_value());
    case C::setLayoutDefault:
    case C::setLayoutMedia:
    case C::setLayoutVertical:
      // At most one of the three layout items is checked, since each compares its own preset with
      // the single current one.
      return checkedItem(layoutFor(command) == s.layoutPreset());
    default:
      return std::nullopt;
  }
}

// Does not ask validate again, so each case copes by itself with a missing undo manager, anchor or
// window.
void EditorWindowController::perform(MenuCommand command) {
  if (!session_ || !project_) return;
  EditorViewModel& s = *session_;
  switch (command) {
    case C::saveDocument: project_->saveDocument(reportSaveError()); break;
    case C::saveDocumentAs: saveAs(); break;
    case C::importMedia: break;
    case C::showExport: s.setShowExportDialog(true); break;
    case C::undo:
      if (UndoManager* undo = project_->undoManager()) undo->undo();
      break;
    case C::redo:
      if (UndoManager* undo = project_->undoManager()) undo->redo();
      break;
    case C::selectForwardOnTrack:
    case C::selectForwardOnAllTracks:
      if (auto anchor = s.forwardSelectionAnchorId())
        s.selectForward(*anchor, command == C::selectForwardOnTrack ? EditorViewModel::SelectForwardScope::track
                                                                    : EditorViewModel::SelectForwardScope::allTracks);
      break;
    case C::rippleDeleteSelected: s.rippleDeleteSelected(); break;
    case C::toggleMediaPanel: s.setMediaPanelVisible(!s.mediaPanelVisible()); break;
    case C::toggleInspectorPanel: s.setInspectorPanelVisible(!s.inspectorPanelVisible()); break;
    case C::toggleAgentPanel: s.setAgentPanelVisible(!s.agentPanelVisible()); break;
    case C::toggleMaximizePanel:
      // With a panel maximized this restores the arrangement; otherwise it maximizes the focused
      // one. With no focused panel the value stays empty and nothing is maximized.
      s.setMaximizedPanel(s.maximizedPanel() ? std::nullopt : s.focusedPanel());
      break;
    case C::setLayoutDefault:
    case C::setLayoutMedia:
    case C::setLayoutVertical:
      // layoutFor has an answer for each of these three commands, so the optional holds a value
      // here.
      s.setLayoutPreset(*layoutFor(command));
      break;
    case C::toggleFullScreen:
      if (window_) window_->isFullScreen() ? window_->showNormal() : window_->showFullScreen();
      break;
    default: break;
  }
}

// A save the user asked for that did not happen (refused, failed) is
// shown to them; the edits stay in the document.
Document::SaveCompletion EditorWindowController::reportSaveError() {
  return [](const std::optional<DocumentError>& error) {
    if (error) ProjectPanels::showError(QString::fromStdString(error->description));
  };
}

void EditorWindowController::saveAs() {
  if (!project_) return;
  // A project never saved has no folder to start in, so the panel gets an empty one and the
  // display name.
  if (!project_->fileURL()) return chooseSaveAsLocation(QString(), project_->displayName());
  const QFileInfo package(project_->fileURL()->toLocalFile());
  // completeBaseName drops only the last suffix: "Film.v2.tremvalo" gives "Film.v2", where
  // baseName would give "Film".
  chooseSaveAsLocation(package.absolutePath(), package.completeBaseName());
}

void EditorWindowController::chooseSaveAsLocation(const QString& folder, const QString& name) {
  ProjectPanels::choosePackageLocation(
      QStringLiteral("Зберегти як…"), folder, name, [self = QPointer<EditorWindowController>(this)](QUrl chosen) {
        // The panel answers later, when the controller or project may be gone. A URL that is not a
        // local file, the empty one included, ends the attempt silently.
        if (!self || !self->project_ || !chosen.isLocalFile()) return;
        const auto [chosenFolder, typed] = AppState::folderAndName(chosen);
        const auto valid = AppState::validatedProjectName(typed);
        if (!valid) {
          ProjectPanels::showError(QString::fromStdString(valid.error().description()));
          // Calling itself again reopens the panel in the folder just chosen, with the rejected
          // name still typed for correction.
          return self->chooseSaveAsLocation(chosenFolder, typed);
        }
        // The package suffix is added to the validated name, so the checks below concern the path
        // really written.
        const QString target = chosenFolder + '/' + *valid + QStringLiteral(".tremvalo");
        const QUrl url = QUrl::fromLocalFile(target);
        VideoProject& project = *self->project_;
        // Choosing the project's own package is a plain save. This must come before the test for
        // existing files, which would report that package as a taken name.
        if (project.fileURL() && standardizedPackageURL(*project.fileURL()) == standardizedPackageURL(url))
          return project.saveDocument(reportSaveError());
        // exists() follows symbolic links and is false for one whose target is missing, so the
        // link itself is tested too; otherwise such a name would pass as free.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
          ProjectPanels::showError(
              QString::fromStdString(ProjectError::nameTaken(QFile::encodeName(target).toStdString()).description()));
          return self->chooseSaveAsLocation(chosenFolder, typed);
        }
        project.saveDocumentAs(url, reportSaveError());
      });
}

}  // namespace tremvalo
