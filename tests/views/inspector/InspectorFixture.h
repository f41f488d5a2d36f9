#pragma once
// A project document with its session and undo manager as the program
// makes them, an inspector on it in a real (offscreen) window, and the
// checks the inspector tests share: exact clip JSON through undo and redo,
// and mouse events with modifier keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/platform/undo/UndoManager.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/TransactionFixture.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/InspectorView.h"

namespace tremvalo::inspectortest {

// The editor tests' builders: a clip whose media is "media-" + its id (a
// text clip has none), and a track of clips.
inline Clip clip(const std::string& id, ClipType type, int64_t start, int64_t duration) {
  return test::makeClip(id, type, start, duration);
}
inline Track track(const std::string& id, ClipType type, std::vector<Clip> clips) {
  return test::makeTrack(id, type, std::move(clips));
}

inline MediaAssetRef asset(const std::string& id, ClipType type, int64_t width = 1920, int64_t height = 1080) {
  auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/nonexistent/" + QString::fromStdString(id) + ".mp4"),
                                        type, id, 10.0);
  if (type != ClipType::audio) {
    a->setSourceWidth(width);
    a->setSourceHeight(height);
  }
  return a;
}

// Mouse events as the window system sends them, with modifier keys.
inline void mouse(QWidget* w, QEvent::Type type, QPointF local, Qt::KeyboardModifiers modifiers = {},
                  Qt::MouseButton button = Qt::LeftButton) {
  const QPointF scene = w->mapTo(w->window(), local.toPoint()) + (local - local.toPoint());
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, local, scene, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                    held, modifiers);
  QApplication::sendEvent(w, &event);
}
// Press at x0, move through each x, release at the last one.
inline void drag(QWidget* w, double x0, const std::vector<double>& xs, Qt::KeyboardModifiers modifiers = {}) {
  const double y = w->height() / 2.0;
  mouse(w, QEvent::MouseButtonPress, {x0, y}, modifiers);
  for (double x : xs) mouse(w, QEvent::MouseMove, {x, y}, modifiers);
  mouse(w, QEvent::MouseButtonRelease, {xs.empty() ? x0 : xs.back(), y}, modifiers);
  QCoreApplication::processEvents();
}

// Clicks a number field open, types `text` and presses Return.
inline void typeInto(ScrubbableNumberField* field, const QString& text) {
  drag(field->scrubArea(), 5, {});
  ASSERT_TRUE(field->isEditing());
  field->editor()->setText(text);
  QTest::keyClick(field->editor(), Qt::Key_Return);
}

// Picks the item titled `title` of the menu a face pops up.
inline void choose(MenuButton* face, const QString& title) {
  face->click();
  QMenu* menu = face->openMenu();
  ASSERT_NE(menu, nullptr);
  for (QAction* a : menu->actions())
    if (a->text() == title) {
      a->trigger();
      menu->close();
      QCoreApplication::processEvents();
      return;
    }
  FAIL() << "no item " << title.toStdString();
}

class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = std::make_unique<VideoProject>(VideoProjectEnvironment{});
    project->makeWindowControllers();
    ASSERT_NE(session().undoManager(), nullptr);
  }
  void TearDown() override {
    view.reset();
    window.reset();
    project.reset();
  }

  EditorViewModel& session() const { return project->editorViewModel(); }
  UndoManager& undo() const { return *session().undoManager(); }

  // One timeline "T" of 1920 × 1080 at 30 fps with these tracks; every
  // clip's media is in the library at 1920 × 1080.
  void load(std::vector<Track> tracks, int64_t width = 1920, int64_t height = 1080) {
    Timeline t;
    t.id = "T";
    t.name = "Main";
    t.width = width;
    t.height = height;
    t.fps = 30;
    t.tracks = std::move(tracks);
    std::vector<MediaAssetRef> assets;
    for (const Track& tr : t.tracks)
      for (const Clip& c : tr.clips)
        if (!c.mediaRef.empty()) assets.push_back(asset(c.mediaRef, c.sourceClipType));
    Timeline other;
    other.id = "O";
    other.name = "Other";
    other.tracks = {track("OV", ClipType::video, {clip("o1", ClipType::video, 0, 30)})};
    session().setTimelines({t, other});
    session().setActiveTimelineId("T");
    session().setOpenTimelineIds({"T"});
    session().setMediaAssets(assets);
    undo().removeAllActions();
  }

  // The inspector in a shown window, as the editor window holds it.
  InspectorView& show(std::function<bool()> isMisconfigured = [] { return false; }) {
    window = std::make_unique<QWidget>();
    window->resize(420, 900);
    view = std::make_unique<InspectorView>(session(), std::move(isMisconfigured), window.get());
    view->resize(420, 900);
    window->show();
    QApplication::setActiveWindow(window.get());
    settle();
    return *view;
  }

  // The inspector follows the session once per event-loop turn; the
  // widgets it builds show, and the ones it drops go, in the turns after.
  static void settle() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void select(std::set<std::string> ids) {
    session().setSelectedClipIds(std::move(ids));
    settle();
  }
  void playhead(int64_t frame) { session().playheadState().setTimelineFrame(frame); }

  Clip clipNamed(const std::string& id) const {
    auto c = session().clipFor(id);
    EXPECT_TRUE(c.has_value()) << id;
    return c.value_or(Clip{});
  }
  std::string json() const {
    std::string out;
    for (const Timeline& t : session().timelines()) out += toJson(t).dump() + "\n";
    return out;
  }
  // A user action in its own main-loop turn, then undo and redo twice:
  // the exact JSON before and after comes back each time, under `name`.
  void expectOneStep(const std::function<void()>& action, const QString& name) {
    const std::string before = json();
    const QString previous = undo().undoActionName();
    action();
    QCoreApplication::processEvents();
    const std::string after = json();
    ASSERT_NE(after, before) << "the action changed nothing";
    EXPECT_EQ(undo().undoActionName(), name);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(undo().undo());
      EXPECT_EQ(json(), before) << "one step undoes the whole action";
      EXPECT_EQ(undo().undoActionName(), previous);
      ASSERT_TRUE(undo().redo());
      EXPECT_EQ(json(), after);
    }
    settle();
  }

  std::unique_ptr<VideoProject> project;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<InspectorView> view;
};

}  // namespace tremvalo::inspectortest
