// Opening projects from outside the program (its command line, a second
// start) and the new-project save panel's round trip after a refusal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "FakeTools.h"
#include "ShellTestSupport.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/notify/FileManager.h"
#include "engine/account/AccountService.h"
#include "views/app/AppDelegate.h"

namespace tremvalo {
namespace {

using testing::ShellFixture;

// A project made and closed again, so that only its package is left.
QString closedPackage(ShellFixture& shell, const QString& name) {
  VideoProject* made = shell.create(name);
  EXPECT_NE(made, nullptr);
  if (made) EXPECT_TRUE(testing::finished(shell.state->closeProject(made)));
  ShellFixture::settle();
  return ShellFixture::packagePath(name);
}

QStringList openNames(const ShellFixture& shell) {
  QStringList names;
  for (VideoProject* project : shell.state->openProjects()) names << project->displayName();
  return names;
}

TEST(ProjectOpening, GivenPathsOpenAsProjectsAndOtherURLsAreIgnored) {
  ShellFixture shell;
  const QString folder = closedPackage(shell, "Folder");
  const QString inner = closedPackage(shell, "Inner");
  QStringList errors;
  shell.state->setPrompts({{}, {}, [&errors](const QString& message) { errors << message; }});
  AppDelegate delegate(*shell.state, shell.home, AccountService::shared());

  delegate.openURLs({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(inner + "/project.json"),
                     QUrl("https://example.org/x.tremvalo"), QUrl("tremvalo://callback?gtoken=T")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.state->openProjects().size() == 2; }, 10000));
  ShellFixture::settle();
  // Both open at once and either may finish reading first.
  QStringList names = openNames(shell);
  names.sort();
  EXPECT_EQ(names, (QStringList{"Folder", "Inner"}));
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Opened the way Home's cards open them: they are recent projects now.
  EXPECT_TRUE(ProjectRegistry::shared().id(fileurl::fromPath(QFile::encodeName(folder).toStdString())));

  // A path that holds no project says why instead of showing nothing.
  delegate.openURLs({QUrl::fromLocalFile(QDir::tempPath() + "/no-such-project.tremvalo")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 10000));
  EXPECT_EQ(shell.state->openProjects().size(), 2u);
}

// A package whose name is not UTF-8 opens from the file URL another
// program hands over, its escapes holding the name's bytes, and from the
// program's own URL of the project.json inside it.
TEST(ProjectOpening, APackageNameThatIsNotUtf8OpensFromItsURL) {
  ShellFixture shell;
  const std::string bytes = "Caf\xe9 \xff";
  VideoProject* made = shell.create(filename::qtText(bytes));
  ASSERT_NE(made, nullptr);
  const std::string package = filename::localPath(*made->fileURL());
  ASSERT_TRUE(testing::finished(shell.state->closeProject(made)));
  ShellFixture::settle();
  QStringList errors;
  shell.state->setPrompts({{}, {}, [&errors](const QString& message) { errors << message; }});
  AppDelegate delegate(*shell.state, shell.home, AccountService::shared());
  const QUrl outside = QUrl::fromEncoded(QByteArray::fromStdString(filename::encodedFileUrl(package)));
  for (const QUrl& url : {outside, filename::fileUrl(package + "/project.json")}) {
    SCOPED_TRACE(url.toString().toStdString());
    delegate.openURLs({url});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.state->openProjects().size() == 1; }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(filename::localPath(*shell.state->openProjects().front()->fileURL()), package);
    EXPECT_EQ(shell.state->openProjects().front()->displayName(), filename::qtText(bytes));
    ASSERT_TRUE(testing::finished(shell.state->closeProject(shell.state->openProjects().front())));
    ShellFixture::settle();
  }
  ProjectRegistry::shared().remove(fileurl::fromPath(package));
  std::filesystem::remove_all(package);
}

TEST(ProjectOpening, ABareSecondStartBringsTheActiveProjectOrHomeForward) {
  ShellFixture shell;
  AppDelegate delegate(*shell.state, shell.home, AccountService::shared());
  // Nothing open: Home comes forward even though another window shows.
  QWidget other;
  other.show();
  const int shows = shell.home.shows;
  delegate.anotherStartHandedOver({}, true);
  EXPECT_EQ(shell.home.shows, shows + 1);

  VideoProject* active = shell.create("Front");
  ASSERT_NE(active, nullptr);
  auto* window = qobject_cast<QWidget*>(shell.state->windows(*active).front());
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  delegate.anotherStartHandedOver({}, true);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(shell.state->activeProject(), active);
  EXPECT_FALSE(shell.home.visible);

  // A second start's path is opened like one given at start.
  const QString later = closedPackage(shell, "Later");
  delegate.anotherStartHandedOver({QUrl::fromLocalFile(later)}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return openNames(shell).contains("Later"); }, 10000));
  EXPECT_EQ(shell.state->activeProject()->displayName(), "Later");
}

TEST(ProjectOpening, TheNewProjectPanelComesBackWithTheTypedNameAfterARefusal) {
  ShellFixture shell;
  QTemporaryDir elsewhere;
  QDir().mkpath(elsewhere.filePath("Taken.tremvalo"));
  struct Asked {
    QString folder, name;
    bool operator==(const Asked&) const = default;
  };
  std::vector<Asked> asked;
  // What the user confirms each time the panel shows.
  QStringList answers{elsewhere.filePath("Taken"), elsewhere.filePath("a\\b"), elsewhere.filePath("Fresh.tremvalo")};
  QStringList errors;
  shell.state->setPrompts(
      {[&](const QString& folder, const QString& name, std::function<void(QUrl)> chosen) {
         asked.push_back({folder, name});
         if (!answers.isEmpty()) chosen(QUrl::fromLocalFile(answers.takeFirst()));
       },
       {}, [&errors](const QString& message) { errors << message; }});

  shell.state->createProjectInteractively();
  const std::string fresh = fileurl::fromPath(QFile::encodeName(elsewhere.filePath("Fresh.tremvalo")).toStdString());
  // Written, then opened and registered.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return QFileInfo(elsewhere.filePath("Fresh.tremvalo/project.json")).isFile() && shell.state->activeProject() &&
               ProjectRegistry::shared().id(fresh);
      },
      60000));
  ShellFixture::settle();
  const QString dir = elsewhere.path();
  EXPECT_EQ(asked, (std::vector<Asked>{{ShellFixture::projectsFolder(), "Untitled Project"}, {dir, "Taken"}, {dir, "a\\b"}}));
  EXPECT_EQ(errors, (QStringList{"Проєкт «Taken» у цій теці вже є. Виберіть іншу назву.",
                                 "\u201Ca\\b\u201D isn't a valid project name. Use a plain name without slashes or path "
                                 "components."}));
  ASSERT_NE(shell.state->activeProject(), nullptr);
  EXPECT_EQ(shell.state->activeProject()->displayName(), "Fresh");
  EXPECT_TRUE(QDir(elsewhere.filePath("Taken.tremvalo")).isEmpty());
  EXPECT_TRUE(ProjectRegistry::shared().id(fresh));
}

TEST(FileManagerReveal, WithNoFileManagerAnsweringTheUserIsTold) {
  // No session bus in these tests, so the folder goes to xdg-open.
  const struct {
    const char* xdgOpen;  // nullptr: not installed
    bool told;
  } cases[] = {{"exit 0", false}, {"exit 3", true}, {"exit 4", true}, {nullptr, true}};
  QTemporaryDir projects;
  const QString item = projects.filePath("Trip.tremvalo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdgOpen ? c.xdgOpen : "none");
    testing::FakeTools tools;
    if (c.xdgOpen)
      tools.add("xdg-open", c.xdgOpen);
    else
      tools.hideOthers();
    QStringList told;
    FileManager::setFailureNotice([&told](const QString& path) { told << path; });
    FileManager::reveal(item);
    // The tool has run (or was not there) before the answer is looked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.told ? !told.isEmpty() : !tools.calls("xdg-open").isEmpty(); }, 60000));
    QTest::qWait(300);
    EXPECT_EQ(told, c.told ? QStringList{item} : QStringList{});
    if (c.xdgOpen) EXPECT_EQ(tools.calls("xdg-open"), QStringList{projects.path() + "/"});
  }
  FileManager::setFailureNotice({});
}

// xdg-open is handed only an existing folder, the one that holds the item:
// given a file it would run that file's handler.
TEST(FileManagerReveal, XdgOpenGetsOnlyTheFolderAroundTheItem) {
  QTemporaryDir dir;
  const QString root = dir.path();
  ASSERT_TRUE(QDir(root).mkpath("docs/sub"));
  QFile notes(root + "/docs/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  const struct {
    const char* item;
    const char* opened;  // nullptr: nothing opened, the user told
  } cases[] = {
      {"/docs/notes.txt", "/docs/"},
      {"/docs/sub", "/docs/"},
      {"/docs/sub/", "/docs/"},
      {"/docs/notes.txt/inner", nullptr},
      {"/docs/gone/x.mp4", nullptr},
  };
  QStringList told;
  FileManager::setFailureNotice([&told](const QString& path) { told << path; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    testing::FakeTools tools;
    tools.add("xdg-open", "exit 0");
    told.clear();
    FileManager::reveal(root + c.item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() || !tools.calls("xdg-open").isEmpty(); }, 60000));
    QTest::qWait(100);
    EXPECT_EQ(tools.calls("xdg-open"), c.opened ? QStringList{root + c.opened} : QStringList{});
    EXPECT_EQ(told, c.opened ? QStringList{} : QStringList{root + c.item});
  }
  FileManager::setFailureNotice({});
}

}  // namespace
}  // namespace tremvalo
