// The shell with its real windows: launch, creating a project from Home,
// the editor window and its menus, closing back to Home.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <QWindow>
#include <qcoro/qcorotask.h>

#include "app/editor/EditorWindow.h"
#include "app/editor/ProjectSettingsMismatchView.h"
#include "app/editor/ProjectWindowBuilder.h"
#include "app/shell/Startup.h"
#include "engine/account/AccountService.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"
#include "services/agent/AgentService.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/app/AppState.h"
#include "services/app/SharedAccountState.h"
#include "services/preview/MediaVisualCacheService.h"
#include "services/reels/ReelsPipelineController.h"
#include "services/search/VisualSearchCoordinator.h"
#include "session/document/VideoProject.h"
#include "support/BackendStub.h"
#include "views/app/AppDelegate.h"
#include "views/app/ApplicationBeep.h"
#include "views/app/MainMenu.h"
#include "views/app/ProjectPanels.h"
#include "views/app/TaskWait.h"
#include "views/app/Updater.h"
#include "views/home/HomeView.h"
#include "views/home/HomeWindowController.h"
#include "views/home/OpenProjects.h"
#include "views/home/ProjectCard.h"
#include "views/home/ProjectGrid.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/ui/ScreenFit.h"

namespace tremvalo {
namespace {

QString packagePath(const QString& name) {
  return QFile::decodeName(QByteArray::fromStdString(Project::storageDirectory())) + '/' + name + ".tremvalo";
}

// The save panel on screen, once it shows.
QFileDialog* shownSavePanel() {
  QFileDialog* found = nullptr;
  (void)QTest::qWaitFor([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) found = dialog;
    return found != nullptr;
  });
  return found;
}

QString typedName(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>("fileNameEdit")->text(); }

void confirm(QFileDialog* dialog, const QString& name) {
  dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
  static_cast<QDialog*>(dialog)->accept();  // the panel's own accept, as its button does
}

// Answers every modal alert while it lives, keeping its text.
struct AlertDismisser {
  AlertDismisser() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->accept();
      }
    });
    timer.start();
  }
  QTimer timer;
  QStringList texts;
};

EditorWindow* editorWindowOf(VideoProject* project) {
  for (QObject* window : AppState::shared().windows(*project))
    if (auto* editor = qobject_cast<EditorWindow*>(window)) return editor;
  return nullptr;
}

class ShellFlow : public ::testing::Test {
 protected:
  ShellFlow() {
    (void)QTest::qWaitFor([] { return !ProjectRegistry::shared().isLoading(); });
    installShell({[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow});
    delegate = std::make_unique<AppDelegate>(AppState::shared(), *AppState::shared().homePresenter(), AccountService::shared());
    MainMenu::setApplicationResponders(delegate.get(), &Updater::shared());
  }
  ~ShellFlow() override {
    testing::closeEveryProject();
    MainMenu::setApplicationResponders(nullptr, nullptr);
  }

  static HomeWindowController& home() { return HomeWindowController::shared(); }

  // Creates a project the way Home's new-project card does.
  VideoProject* createFromHome(const QString& name) {
    AppState::Prompts prompts;
    // Answered once: after a refusal the panel that comes back is left.
    prompts.chooseNewProjectLocation = [name, answered = std::make_shared<bool>(false)](
                                           const QString& folder, const QString&, std::function<void(QUrl)> chosen) {
      if (std::exchange(*answered, true)) return;
      chosen(QUrl::fromLocalFile(folder + '/' + name));
    };
    prompts.showError = [this](const QString& message) { errors << message; };
    AppState::shared().setPrompts(prompts);
    AppState::shared().createProjectInteractively();
    (void)QTest::qWaitFor([&] { return !errors.isEmpty() || QFileInfo(packagePath(name) + "/project.json").isFile(); });
    QTest::qWait(20);
    return errors.isEmpty() ? AppState::shared().activeProject() : nullptr;
  }

  std::unique_ptr<AppDelegate> delegate;
  QStringList errors;
};

TEST_F(ShellFlow, LaunchShowsHomeAndReopensNoProject) {
  QDir().mkpath(packagePath("Earlier"));
  ProjectRegistry::shared().registerProject(fileurl::fromPath(QFile::encodeName(packagePath("Earlier")).toStdString()));
  delegate->applicationDidFinishLaunching();
  EXPECT_TRUE(home().isVisible());
  EXPECT_EQ(AppState::shared().activeProject(), nullptr);
  EXPECT_TRUE(AppState::shared().openProjects().empty());
  EXPECT_FALSE(home().view()->grid()->cards().empty());
  EXPECT_EQ(home().windowTitle(), "Tremvalo Studio");
  EXPECT_GE(home().minimumWidth(), 760);
  EXPECT_GE(home().minimumHeight(), 480);
}

TEST_F(ShellFlow, CreatingTripOpensItsEditorWindowAndClosingItReturnsHome) {
  home().showHome();
  VideoProject* trip = createFromHome("Trip");
  ASSERT_NE(trip, nullptr) << errors.join("\n").toStdString();
  EXPECT_TRUE(QFileInfo(packagePath("Trip") + "/project.json").isFile());
  EXPECT_FALSE(home().isVisible());

  EditorWindow* window = editorWindowOf(trip);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The title the desktop shows: a project just made has nothing unsaved.
  ASSERT_NE(window->windowHandle(), nullptr);
  EXPECT_EQ(window->windowHandle()->title(), "Trip");
  // 960 × 600 at the least, where the screen (less the title bar) holds it.
  const QRect room = window->screen()->availableGeometry();
  const QMargins frame = screen_fit::frameMargins(*window);
  EXPECT_GE(window->minimumWidth(), std::min(960, room.width() - frame.left() - frame.right()));
  EXPECT_GE(window->minimumHeight(), std::min(600, room.height() - frame.top() - frame.bottom()));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return room.contains(QRect(window->pos(), window->size().grownBy(screen_fit::frameMargins(*window)))); },
      2000))
      << window->pos().x() << "," << window->pos().y() << " " << window->width() << "×" << window->height() << " in "
      << room.x() << "," << room.y() << " " << room.width() << "×" << room.height() << " frame "
      << screen_fit::frameMargins(*window).top();
  for (const char* name : {"Preview", "Timeline", "Inspector", "Media", "Agent"})
    EXPECT_NE(window->panel(name), nullptr) << name;
  // The program's sessions draw their visuals from the real cache, and the
  // window shows the timeline itself.
  EXPECT_NE(dynamic_cast<MediaVisualCacheService*>(&trip->editorViewModel().mediaVisualCache()), nullptr);
  // Its library is indexed for search by the program's coordinator, the
  // one the media tab and search_media ask.
  EXPECT_NE(VisualSearchCoordinator::of(trip->editorViewModel()), nullptr);
  EXPECT_NE(dynamic_cast<TimelineContainerView*>(window->panel("Timeline")), nullptr);

  // A second project of the same name is refused, and says why.
  home().showHome();
  EXPECT_EQ(createFromHome("Trip"), nullptr);
  EXPECT_EQ(errors.value(0), QString::fromUtf8("Проєкт «Trip» у цій теці вже є. Виберіть іншу назву."));

  errors.clear();
  auto reopened = testing::finished(AppState::shared().openProjectAsync(QUrl::fromLocalFile(packagePath("Trip")), true, {}));
  ASSERT_TRUE(reopened);
  ASSERT_EQ(*reopened, trip);
  window->close();
  ASSERT_TRUE(QTest::qWaitFor([] { return home().isVisible(); }));
  EXPECT_EQ(AppState::shared().activeProject(), nullptr);
  EXPECT_TRUE(AppState::shared().openProjects().empty());
  QStringList names;
  for (ProjectCard* card : home().view()->grid()->cards()) names << card->projectName();
  EXPECT_EQ(names.value(0), "Trip");  // last opened first
}

TEST_F(ShellFlow, TheNewProjectPanelStartsInTheProjectsFolderAndComesBackAfterATakenName) {
  AppState::shared().setPrompts(ProjectPanels::defaultPrompts());
  QDir().mkpath(packagePath("Taken"));
  AlertDismisser alerts;
  AppState::shared().createProjectInteractively();
  QFileDialog* panel = shownSavePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), "New Project");
  EXPECT_EQ(panel->directory().absolutePath(), QFileInfo(packagePath("x")).absolutePath());
  EXPECT_EQ(typedName(panel), "Untitled Project");
  confirm(panel, "Taken");

  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.texts.isEmpty(); }));
  EXPECT_EQ(alerts.texts, QStringList{"Проєкт «Taken» у цій теці вже є. Виберіть іншу назву."});
  panel = shownSavePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(typedName(panel), "Taken");
  EXPECT_EQ(panel->directory().absolutePath(), QFileInfo(packagePath("x")).absolutePath());
  confirm(panel, "Holiday");
  ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo(packagePath("Holiday") + "/project.json").isFile(); }));
  QTest::qWait(20);
  ASSERT_NE(AppState::shared().activeProject(), nullptr);
  EXPECT_EQ(AppState::shared().activeProject()->displayName(), "Holiday");
}

TEST_F(ShellFlow, SaveAsStartsBesideThePackageAndRefusesAnotherProjectsName) {
  VideoProject* project = createFromHome("Original");
  ASSERT_NE(project, nullptr);
  EditorWindow* window = editorWindowOf(project);
  ASSERT_NE(window, nullptr);
  AlertDismisser alerts;
  window->mainMenu()->action(MenuCommand::saveDocumentAs)->trigger();
  QFileDialog* panel = shownSavePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->directory().absolutePath(), QFileInfo(packagePath("Original")).absolutePath());
  EXPECT_EQ(typedName(panel), "Original");
  confirm(panel, "Copy");
  ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo(packagePath("Copy") + "/project.json").isFile(); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return project->displayName() == "Copy"; }));
  EXPECT_TRUE(QFileInfo(packagePath("Original") + "/project.json").isFile());

  // Over another project: explained, and the panel comes back.
  window->mainMenu()->action(MenuCommand::saveDocumentAs)->trigger();
  panel = shownSavePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(typedName(panel), "Copy");
  confirm(panel, "Original");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.texts.isEmpty(); }));
  EXPECT_EQ(alerts.texts, QStringList{"Проєкт «Original» у цій теці вже є. Виберіть іншу назву."});
  panel = shownSavePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(typedName(panel), "Original");
  panel->reject();
  EXPECT_EQ(project->displayName(), "Copy");
}

TEST_F(ShellFlow, ASaveTheFileRefusesIsShownAndTheEditsStay) {
  VideoProject* project = createFromHome("Shared");
  ASSERT_NE(project, nullptr);
  EditorWindow* window = editorWindowOf(project);
  ASSERT_NE(window, nullptr);
  EditorViewModel& session = project->editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Mine");
  ASSERT_TRUE(QTest::qWaitFor([&] { return project->isDocumentEdited(); }));
  const QString file = packagePath("Shared") + "/project.json";
  QFile other(file);
  ASSERT_TRUE(other.open(QIODevice::Append));
  other.write("\n");  // another program's change
  other.close();
  const QByteArray theirs = [&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }();

  AlertDismisser alerts;
  window->mainMenu()->action(MenuCommand::saveDocument)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.texts.isEmpty(); }));
  EXPECT_EQ(alerts.texts, QStringList{"Не вдалося зберегти документ «Shared»: файл змінила інша програма."});
  EXPECT_TRUE(project->isDocumentEdited());
  EXPECT_EQ(session.activeTimeline().name, "Mine");
  QFile after(file);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), theirs) << "nothing written over the other program's file";
}

// Edit refusals in the program's sessions sound the desktop's bell, not the
// session's silent default.
TEST_F(ShellFlow, ProjectSessionsBeepThroughTheApplication) {
  const auto& services = VideoProject::environment().sessionServices;
  ASSERT_TRUE(services);
  EXPECT_NE(dynamic_cast<ApplicationBeep*>(services().beep.get()), nullptr);
  EXPECT_NE(dynamic_cast<SharedAccountState*>(services().account.get()), nullptr)
      << "AI edits follow the signed-in account";
  EXPECT_NE(dynamic_cast<ReelsPipelineController*>(services().reelsController.get()), nullptr)
      << "the reels tab drives the real pipeline";
}

// The program's sessions take the road the agent settings choose: with an
// endpoint and a key of the user's own, a prompt goes there, signed out.
TEST_F(ShellFlow, AProjectsAgentTalksToTheEndpointTheSettingsName) {
  testsupport::BackendStub endpoint;
  QByteArray sse;
  for (const char* data : {R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":1}}})",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Привіт"}})",
                           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})",
                           R"({"type":"message_stop"})"})
    sse += QByteArray("data: ") + data + "\n\n";
  testsupport::StubReply reply{200, sse};
  reply.contentType = "text/event-stream";
  endpoint.on("POST", "/v1/messages", reply);
  agent::AgentProvider& provider = agent::AgentProvider::shared();
  provider.setKind(agent::AgentProviderKind::messagesAPI);
  ASSERT_TRUE(provider.setBaseURL(endpoint.baseURL()));
  (void)QCoro::waitFor(provider.setAPIKey("sk-ant-program-key"));
  ASSERT_FALSE(AccountService::shared().isSignedIn());

  VideoProject* project = createFromHome("Own endpoint");
  ASSERT_NE(project, nullptr) << errors.join("\n").toStdString();
  auto* service = dynamic_cast<agent::AgentService*>(&project->editorViewModel().agentService());
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->canRun());
  service->send("Привіт");
  ASSERT_TRUE(endpoint.waitForRequests(1, 10000));
  EXPECT_EQ(endpoint.requests()[0].headers.value("x-api-key"), "sk-ant-program-key");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service->isStreaming(); }, 10000));
  EXPECT_EQ(service->messages().back().blocks.at(0).text, "Привіт");
  EXPECT_FALSE(service->streamError());

  (void)QCoro::waitFor(provider.setAPIKey(""));
  provider.setKind(agent::AgentProviderKind::tremvaloAccount);
}

TEST_F(ShellFlow, TheEditorWindowsMenusFollowItsSession) {
  VideoProject* project = createFromHome("Menus");
  ASSERT_NE(project, nullptr);
  EditorWindow* window = editorWindowOf(project);
  ASSERT_NE(window, nullptr);
  MainMenu& menu = *window->mainMenu();
  EditorViewModel& session = project->editorViewModel();
  menu.refresh();
  EXPECT_TRUE(menu.action(MenuCommand::importMedia)->isEnabled());
  EXPECT_TRUE(menu.action(MenuCommand::saveDocument)->isEnabled());
  EXPECT_FALSE(menu.action(MenuCommand::selectForwardOnTrack)->isEnabled());
  EXPECT_FALSE(menu.action(MenuCommand::undo)->isEnabled());
  const bool wasVisible = session.mediaPanelVisible();
  EXPECT_EQ(menu.action(MenuCommand::toggleMediaPanel)->isChecked(), wasVisible);
  menu.action(MenuCommand::toggleMediaPanel)->trigger();
  EXPECT_EQ(session.mediaPanelVisible(), !wasVisible);
  // The split layout collapses or expands the card on a later turn, animated.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->panel("Media")->isVisibleTo(window) == !wasVisible; }));
  EXPECT_EQ(menu.action(MenuCommand::toggleMediaPanel)->isChecked(), !wasVisible);
  menu.action(MenuCommand::toggleMediaPanel)->trigger();  // leave the preference as it was

  menu.action(MenuCommand::setLayoutVertical)->trigger();
  EXPECT_TRUE(menu.action(MenuCommand::setLayoutVertical)->isChecked());
  EXPECT_FALSE(menu.action(MenuCommand::setLayoutDefault)->isChecked());
  menu.action(MenuCommand::setLayoutDefault)->trigger();

  home().mainMenu()->refresh();
  EXPECT_FALSE(home().mainMenu()->action(MenuCommand::importMedia)->isEnabled());
}

TEST_F(ShellFlow, ShiftBackspaceRipplesTheSelectedClipAway) {
  VideoProject* project = createFromHome("Ripple");
  ASSERT_NE(project, nullptr);
  EditorWindow* window = editorWindowOf(project);
  ASSERT_NE(window, nullptr);
  EditorViewModel& session = project->editorViewModel();
  Track track;
  track.type = ClipType::video;
  for (auto [id, start] : {std::pair{"first", 0}, std::pair{"gone", 30}, std::pair{"last", 60}}) {
    Clip c;
    c.id = id;
    c.startFrame = start;
    c.durationFrames = 30;
    track.clips.push_back(c);
  }
  session.mutateActiveTimeline([&](Timeline& t) { t.tracks = {track}; });
  session.setSelectedClipIds({"gone"});
  window->activateWindow();
  (void)QTest::qWaitForWindowActive(window);
  QTest::keyClick(window, Qt::Key_Backspace, Qt::ShiftModifier);
  QTest::qWait(20);
  EXPECT_FALSE(session.findClip("gone"));
  ASSERT_TRUE(session.clipFor("last"));
  EXPECT_EQ(session.clipFor("last")->startFrame, 30);
  EXPECT_EQ(project->undoManager()->undoActionName(), QStringLiteral("Ripple Delete"));
}

TEST_F(ShellFlow, TheSettingsSheetKeepsOrAdaptsThenRunsTheDeferredWorkOnce) {
  VideoProject* project = createFromHome("Settings");
  ASSERT_NE(project, nullptr);
  EditorWindow* window = editorWindowOf(project);
  EditorViewModel& session = project->editorViewModel();
  const Timeline before = session.timeline();
  int deferred = 0;
  auto prompt = [&](int64_t fps, int64_t width, int64_t height) -> ProjectSettingsMismatchView* {
    session.setPendingSettingsContinuation([&deferred] { ++deferred; });
    session.setPendingSettingsMismatch(EditorViewModel::SettingsMismatch{uuid::make(), fps, width, height});
    for (auto* sheet : window->findChildren<ProjectSettingsMismatchView*>())
      if (sheet->mismatch().id == session.pendingSettingsMismatch()->id) return sheet;
    return nullptr;
  };

  ProjectSettingsMismatchView* sheet = prompt(before.fps, 3840, 2160);
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->frameRateDiffers());
  EXPECT_TRUE(sheet->canvasDiffers());
  sheet->keepCurrent();
  EXPECT_EQ(deferred, 1);
  EXPECT_FALSE(session.pendingSettingsMismatch());
  EXPECT_EQ(session.timeline(), before);

  sheet = prompt(25, 3840, 2160);
  ASSERT_NE(sheet, nullptr);
  sheet->adaptToClip();
  EXPECT_EQ(deferred, 2);
  EXPECT_FALSE(session.pendingSettingsMismatch());
  EXPECT_EQ(session.timeline().fps, 25);
  EXPECT_EQ(session.timeline().width, 3840);
  EXPECT_EQ(session.timeline().height, 2160);
}

}  // namespace
}  // namespace tremvalo
