#pragma once
// A project document with its session and undo manager as the program
// makes them, and the media panel or its library tab in a real
// (offscreen) window over it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/models/MediaAsset.h"
#include "core/platform/undo/UndoManager.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"
#include "views/media/MediaPanelView.h"
#include "views/media/library/MediaGridView.h"
#include "views/media/library/MediaTab.h"

namespace tremvalo::mediatest {

inline MediaAssetRef asset(const std::string& id, ClipType type, const std::string& name, double duration = 10,
                           std::optional<std::string> folder = std::nullopt) {
  auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/nonexistent/" + QString::fromStdString(id)), type,
                                        name, duration);
  a->setFolderId(folder);
  return a;
}

inline void mouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, local, w->mapTo(w->window(), local.toPoint()), w->mapToGlobal(local),
                    type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Waits on the event loop until `done` holds or a minute passes (imports
// and probes on a machine busy with the rest of the suite).
inline bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return done();
}

class MediaPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = std::make_unique<VideoProject>(VideoProjectEnvironment{});
    project->makeWindowControllers();
    ASSERT_NE(session().undoManager(), nullptr);
  }
  void TearDown() override {
    window.reset();
    project.reset();
  }

  EditorViewModel& session() const { return project->editorViewModel(); }
  UndoManager& undo() const { return *session().undoManager(); }

  // Timelines "T" (active, 1920 × 1080) and "U", and these assets.
  void load(std::vector<MediaAssetRef> assets, std::vector<MediaFolder> folders = {}) {
    Timeline t;
    t.id = "T";
    t.name = "Main";
    t.width = 1920;
    t.height = 1080;
    Timeline u;
    u.id = "U";
    u.name = "Second";
    session().setTimelines({t, u});
    session().setActiveTimelineId("T");
    session().setOpenTimelineIds({"T"});
    session().setMediaAssets(std::move(assets));
    MediaManifest manifest = session().mediaManifest();
    manifest.folders = std::move(folders);
    session().setMediaManifest(manifest);
    undo().removeAllActions();
  }

  template <class View>
  View& show(int width = 420, int height = 700) {
    window = std::make_unique<QWidget>();
    window->resize(width, height);
    auto* view = new View(session(), window.get());
    view->resize(width, height);
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
    return *view;
  }

  std::unique_ptr<VideoProject> project;
  std::unique_ptr<QWidget> window;
};

}  // namespace tremvalo::mediatest
