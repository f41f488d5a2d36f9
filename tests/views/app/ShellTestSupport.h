#pragma once
// A shell without its windows: a Home stand-in that only records whether
// it is shown, and project windows that are plain widgets, wired into a
// fresh AppState the way the start-up wires the real ones.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "TaskWait.h"
#include "core/platform/document/DocumentController.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"
#include "services/app/AppState.h"
#include "session/document/VideoProject.h"
#include "views/app/ProjectWindows.h"

namespace tremvalo::testing {

struct FakeHome : HomePresenter {
  bool visible = false;
  int shows = 0;
  void showHome() override {
    visible = true;
    ++shows;
  }
  void hideHome() override { visible = false; }
};

class ShellFixture {
 public:
  ShellFixture() {
    // Registry ids are looked up once its file has been read.
    (void)QTest::qWaitFor([] { return !ProjectRegistry::shared().isLoading(); });
    state = std::make_unique<AppState>();
    state->setHomePresenter(&home);
    state->setWindowPresenter(&windowPresenter);
    AppState* s = state.get();
    VideoProjectEnvironment environment;
    environment.isActiveProject = [s](const VideoProject& p) { return s->activeProject() == &p; };
    environment.showHome = [s] { s->showHome(); };
    environment.buildWindow = [s](VideoProject& project) {
      auto* window = new QWidget;
      window->setWindowTitle(project.displayName());
      s->projectWindowBuilt(project, window);
    };
    VideoProject::setEnvironment(std::move(environment));
  }

  ~ShellFixture() {
    for (VideoProject* project : state->openProjects()) project->close();
    settle();
    VideoProject::setEnvironment({});
    removeProjects();
  }

  // The packages the test left in the projects folder, and their rows in
  // the registry: a name one test used is free for the next in the process.
  static void removeProjects() {
    const QString folder = projectsFolder();
    ProjectRegistry& registry = ProjectRegistry::shared();
    for (const ProjectEntry& entry : std::vector<ProjectEntry>(registry.entries())) {
      const std::optional<std::string> path = fileurl::toPath(entry.url);
      if (!path) continue;
      QString package = QFile::decodeName(QByteArray::fromStdString(*path));
      while (package.endsWith('/')) package.chop(1);  // a folder's URL ends with one
      if (QFileInfo(package).absolutePath() == folder) registry.remove(entry.url);
    }
    for (const QFileInfo& package : QDir(folder).entryInfoList({"*.tremvalo"}, QDir::Dirs | QDir::Files | QDir::Hidden)) {
      if (package.isDir())
        QDir(package.absoluteFilePath()).removeRecursively();
      else
        QFile::remove(package.absoluteFilePath());
    }
  }

  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QTest::qWait(10);
    }
  }

  static QString projectsFolder() { return QFile::decodeName(QByteArray::fromStdString(Project::storageDirectory())); }
  static QString packagePath(const QString& name) { return projectsFolder() + '/' + name + ".tremvalo"; }

  VideoProject* create(const QString& name) {
    auto created = finished(state->createProject(name));
    return created ? *created : nullptr;
  }

  bool windowShown(VideoProject& project) const {
    const auto windows = state->windows(project);
    return !windows.empty() && qobject_cast<QWidget*>(windows.front())->isVisible();
  }

  FakeHome home;
  WidgetWindowPresenter windowPresenter;
  std::unique_ptr<AppState> state;
};

}  // namespace tremvalo::testing
