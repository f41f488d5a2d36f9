/*
 * Turns menu commands, key presses and left clicks aimed at one project window into calls on that
 * project's session. Menu commands arrive through validate and perform; keys and clicks arrive
 * through one application event filter, which runs shortcuts in handleKeyDown and notes the
 * clicked panel in handlePanelClick. The focused panel and the selections live in the session, so
 * a click decides what a later paste, arrow or Delete acts on. Session and undo signals lead to
 * refreshMenu, which has an effect once setMenu has been called, and the filter sees events only
 * after installKeyMonitor.
 */
#include "app/editor/EditorWindowController.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>
#include <qcoro/qcorotask.h>

#include "core/platform/undo/UndoManager.h"
#include "services/app/AppState.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"
#include "views/app/ProjectPanels.h"

namespace tremvalo {

namespace {

using C = MenuCommand;
using Panel = EditorViewModel::FocusedPanel;

// validate uses this mapping for the check mark and perform for the switch. perform dereferences
// the result untested, so a layout command added to its case list must be added here too.
std::optional<LayoutPreset> layoutFor(MenuCommand command) {
  switch (command) {
    case C::setLayoutDefault: return LayoutPreset::default_;
    case C::setLayoutMedia: return LayoutPreset::media;
    case C::setLayoutVertical: return LayoutPreset::vertical;
    default: return std::nullopt;
  }
}

// A switch that can always be used: the first value enables the item, the second is its check
// mark.
MenuItemState checkedItem(bool on) { return {true, on}; }

// The keys the editor answers, by their place on the keyboard: the XKB
// keycode where the windowing system reports one, the Qt key otherwise
// (synthesised events carry no keycode).
enum class Key { none, a, c, v, rightBracket, o, leftBracket, i, enter, space, grave, erase, escape, left, right, down, up };

// Position comes first so that shortcuts survive a change of layout: keycode 54 gives Key::c even
// when a Cyrillic layout makes the Qt key another letter. A nonzero keycode outside the list ends
// as none, without a look at the Qt key.
Key keyOf(const QKeyEvent& e) {
  switch (e.nativeScanCode()) {
    // Zero means no keycode was reported; leaving the switch here leads on to the Qt key.
    case 0: break;
    case 38: return Key::a;
    case 54: return Key::c;
    case 55: return Key::v;
    case 35: return Key::rightBracket;
    case 32: return Key::o;
    case 34: return Key::leftBracket;
    case 31: return Key::i;
    case 36: return Key::enter;
    case 65: return Key::space;
    case 49: return Key::grave;
    case 22:   // BackSpace
    case 119:  // Delete
      return Key::erase;
    case 9: return Key::escape;
    case 113: return Key::left;
    case 114: return Key::right;
    case 116: return Key::down;
    case 111: return Key::up;
    default: return Key::none;
  }
  switch (e.key()) {
    case Qt::Key_A: return Key::a;
    case Qt::Key_C: return Key::c;
    case Qt::Key_V: return Key::v;
    case Qt::Key_BracketRight: return Key::rightBracket;
    case Qt::Key_O: return Key::o;
    case Qt::Key_BracketLeft: return Key::leftBracket;
    case Qt::Key_I: return Key::i;
    case Qt::Key_Return: return Key::enter;
    case Qt::Key_Space: return Key::space;
    case Qt::Key_QuoteLeft: return Key::grave;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      return Key::erase;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_Down: return Key::down;
    case Qt::Key_Up: return Key::up;
    default: return Key::none;
  }
}

// A widget where typing goes into text.
bool isEditingText(const QWidget* w) {
  // A read-only field does not count, so shortcuts keep working while one has the focus. With no
  // focus widget at all the casts give null and the answer is false.
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  return false;
}

// Unlike isEditingText this counts read-only fields as well, because it judges clicks: a click
// into read-only text must not take the focus away from it.
bool isTextWidget(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Files, PNG or TIFF data: what the media panel's paste imports.
bool clipboardHasImportableMedia() {
  // Only the offered formats are looked at, not the data, so the check stays cheap enough for menu
  // validation. A clipboard without data gives false.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && (data->hasUrls() || data->hasFormat(QStringLiteral("image/png")) ||
                  data->hasFormat(QStringLiteral("image/tiff")));
}

// The link between widgets and session panels is the object name: "mediaPanel" loses its last five
// characters and "media" is looked up. A panel widget whose name lacks the suffix is not noticed
// by clicks.
std::optional<Panel> panelOfName(const QString& objectName) {
  if (!objectName.endsWith(QLatin1String("Panel"))) return std::nullopt;
  return focusedPanelFromString(objectName.chopped(5).toStdString());
}

}  // namespace

// The window is the QObject parent and so deletes the controller; the connections made below end
// with it.
EditorWindowController::EditorWindowController(VideoProject& project, QMainWindow& window)
    : QObject(&window), project_(&project), session_(&project.editorViewModel()), window_(&window) {
  EditorViewModel& session = project.editorViewModel();
  // The list is deduced as one pointer type, so a signal added here must have the same signature
  // as the others. These are the session values validate reads that announce their change here.
  for (auto signal : {&EditorViewModel::selectedClipIdsChanged, &EditorViewModel::focusedPanelChanged,
                      &EditorViewModel::maximizedPanelChanged, &EditorViewModel::mediaPanelVisibleChanged,
                      &EditorViewModel::inspectorPanelVisibleChanged, &EditorViewModel::agentPanelVisibleChanged,
                      &EditorViewModel::layoutPresetChanged})
    connect(&session, signal, this, &EditorWindowController::refreshMenu);
  // A project may have no undo manager, in which case undo and redo stay disabled in validate and
  // do nothing in perform.
  if (UndoManager* undo = project.undoManager()) {
    connect(undo, &UndoManager::canUndoChanged, this, &EditorWindowController::refreshMenu);
    connect(undo, &UndoManager::canRedoChanged, this, &EditorWindowController::refreshMenu);
  }
}

// Only stores the menu; its items are refreshed at the next signal. Signals that come before this
// call find no menu and are dropped.
void EditorWindowController::setMenu(MainMenu* menu) { menu_ = menu; }

void EditorWindowController::refreshMenu() {
  if (menu_) menu_->refresh();
}

// An empty result means the controller gives no answer for the command, which differs from an item
// that is answered but disabled. It must not change the session, since the session's signals lead
// back to a menu refresh.
std::optional<MenuItemState> EditorWindowController::validate(MenuCommand command) {
  if (!session_ || !project_) return std::nullopt;
  EditorViewModel& s = *session_;
  UndoManager* undo = project_->undoManager();
  // Selected clips count only while the timeline has the panel focus: with clips selected and the
  // inspector focused, copy and cut are disabled.
  const bool timelineSelection = s.focusedPanel() == Panel::timeline && !s.selectedClipIds().empty();
  switch (command) {
    case C::saveDocument:
    case C::saveDocumentAs:
    case C::importMedia:
    case C::showExport:
    case C::toggleFullScreen:
    case C::splitAtPlayhead:
    case C::trimStartToPlayhead:
    case C::trimEndToPlayhead:
    case C::deleteSelectedClips:
    case C::rippleDeleteSelected:
      return MenuItemState{};
    case C::undo: return MenuItemState{undo && undo->canUndo()};
    case C::redo: return MenuItemState{undo && undo->canRedo()};
    case C::copy:
    case C::cut:
    case C::selectForwardOnTrack:
    case C::selectForwardOnAllTracks:
      return MenuItemState{timelineSelection};
    // Paste has two sources: the media panel takes from the desktop's clipboard, the timeline from
    // the session's own clip clipboard. With another panel focused, or none, the item is disabled.
    case C::paste:
      if (s.focusedPanel() == Panel::media) return MenuItemState{clipboardHasImportableMedia()};
      return MenuItemState{s.focusedPanel() == Panel::timeline && !s.clipClipboard().empty()};
    case C::toggleMediaPanel: return checkedItem(s.mediaPanelVisible());
    case C::toggleInspectorPanel: return checkedItem(s.inspectorPanelVisible());
    case C::toggleAgentPanel: return checkedItem(s.agentPanelVisible());
    // Enabled when there is a panel to restore or one to maximise, and checked while one is
    // maximised.
    case C::toggleMaximizePanel:
      return MenuItemState{s.maximizedPanel().has_value() || s.focusedPanel().has_value(),
                           s.maximizedPanel().has_value()};
    case C::setLayoutDefault:
    case C::setLayoutMedia:
    case C::setLayoutVertical:
      return checkedItem(layoutFor(command) == s.layoutPreset());
    default:
      return std::nullopt;
  }
}

// Conditions such as the timeline selection are tested again here instead of relying on validate,
// so a command that arrives when its item would be disabled does nothing.
void EditorWindowController::perform(MenuCommand command) {
  if (!session_ || !project_) return;
  EditorViewModel& s = *session_;
  const bool timelineSelection = s.focusedPanel() == Panel::timeline && !s.selectedClipIds().empty();
  switch (command) {
    case C::saveDocument: project_->saveDocument(reportSaveError()); break;
    case C::saveDocumentAs: saveAs(); break;
    case C::importMedia: importMedia(); break;
    case C::showExport: s.setShowExportDialog(true); break;
    case C::undo:
      if (UndoManager* undo = project_->undoManager()) undo->undo();
      break;
    case C::redo:
      if (UndoManager* undo = project_->undoManager()) undo->redo();
      break;
    case C::selectForwardOnTrack:
    case C::selectForwardOnAllTracks:
      // Without an anchor clip there is nothing to select forward from, and the command has no
      // effect.
      if (auto anchor = s.forwardSelectionAnchorId())
        s.selectForward(*anchor, command == C::selectForwardOnTrack ? EditorViewModel::SelectForwardScope::track
                                                                    : EditorViewModel::SelectForwardScope::allTracks);
      break;
    case C::splitAtPlayhead: s.splitAtPlayhead(); break;
    case C::trimStartToPlayhead: s.trimStartToPlayhead(); break;
    case C::trimEndToPlayhead: s.trimEndToPlayhead(); break;
    case C::deleteSelectedClips: s.removeClips(s.selectedClipIds(), true); break;
    case C::rippleDeleteSelected:
      // A selected gap wins over selected clips; Shift with Delete in handleKeyDown follows the
      // same order.
      if (s.selectedGap())
        s.rippleDeleteSelectedGap();
      else
        s.rippleDeleteSelectedClips();
      break;
    case C::copy:
      if (timelineSelection) s.copySelectedClipsToClipboard();
      break;
    case C::cut:
      if (timelineSelection) {
        // The copy must come before the removal, because both work from the current selection and
        // the removed clips could no longer be copied.
        s.copySelectedClipsToClipboard();
        s.removeClips(s.selectedClipIds(), true);
      }
      break;
    case C::paste:
      // For the media panel nothing is imported here. Raising the counter is the request, and
      // because it grows each time (4, 5, 6) two pastes in a row are still two distinct changes.
      if (s.focusedPanel() == Panel::media)
        s.setMediaPanelPasteRequestTick(s.mediaPanelPasteRequestTick() + 1);
      else if (s.focusedPanel() == Panel::timeline && !s.clipClipboard().empty())
        s.pasteClipsAtPlayhead();
      break;
    case C::toggleMediaPanel: s.setMediaPanelVisible(!s.mediaPanelVisible()); break;
    case C::toggleInspectorPanel: s.setInspectorPanelVisible(!s.inspectorPanelVisible()); break;
    case C::toggleAgentPanel: s.setAgentPanelVisible(!s.agentPanelVisible()); break;
    case C::toggleMaximizePanel: toggleMaximizePanelAction(); break;
    case C::setLayoutDefault:
    case C::setLayoutMedia:
    case C::setLayoutVertical:
      s.setLayoutPreset(*layoutFor(command));
      break;
    case C::toggleFullScreen:
      if (window_) window_->isFullScreen() ? window_->showNormal() : window_->showFullScreen();
      break;
    default: break;
  }
}

// Restoring comes first: while a panel is maximised, the toggle restores the layout even if
// another panel has the focus. With nothing maximised and nothing focused it does nothing.
void EditorWindowController::toggleMaximizePanelAction() {
  if (!session_) return;
  if (session_->maximizedPanel())
    session_->setMaximizedPanel(std::nullopt);
  else if (session_->focusedPanel())
    session_->setMaximizedPanel(session_->focusedPanel());
}

void EditorWindowController::importMedia() {
  if (!window_ || !session_) return;
  // The chooser must live on the heap, as it outlasts this function; it deletes itself when
  // closed, and the window owns it until then.
  auto* dialog = new QFileDialog(window_, QStringLiteral("Import Media…"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setObjectName(QStringLiteral("ImportMediaDialog"));
  // The chooser can stay open for long, so its handler holds the session weakly and drops the
  // files if the session is gone.
  QPointer<EditorViewModel> session = session_;
  // The widget-based chooser reports local paths only through filesSelected.
  connect(dialog, &QFileDialog::filesSelected, this, [session](const QStringList& files) {
    if (!session || files.isEmpty()) return;
    std::vector<QUrl> urls;
    for (const QString& file : files) urls.push_back(QUrl::fromLocalFile(file));
    // The library's own import: scanning, plans and the undo step.
    [](QPointer<EditorViewModel> s, std::vector<QUrl> chosen) -> QCoro::Task<> {
      // Session and files come in as parameters because a coroutine keeps its parameters in its
      // own frame, whereas captures would die with the temporary lambda while the import is
      // suspended. The target folder is read now, after the choice, not when the chooser opened.
      co_await s->importFinderItems(std::move(chosen), s->mediaPanelCurrentFolderId());
    }(session, std::move(urls));
  });
  // Returns at once without a nested event loop; the result comes through the signal connected
  // above.
  dialog->open();
}

// ---- Monitors ----

void EditorWindowController::installKeyMonitor() {
  if (monitorsInstalled_) return;
  monitorsInstalled_ = true;
  // On the application object the filter gets the events of every widget and window in this
  // thread, which is why each event must pass isForActiveWindow before it is used.
  qApp->installEventFilter(this);
}

bool EditorWindowController::isForActiveWindow(QObject* watched) const {
  if (!window_ || !window_->isActiveWindow()) return false;
  // A dialog or sheet is a window of its own, so keys and clicks inside it do not match and are
  // left alone.
  if (auto* w = qobject_cast<QWidget*>(watched)) return w->window() == window_;
  // Key events pass through the native window object before they reach a widget, so that object
  // has to be recognised too.
  if (auto* handle = qobject_cast<QWindow*>(watched)) return handle == window_->windowHandle();
  return false;
}

// Returns true, which stops the event, only for a key that was used. Mouse presses are merely
// observed and go on to their widget.
bool EditorWindowController::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
    if (!session_ || !isForActiveWindow(watched)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // One decision per key press: its shortcut override decides, and the
    // press that follows (sent to the window, then on to the focused
    // widget) shares it. A press without an override decides for itself.
    if (type == QEvent::ShortcutOverride) {
      // The shortcut runs here, at the override, not at the press. Space, for example, toggles
      // playback now, and the press that follows only repeats the stored answer; deciding again
      // would toggle it back. The null press marks the decision as still waiting for its press.
      decided_ = DecidedKey{key->key(), key->nativeScanCode(), nullptr, 0, handleKeyDown(*key)};
    } else if (decided_ && decided_->press == key && decided_->timestamp == key->timestamp()) {
      // The same press on its way to the focused widget.
    } else if (decided_ && !decided_->press && decided_->key == key->key() &&
               decided_->scanCode == key->nativeScanCode()) {
      // The first press with the same key and keycode claims the waiting decision. Pointer and
      // timestamp are both kept so that its next pass is recognised, while a later event that
      // reuses the address is not.
      decided_->press = key;
      decided_->timestamp = key->timestamp();
    } else {
      // No decision fits this press, so it is decided now and tied to it at once; its further
      // passes then find the stored answer.
      decided_ = DecidedKey{key->key(), key->nativeScanCode(), key, key->timestamp(), handleKeyDown(*key)};
    }
    if (!decided_->handled) return false;
    // Accepting the override tells Qt that the key is taken, so it does not go on to trigger a
    // menu shortcut.
    event->accept();
    return true;
  }
  if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* hit = qobject_cast<QWidget*>(watched);
    // A press also comes for the native window, where the cast gives null. It leaves here before
    // the timestamp is stored; otherwise the pass for the widget would look like a repeat and be
    // skipped.
    if (!hit || mouse->button() != Qt::LeftButton || !isForActiveWindow(watched)) return false;
    // A press the child ignored comes again for its parent: look once.
    if (lastPress_ == mouse->timestamp()) return false;
    lastPress_ = mouse->timestamp();
    // Focus goes first, so a field that finishes its edit on losing focus does so while the old
    // panel and selection still stand.
    resignStaleFocus(hit);
    handlePanelClick(hit);
  }
  return false;
}

void EditorWindowController::resignStaleFocus(QWidget* hit) {
  // A multi-line field or a spin box takes its clicks on an inner widget
  // (the viewport, the line edit): a click there is a click into the field.
  for (QWidget* w = hit; w; w = w->parentWidget())
    if (isTextWidget(w)) return;
  // No text widget lies between the click and the top. Focus is cleared only if it is in this
  // window, and the central widget may keep it.
  QWidget* focus = QApplication::focusWidget();
  if (focus && window_ && focus->window() == window_ && focus != window_->centralWidget()) focus->clearFocus();
}

void EditorWindowController::handlePanelClick(QWidget* hit) {
  if (!session_) return;
  // The walk goes from the innermost widget outwards, so the nearest panel wins. A click outside
  // all panels leaves focus and selections as they were.
  for (QWidget* w = hit; w; w = w->parentWidget()) {
    const auto panel = panelOfName(w->objectName());
    if (!panel) continue;
    session_->setFocusedPanel(*panel);
    if (*panel == Panel::media) {
      // Clips and library items are not left selected together when the click moves between these
      // two panels; clicks on other panels leave both selections alone.
      session_->setSelectedClipIds({});
    } else if (*panel == Panel::timeline) {
      // All three library selections must be emptied, because Delete looks at them before the
      // clips: one left over would make it delete library items instead of the clips chosen here.
      session_->setSelectedMediaAssetIds({});
      session_->setSelectedTimelineIds({});
      session_->setSelectedFolderIds({});
    }
    return;
  }
}

// True means the key is consumed, even when the action found nothing to do, such as A without an
// anchor. The order matters: text fields, then the media panel's arrows, then the general
// shortcuts.
bool EditorWindowController::handleKeyDown(const QKeyEvent& event) {
  if (!session_) return false;
  EditorViewModel& s = *session_;
  // While text is being typed, letters, Space and Delete belong to the field.
  if (isEditingText(QApplication::focusWidget())) return false;
  const Key key = keyOf(event);
  const Qt::KeyboardModifiers m = event.modifiers();
  const bool shift = m.testFlag(Qt::ShiftModifier);
  const bool command = m.testFlag(Qt::ControlModifier);
  // Still allows Shift, which some shortcuts use as a variant; noModifier below rules that out
  // too.
  const bool noControlOptionCommand = !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const bool noModifier = noControlOptionCommand && !shift;
  using Direction = EditorViewModel::MediaSelectionDirection;

  // Without Shift the arrows move the media selection and do not seek. With Shift they fall
  // through, so Shift+Left steps the playhead even from the media panel.
  if (s.focusedPanel() == Panel::media && !shift) {
    switch (key) {
      case Key::left: s.moveMediaSelection(Direction::left); return true;
      case Key::right: s.moveMediaSelection(Direction::right); return true;
      case Key::down: s.moveMediaSelection(Direction::down); return true;
      case Key::up: s.moveMediaSelection(Direction::up); return true;
      default: break;
    }
  }
  switch (key) {
    case Key::none:
    case Key::up:
    case Key::down:
      return false;
    case Key::a:
      if (!noControlOptionCommand || s.focusedPanel() != Panel::timeline) return false;
      if (auto anchor = s.forwardSelectionAnchorId())
        s.selectForward(*anchor, shift ? EditorViewModel::SelectForwardScope::allTracks
                                       : EditorViewModel::SelectForwardScope::track);
      return true;
    case Key::c:
      // Ctrl+C is passed on so that it can still mean copy; the same holds for Ctrl+V below.
      if (command) return false;
      s.setToolMode(ToolMode::razor);
      return true;
    case Key::v:
      if (command) return false;
      s.setToolMode(ToolMode::pointer);
      return true;
    case Key::rightBracket: s.trimEndToPlayhead(); return true;
    case Key::leftBracket: s.trimStartToPlayhead(); return true;
    case Key::o:
      if (!noControlOptionCommand) return false;
      s.markTimelineRangeEnd();
      return true;
    case Key::i:
      if (!noControlOptionCommand) return false;
      s.markTimelineRangeStart();
      return true;
    case Key::enter:
      // Opening a folder needs exactly one selected and comes before ending a crop or blur edit.
      // If none of the three applies, the key is passed on.
      if (s.focusedPanel() == Panel::media && s.selectedFolderIds().size() == 1) {
        s.setMediaPanelOpenFolderId(*s.selectedFolderIds().begin());
        return true;
      }
      if (s.cropEditingActive()) {
        s.setCropEditingActive(false);
        return true;
      }
      if (s.blurEditingActive()) {
        s.setBlurEditingActive(false);
        return true;
      }
      return false;
    case Key::space: s.togglePlayback(); return true;
    case Key::grave:
      if (!noModifier) return false;
      toggleMaximizePanelAction();
      return true;
    case Key::erase: {
      if (s.blurEditingActive() && s.selectedBlurRegionId()) {
        // Copied, not referenced, because removing the region may change the selection it was read
        // from.
        const std::string region = *s.selectedBlurRegionId();
        // The selection names a region but not its clip, so the selected clips are searched for
        // the owner. Returning right after the removal also avoids walking on through data that
        // has just changed. If no clip has the region, the key goes on to the deletions below.
        for (const std::string& id : s.selectedClipIds()) {
          const auto c = s.clipFor(id);
          if (!c || !c->blurRegions) continue;
          for (const BlurRegion& r : *c->blurRegions)
            if (r.id == region) {
              s.removeBlurRegion(id, region);
              return true;
            }
        }
      }
      if (!s.selectedFolderIds().empty() || !s.selectedMediaAssetIds().empty() || !s.selectedTimelineIds().empty()) {
        // The loop runs over a copy, since the deletions may change the session's own set while it
        // is being walked.
        const std::set<std::string> timelines = s.selectedTimelineIds();
        if (!s.selectedFolderIds().empty()) s.deleteFolders(s.selectedFolderIds());
        if (!s.selectedMediaAssetIds().empty()) s.deleteMediaAssets(s.selectedMediaAssetIds());
        for (const std::string& id : timelines) s.deleteTimeline(id);
        s.setSelectedTimelineIds({});
        return true;
      }
      if (shift) {
        if (s.selectedGap())
          s.rippleDeleteSelectedGap();
        else
          s.rippleDeleteSelectedClips();
        return true;
      }
      s.removeClips(s.selectedClipIds(), true);
      return true;
    }
    case Key::escape:
      // Each press undoes one layer. With a blur region selected and a panel maximised, the first
      // press drops the region, the second ends blur editing, the third restores the panel and the
      // fourth clears clips, range and tool.
      if (s.pendingSwapClipId()) {
        s.cancelMediaSwap();
      } else if (s.cropEditingActive()) {
        s.setCropEditingActive(false);
      } else if (s.blurEditingActive()) {
        if (s.selectedBlurRegionId())
          s.setSelectedBlurRegionId(std::nullopt);
        else
          s.setBlurEditingActive(false);
      } else if (!s.maximizedPanel()) {
        s.setSelectedClipIds({});
        s.setSelectedTimelineRange(std::nullopt);
        s.setToolMode(ToolMode::pointer);
      } else {
        s.setMaximizedPanel(std::nullopt);
      }
      return true;
    case Key::left:
    case Key::right: {
      // Shift+Left gives 5 * -1, so from frame 100 the seek goes to 95; a plain Right goes to 101.
      const int64_t step = (shift ? 5 : 1) * (key == Key::left ? -1 : 1);
      s.seekToFrame(s.currentFrame() + step, PreviewSeekMode::exact);
      return true;
    }
  }
  return false;
}

// A save the user asked for that did not happen (refused, failed) is
// shown to them; the edits stay in the document.
Document::SaveCompletion EditorWindowController::reportSaveError() {
  // Captures nothing, so it can run even after the controller is gone. No error means no message.
  return [](const std::optional<DocumentError>& error) {
    if (error) ProjectPanels::showError(QString::fromStdString(error->description));
  };
}

void EditorWindowController::saveAs() {
  if (!project_) return;
  // A project that was never saved has no folder to start in, so only its display name is offered.
  if (!project_->fileURL()) return chooseSaveAsLocation(QString(), project_->displayName());
  const QFileInfo package(project_->fileURL()->toLocalFile());
  // Only the last suffix is cut: "Trip.v2.tremvalo" is offered as "Trip.v2".
  chooseSaveAsLocation(package.absolutePath(), package.completeBaseName());
}

void EditorWindowController::chooseSaveAsLocation(const QString& folder, const QString& name) {
  ProjectPanels::choosePackageLocation(
      QStringLiteral("Зберегти як…"), folder, name, [self = QPointer<EditorWindowController>(this)](QUrl chosen) {
        // The panel answers later, when controller or project may be gone. An empty URL is not a
        // local file either, so it ends here without a message.
        if (!self || !self->project_ || !chosen.isLocalFile()) return;
        const auto [chosenFolder, typed] = AppState::folderAndName(chosen);
        const auto valid = AppState::validatedProjectName(typed);
        if (!valid) {
          ProjectPanels::showError(QString::fromStdString(valid.error().description()));
          return self->chooseSaveAsLocation(chosenFolder, typed);
        }
        const QString target = chosenFolder + '/' + *valid + QStringLiteral(".tremvalo");
        const QUrl url = QUrl::fromLocalFile(target);
        VideoProject& project = *self->project_;
        // This must come before the test for a taken name: the project's own package exists, and
        // choosing it again would be refused when a plain save is meant. Both URLs are
        // standardised so that two spellings of one path compare equal.
        if (project.fileURL() && standardizedPackageURL(*project.fileURL()) == standardizedPackageURL(url))
          return project.saveDocument(reportSaveError());
        // exists() follows links and is false for one whose target is missing; the second test
        // treats that name as taken too.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
          ProjectPanels::showError(
              QString::fromStdString(ProjectError::nameTaken(QFile::encodeName(target).toStdString()).description()));
          return self->chooseSaveAsLocation(chosenFolder, typed);
        }
        project.saveDocumentAs(url, reportSaveError());
      });
}

}  // namespace tremvalo
