/*
 * Drives AppState through a ShellFixture and checks project names, creation, opening, closing,
 * start-up cleanup, notification targets and the MCP service. Project tests usually create a
 * package, wait for an asynchronous result with testing::finished, then compare the active
 * project, the open list, home visibility and the files on disk. Registry, user defaults, project
 * environment and service factory are reached through static accessors, so a test that changes
 * them acts on state outside its own fixture. Cleanup and reopening depend on order: the registry
 * must have loaded, and a project must be closed before a true second open can be tried.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/project/ProjectRegistry.h"
#include "views/app/ShellTestSupport.h"

namespace tremvalo {
namespace {

using testing::ShellFixture;

TEST(ProjectNames, AreTrimmedDefaultedAndRefusedWithThePartsText) {
  struct Case {
    const char* given;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"   ", "Untitled Project"},  {" Trip \n", "Trip"}, {"...", "..."},     {"my.project", "my.project"},
      {"a/b", nullptr},           {"a\\b", nullptr},    {".", nullptr},       {"..", nullptr},
  };
  // The first check pins accepted against refused; the second reads the result only when both
  // sides hold a name, so a wrong refusal is reported as a failure instead of dereferencing an
  // empty result.
  for (const Case& c : cases) {
    auto result = AppState::validatedProjectName(QString::fromUtf8(c.given));
    EXPECT_EQ(result.hasValue(), c.name != nullptr) << c.given;
    if (c.name && result) EXPECT_EQ(result->toStdString(), c.name);
  }
  // The message quotes the trimmed name: " a/b " is reported as “a/b”, without the outer spaces.
  EXPECT_EQ(AppState::validatedProjectName(" a/b ").error().description(),
            "\u201Ca/b\u201D isn't a valid project name. Use a plain name without slashes or path components.");
}

TEST(ProjectLifecycle, CreatingTripMakesThePackageAndOpensItsWindow) {
  ShellFixture shell;
  shell.home.showHome();
  VideoProject* trip = shell.create("Trip");
  ASSERT_NE(trip, nullptr);
  const QString package = ShellFixture::packagePath("Trip");
  EXPECT_TRUE(QFileInfo(package + "/project.json").isFile());
  EXPECT_EQ(shell.state->activeProject(), trip);
  EXPECT_FALSE(shell.home.visible);
  EXPECT_TRUE(shell.windowShown(*trip));
  EXPECT_EQ(qobject_cast<QWidget*>(shell.state->windows(*trip).front())->windowTitle(), "Trip");
  // The registry is keyed by the package's file URL, built from the encoded native path. Both
  // sides are optional, so two missing ids would also compare equal; the has_value check below
  // rules that out.
  EXPECT_EQ(ProjectRegistry::shared().id(fileurl::fromPath(QFile::encodeName(package).toStdString())),
            trip->editorViewModel().projectId());
  EXPECT_TRUE(trip->editorViewModel().projectId().has_value());
}

// A bare folder with no project file is enough to make a name taken. The name is passed with
// spaces around it, so the clash must be found after trimming, and the refusal must leave neither
// an active project nor an entry in the open list.
TEST(ProjectLifecycle, AnExistingPackageNameIsRefusedAndLeftAlone) {
  ShellFixture shell;
  const QString package = ShellFixture::packagePath("Taken");
  QDir().mkpath(package);
  QFile marker(package + "/keep.txt");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write("mine");
  marker.close();
  auto result = testing::finished(shell.state->createProject(" Taken "));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(),
            "Проєкт «Taken» у цій теці вже є. Виберіть іншу назву.");
  EXPECT_TRUE(QFileInfo(package + "/keep.txt").isFile());
  EXPECT_EQ(shell.state->activeProject(), nullptr);
  EXPECT_TRUE(shell.state->openProjects().empty());
}

// Cleanup must tell an abandoned creation from anything a user could miss. A package holding just
// the lock and a staged part goes, listed or not; an empty folder, a folder with a foreign file
// and a saved project stay, and the listed ones keep their ids.
TEST(ProjectLifecycle, AtStartOnlyWhatACutOffCreationLeftIsClearedAndItsNameFreed) {
  // Each listed, as a creation lists its package before the first save.
  ShellFixture shell;
  // Builds a package folder with empty files and returns its URL, the key for later registry
  // lookups. Passing false for listing leaves the folder on disk but unregistered.
  const auto listed = [](const QString& name, std::initializer_list<const char*> files, bool listing = true) {
    const QString package = ShellFixture::packagePath(name);
    QDir().mkpath(package);
    for (const char* file : files) {
      QFile part(package + '/' + file);
      // Opening for writing is what creates the empty file. EXPECT is used because gtest's ASSERT
      // macros return without a value, which a lambda returning a string can't do.
      EXPECT_TRUE(part.open(QIODevice::WriteOnly));
    }
    const std::string url = fileurl::fromPath(QFile::encodeName(package).toStdString());
    if (listing) ProjectRegistry::shared().registerProject(url);
    return url;
  };
  // What a kill before the first save committed leaves: the package's lock
  // and a staged part, no project file.
  const std::string cutOff = listed("Cut Off", {".tremvalo.lock", ".tremvalo-save-project.json-1"});
  // A folder the user made, and one holding the user's file beside a lock.
  const std::string empty = listed("Mine", {});
  // The lock alone must not condemn a folder: notes.txt beside it is enough to keep the package.
  const std::string withFile = listed("Notes", {".tremvalo.lock", "notes.txt"});
  // The same, killed before the listing reached the registry's file.
  listed("Unlisted Cut Off", {".tremvalo.lock", ".tremvalo-save-project.json-1"}, false);
  listed("Unlisted Notes", {".tremvalo.lock", "notes.txt"}, false);
  // A finished project, closed again so that cleanup meets a saved package with no open document
  // behind it.
  VideoProject* real = shell.create("Real");
  ASSERT_NE(real, nullptr);
  ASSERT_TRUE(testing::finished(shell.state->closeProject(real)));
  ShellFixture::settle();
  const std::string realUrl = fileurl::fromPath(QFile::encodeName(ShellFixture::packagePath("Real")).toStdString());

  // Cleanup is judged against the registry's contents, so loading has to end first. qWaitFor keeps
  // processing events meanwhile, and the assertion ends the test on a timeout.
  ASSERT_TRUE(QTest::qWaitFor([] { return !ProjectRegistry::shared().isLoading(); }));
  shell.state->clearUnfinishedProjects();
  EXPECT_FALSE(QFileInfo::exists(ShellFixture::packagePath("Cut Off")));
  EXPECT_EQ(ProjectRegistry::shared().id(cutOff), std::nullopt);
  EXPECT_TRUE(QFileInfo(ShellFixture::packagePath("Real") + "/project.json").isFile());
  EXPECT_TRUE(QFileInfo(ShellFixture::packagePath("Notes") + "/notes.txt").isFile());
  EXPECT_TRUE(QFileInfo(ShellFixture::packagePath("Mine")).isDir());
  // This package was never registered, so cleanup has to look at the folders on disk as well as
  // the registry's list.
  EXPECT_FALSE(QFileInfo::exists(ShellFixture::packagePath("Unlisted Cut Off")));
  EXPECT_TRUE(QFileInfo(ShellFixture::packagePath("Unlisted Notes") + "/notes.txt").isFile());
  for (const std::string& url : {realUrl, empty, withFile}) EXPECT_TRUE(ProjectRegistry::shared().id(url)) << url;
  // Surviving folders still block their names, even the empty one, and the error kind is checked
  // so that a refusal for another reason doesn't pass.
  for (const char* taken : {"Real", "Mine", "Notes"}) {
    auto refused = testing::finished(shell.state->createProject(taken));
    ASSERT_FALSE(refused) << taken;
    EXPECT_EQ(refused.error().kind, ProjectError::Kind::nameTaken) << taken;
  }
  // A refused creation must not leave a lock or staged part in the folder it was refused for.
  EXPECT_TRUE(QDir(ShellFixture::packagePath("Mine")).isEmpty());

  // No cleanup runs between this leftover and the creation, so createProject itself has to accept
  // a folder holding just a lock. Compare "Mine", which is empty and refused.
  listed("Again", {".tremvalo.lock"});
  VideoProject* again = shell.create("Again");
  ASSERT_NE(again, nullptr) << "the name is not blocked";
  EXPECT_TRUE(QFileInfo(ShellFixture::packagePath("Again") + "/project.json").isFile());
  EXPECT_EQ(ProjectRegistry::shared().id(fileurl::fromPath(QFile::encodeName(ShellFixture::packagePath("Again")).toStdString())),
            again->editorViewModel().projectId());
}

// Building the window takes a while; a kill during it must leave a
// package the next start finds.
TEST(ProjectLifecycle, ANewProjectIsListedBeforeItsWindowIsBuilt) {
  ShellFixture shell;
  VideoProjectEnvironment environment = VideoProject::environment();
  // Three states matter: empty means the window builder never ran, false means it ran before the
  // listing. The final comparison with true fails for both.
  std::optional<bool> listedAtWindow;
  const std::string url = fileurl::fromPath(QFile::encodeName(ShellFixture::packagePath("Early")).toStdString());
  // The init capture copies the previous builder before the assignment replaces it, so the wrapper
  // calls the real builder and not itself.
  environment.buildWindow = [&, build = environment.buildWindow](VideoProject& project) {
    listedAtWindow = ProjectRegistry::shared().id(url).has_value();
    build(project);
  };
  VideoProject::setEnvironment(std::move(environment));
  ASSERT_NE(shell.create("Early"), nullptr);
  EXPECT_EQ(listedAtWindow, true);
}

// Going home clears the active project and hides its window but keeps the document in the open
// list. Opening the same package later must return the same pointer, not load a second document
// over the same files.
TEST(ProjectLifecycle, HomeKeepsTheProjectOpenAndOpeningAgainShowsTheSameDocument) {
  ShellFixture shell;
  VideoProject* kept = shell.create("Kept");
  ASSERT_NE(kept, nullptr);
  shell.state->showHome();
  EXPECT_TRUE(shell.home.visible);
  EXPECT_EQ(shell.state->activeProject(), nullptr);
  EXPECT_FALSE(shell.windowShown(*kept));
  ASSERT_EQ(shell.state->openProjects().size(), 1u);

  auto reopened = testing::finished(shell.state->openProjectAsync(QUrl::fromLocalFile(ShellFixture::packagePath("Kept")),
                                                               true, {}));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, kept);
  EXPECT_EQ(shell.state->activeProject(), kept);
  EXPECT_TRUE(shell.windowShown(*kept));
  EXPECT_FALSE(shell.home.visible);
}

TEST(ProjectLifecycle, TwoOpensOfOnePackageEndWithOneDocument) {
  ShellFixture shell;
  VideoProject* made = shell.create("Twice");
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(testing::finished(shell.state->closeProject(made)));
  ShellFixture::settle();
  ASSERT_TRUE(shell.state->openProjects().empty());

  const QUrl url = QUrl::fromLocalFile(ShellFixture::packagePath("Twice"));
  // Both opens are started before either is waited for, and the project was closed beforehand, so
  // neither call can simply find a document that was already open.
  auto first = shell.state->openProjectAsync(url, true, {});
  auto second = shell.state->openProjectAsync(url, true, {});
  auto a = testing::finished(std::move(first));
  auto b = testing::finished(std::move(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(shell.state->openProjects().size(), 1u);
}

TEST(ProjectLifecycle, ClosingTheActiveProjectActivatesTheNextOrShowsHome) {
  ShellFixture shell;
  VideoProject* first = shell.create("First");
  VideoProject* second = shell.create("Second");
  ASSERT_TRUE(first && second);
  shell.state->showHome();  // Second goes back to Home, still open
  // Makes First active while Second stays open in the background, which gives the close below a
  // project to fall back to.
  auto reopened = testing::finished(shell.state->openProjectAsync(QUrl::fromLocalFile(ShellFixture::packagePath("First")),
                                                               true, {}));
  ASSERT_TRUE(reopened);
  ASSERT_EQ(shell.state->activeProject(), first);

  ASSERT_TRUE(testing::finished(shell.state->closeProject(first)));
  EXPECT_EQ(shell.state->activeProject(), second);
  EXPECT_TRUE(shell.windowShown(*second));
  EXPECT_FALSE(shell.home.visible);

  ASSERT_TRUE(testing::finished(shell.state->closeProject(second)));
  ShellFixture::settle();
  EXPECT_EQ(shell.state->activeProject(), nullptr);
  EXPECT_TRUE(shell.home.visible);
  EXPECT_TRUE(shell.state->openProjects().empty());
}

TEST(ProjectLifecycle, NotificationClicksFindTheirProject) {
  ShellFixture shell;
  VideoProject* a = shell.create("NoteA");
  VideoProject* b = shell.create("NoteB");
  ASSERT_TRUE(a && b);
  // The trailing "/./" makes the URL differ as text from the package path, so a plain string
  // comparison would miss the project.
  const QUrl urlA = QUrl::fromLocalFile(ShellFixture::packagePath("NoteA") + "/./");
  EXPECT_EQ(shell.state->notificationTargetProject(std::nullopt, urlA), a);
  // A URL that matches decides the project, whatever the asset id. With no URL, an unknown asset
  // finds nothing, while giving neither falls back to the active project, here b as the last one
  // created.
  EXPECT_EQ(shell.state->notificationTargetProject("ASSET", urlA), a);
  EXPECT_EQ(shell.state->notificationTargetProject(std::nullopt, QUrl::fromLocalFile("/nowhere.tremvalo")), nullptr);
  EXPECT_EQ(shell.state->notificationTargetProject(std::nullopt, std::nullopt), b);
  EXPECT_EQ(shell.state->notificationTargetProject("NO-SUCH-ASSET", std::nullopt), nullptr);

  shell.state->revealGeneratedAssetFromNotification(std::nullopt, urlA);
  EXPECT_EQ(shell.state->activeProject(), a);
  shell.state->showHome();
  // Lowers the flag by hand so that the check below can pass only if the reveal call shows home
  // again.
  shell.home.visible = false;
  shell.state->revealGeneratedAssetFromNotification(std::nullopt, QUrl::fromLocalFile("/nowhere.tremvalo"));
  EXPECT_TRUE(shell.home.visible);  // nothing found and nothing active
}

// A stored false keeps the service from being made, while a missing key counts as switched on.
// Once a service runs, another start call leaves it alone, so the factory is used once.
TEST(ProjectLifecycle, TheMCPServiceStartsOnceAndHonoursItsSwitch) {
  ShellFixture shell;
  int made = 0;
  MCPService::setFactory([&made](MCPService::EditorProvider provider) {
    ++made;
    return std::make_unique<MCPService>(std::move(provider));
  });
  const QString key = QString::fromLatin1(MCPService::kEnabledKey);
  UserDefaults::standard().setBool(key, false);
  shell.state->startMCPService();
  EXPECT_EQ(shell.state->mcpService(), nullptr);
  UserDefaults::standard().removeObject(key);
  shell.state->startMCPService();
  shell.state->startMCPService();
  EXPECT_EQ(made, 1);
  ASSERT_NE(shell.state->mcpService(), nullptr);
  // The provider is asked at call time: null while no project is active, then the new project's
  // editor without restarting the service.
  EXPECT_EQ(shell.state->mcpService()->editorProvider()(), nullptr);
  VideoProject* active = shell.create("Served");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(shell.state->mcpService()->editorProvider()(), &active->editorViewModel());
  // The factory holds a reference to the local counter, so it is removed before that counter goes
  // out of scope.
  MCPService::setFactory({});
}

TEST(ProjectLifecycle, SwitchingTheMCPServiceOnAgainRetriesAfterAFailedStart) {
  ShellFixture shell;
  // A service whose start finds every port taken.
  struct Failing : MCPService {
    using MCPService::MCPService;
    // Reporting failure permanently makes the second start call replace the service, where a
    // working one would be kept.
    bool hasFailed() const override { return true; }
  };
  int made = 0;
  MCPService::setFactory([&made](MCPService::EditorProvider provider) -> std::unique_ptr<MCPService> {
    ++made;
    return std::make_unique<Failing>(std::move(provider));
  });
  int changes = 0;
  QObject::connect(shell.state.get(), &AppState::mcpServiceChanged, [&changes] { ++changes; });
  shell.state->startMCPService();
  shell.state->startMCPService();
  // The first start signals one change and the second signals two, for dropping the failed service
  // and making its successor: 1 + 2 = 3.
  EXPECT_EQ(made, 2);
  ASSERT_NE(shell.state->mcpService(), nullptr);
  EXPECT_EQ(changes, 3) << "made, dropped, made again";
  MCPService::setFactory({});
}

}  // namespace
}  // namespace tremvalo
