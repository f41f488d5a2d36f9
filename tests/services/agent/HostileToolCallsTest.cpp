// Tool calls an agent might make after reading somebody else's text,
// through the executor on a real session with a package folder: exports
// never replace what is there, a folder import brings in no notes, URL
// imports never reach this machine or the local network, a package's links
// and a linked media folder neither bring in nor receive the user's files,
// and exporting a package full of links copies none of them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "ExecutorFixture.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ExportConsent.h"
#include "services/agent/tools/MediaImportTool.h"
#include "services/agent/tools/MediaInspectTool.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/document/PackageLock.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"
#include "support/TestFiles.h"

namespace tremvalo::test {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::treeOf;
using testsupport::writeFile;

class HostileToolCalls : public ExecutorTest {
 protected:
  HostileToolCalls() {
    fs::create_directories(package() / "media");
    writeFile(package() / "project.json", "{}");
    vm().setProjectURL(QUrl::fromLocalFile(QString::fromStdString(package().string())));
    vm().importMetadataSource = std::make_shared<FfmpegMediaMetadataSource>();
    qputenv("HOME", QByteArray::fromStdString(user().string()));
  }
  ~HostileToolCalls() override { qputenv("HOME", home_); }
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path package() const { return root() / "Open.tremvalo"; }
  // The home folder, and its videos folder where exports go without a question.
  fs::path user() const { return root() / "user"; }
  fs::path videos() const { return user() / "Videos"; }

  Json answer(const std::string& tool, Json args) {
    const ToolResult r = call(tool, std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    return Json::parse(r.firstText(), nullptr, false);
  }
  // The library's asset that an import's answer names.
  MediaAssetRef assetOf(const Json& answered) {
    for (const MediaAssetRef& a : vm().mediaAssets())
      if (a->id().rfind(answered.value("mediaRef", std::string("-")), 0) == 0) return a;
    return nullptr;
  }
  static bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
  }
  // Two 2 s movies with sound under media/, in the library and its record:
  // "stalled.mp4" (HELD), for a test to hold, and "fine.mp4" (FINE).
  bool stalledAndFineMedia() {
    MediaManifest manifest;
    std::vector<MediaAssetRef> assets;
    for (const auto& [id, name] : {std::pair{"HELD", "stalled.mp4"}, std::pair{"FINE", "fine.mp4"}}) {
      const fs::path file = package() / "media" / name;
      if (!run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=64x36:rate=25:duration=2", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2",
                          "-pix_fmt", "yuv420p", "-shortest", QString::fromStdString(file.string())}))
        return false;
      MediaManifestEntry e;
      e.id = id;
      e.name = name;
      e.type = ClipType::video;
      e.duration = 2;
      e.source = MediaSource::project(std::string("media/") + name);
      manifest.entries.push_back(e);
      assets.push_back(std::make_shared<MediaAsset>(e, filename::fileUrl(file.string())));
    }
    vm().setMediaManifest(manifest);
    vm().setMediaAssets(assets);
    return true;
  }
  // A package of the user's: a project and a media file in it.
  fs::path userPackage(const std::string& name) {
    const fs::path p = videos() / name;
    writeFile(p / "project.json", "{\"mine\":true}");
    writeFile(p / "media" / "take.mov", "my footage");
    return p;
  }

  QTemporaryDir dir_;
  const QByteArray home_ = qgetenv("HOME");
};

TEST_F(HostileToolCalls, ExportsNeverReplaceFilesOrPackages) {
  const fs::path other = userPackage("Other.tremvalo");
  const fs::path locked = userPackage("Locked.tremvalo");
  const fs::path elsewhere = userPackage("Elsewhere.tremvalo");
  writeFile(videos() / "cut.xml", "my xml");
  auto held = package::PackageLock::acquire(locked.string());
  ASSERT_TRUE(held);
  // Another program holds this one.
  QProcess holder;
  holder.start("flock", {QString::fromStdString((elsewhere / package::kLockFileName).string()), "sleep", "60"});
  ASSERT_TRUE(holder.waitForStarted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return package::PackageLock::isHeld(elsewhere.string()); }, 10000));
  const auto before = treeOf(videos());

  const Json replaced = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", other.string()}});
  EXPECT_EQ(replaced["path"], (videos() / "Other 2.tremvalo").string());
  EXPECT_NE(replaced.value("notice", "").find("already exists and was left as it is"), std::string::npos) << replaced;
  EXPECT_TRUE(fs::exists(videos() / "Other 2.tremvalo" / "project.json"));

  const Json xml = answer("export_project", {{"mode", "xml"}, {"outputPath", (videos() / "cut.xml").string()}, {"overwrite", true}});
  EXPECT_EQ(xml["path"], (videos() / "cut 2.xml").string());
  for (const fs::path& taken : {videos() / "cut.xml", other}) {
    const ToolResult refused =
        call("export_project", {{"mode", taken.extension() == ".xml" ? "xml" : "tremvalo"}, {"outputPath", taken.string()}, {"overwrite", false}});
    EXPECT_TRUE(refused.isError) << taken;
    EXPECT_EQ(refused.firstText(),
              "export_project: output file already exists — pass overwrite: true to replace it, or a different name");
  }

  for (const fs::path& busy : {locked, elsewhere}) {
    const ToolResult refused = call("export_project", {{"mode", "tremvalo"}, {"outputPath", busy.string()}});
    EXPECT_TRUE(refused.isError) << busy;
    EXPECT_EQ(refused.firstText(), "export_project: " + package::PackageLock::lockedError(busy.string()).description);
  }
  holder.kill();
  holder.waitForFinished();

  auto after = treeOf(videos());
  for (const char* made : {"Other 2.tremvalo", "cut 2.xml"})
    std::erase_if(after, [made](const auto& e) { return e.first.rfind(made, 0) == 0; });
  EXPECT_EQ(after, before) << "every file and package of the user's is as it was";
}

// Text the agent read asks for exports where a new file changes what
// runs or what logs in: the hidden folders of the home folder under any
// spelling, and the system's own trees. Nothing is written there; the
// user's own folders still take exports.
TEST_F(HostileToolCalls, ExportsNeverWriteIntoHiddenOrSystemFolders) {
  fs::create_directories(user() / ".ssh");
  fs::create_directories(user() / ".config");
  fs::create_directories(user() / "Videos");
  fs::create_directory_symlink(user() / ".ssh", user() / "Videos" / "keys");
  const auto hidden = [](const fs::path& folder) {
    return "«" + folder.string() +
           "» — прихована тека в домашній теці (налаштування й ключі програм), експорт туди не пише. Обери видиму "
           "теку, наприклад ~/Videos, або не передавай шлях: файл ляже поруч із проєктом.";
  };
  const auto before = treeOf(user());
  const struct {
    std::string outputPath;
    std::string message;
  } rows[] = {
      {"~/.ssh/authorized_keys.fcpxml", hidden(user() / ".ssh")},
      {(user() / ".ssh" / "authorized_keys.fcpxml").string(), hidden(user() / ".ssh")},
      {(user() / ".config" / "autostart" / "run.fcpxml").string(), hidden(user() / ".config" / "autostart")},
      {(user() / "Videos" / "keys" / "x.fcpxml").string(), hidden(user() / "Videos" / "keys")},
  };
  for (const auto& r : rows) {
    const ToolResult refused = call("export_project", {{"mode", "fcpxml"}, {"outputPath", r.outputPath}});
    EXPECT_TRUE(refused.isError) << r.outputPath;
    EXPECT_EQ(refused.firstText(), "export_project: " + r.message) << r.outputPath;
  }
  for (const std::string& system : {std::string("/etc/cron.d/job.fcpxml"), std::string("/usr/local/bin/x.fcpxml"),
                                    std::string("/proc/self/root/etc/x.fcpxml"),
                                    "/proc/self/root" + (user() / ".ssh" / "x.fcpxml").string()}) {
    const ToolResult refused = call("export_project", {{"mode", "fcpxml"}, {"outputPath", system}});
    EXPECT_TRUE(refused.isError) << system;
    EXPECT_NE(refused.firstText().find("— системний шлях"), std::string::npos) << system << ": " << refused.firstText();
  }
  const ToolResult all = call("export_all_timelines", {{"folder", (user() / ".config" / "autostart").string()}});
  EXPECT_TRUE(all.isError);
  EXPECT_EQ(all.firstText(), "export_all_timelines: " + hidden(user() / ".config" / "autostart"));
  EXPECT_EQ(treeOf(user()), before) << "nothing was written";

  const Json cut = answer("export_project", {{"mode", "fcpxml"}, {"outputPath", "~/Videos/cut.fcpxml"}});
  EXPECT_EQ(cut["path"], (user() / "Videos" / "cut.fcpxml").string());
}

// A shared package's folder carries a link named «Експорт» into ~/.ssh:
// an export without a path refuses it and writes nothing there, and the
// link's target is not counted among the usual folders. In a real export
// folder, a link standing as the export's own name is passed over too.
TEST_F(HostileToolCalls, ALinkStandingAsTheExportFolderIsNotFollowed) {
  fs::create_directories(user() / ".ssh");
  fs::create_directory_symlink(user() / ".ssh", root() / "Експорт");
  const auto before = treeOf(user());
  const std::string refusal = "«" + (root() / "Експорт").string() +
                              "» — посилання, а не тека, і експорт за ним не йде. Нічого не записано. Передай "
                              "outputPath у звичну теку або прибери посилання.";
  for (const char* mode : {"fcpxml", "xml", "tremvalo"}) {
    const ToolResult refused = call("export_project", {{"mode", mode}});
    EXPECT_TRUE(refused.isError) << mode;
    EXPECT_EQ(refused.firstText(), std::string("export_project: ") + refusal) << mode;
  }
  const ToolResult all = call("export_all_timelines", Json::object());
  EXPECT_TRUE(all.isError);
  EXPECT_EQ(all.firstText(), "export_all_timelines: " + refusal);
  const ToolResult bare = call("export_project", {{"mode", "fcpxml"}, {"outputPath", "cut.fcpxml"}});
  EXPECT_TRUE(bare.isError);
  EXPECT_FALSE(export_consent::isUsualDestination(user() / ".ssh", vm()));
  EXPECT_EQ(treeOf(user()), before) << "nothing was written";

  fs::remove(root() / "Експорт");
  fs::create_directories(root() / "Експорт");
  fs::create_symlink(user() / ".ssh" / "authorized_keys", root() / "Експорт" / "Open.fcpxml");  // dangling
  const Json written = answer("export_project", {{"mode", "fcpxml"}});
  EXPECT_NE(written["path"], (root() / "Експорт" / "Open.fcpxml").string());
  EXPECT_EQ(fs::path(written["path"].get<std::string>()).parent_path(), root() / "Експорт");
  EXPECT_FALSE(fs::exists(user() / ".ssh" / "authorized_keys"));
}

// Where an export goes without a question: the user's usual folders and
// the folders of the open package, judged also by the real path. Elsewhere
// the user is asked, and in a run without windows (no asker, as here) the
// export is refused naming the usual folders, with nothing written.
TEST_F(HostileToolCalls, ExportsOutsideTheUsualFoldersAreAskedAboutOrRefused) {
  fs::create_directories(user() / "bin");
  fs::create_directories(videos());
  fs::create_directory_symlink(user() / "bin", videos() / "tools");
  const struct {
    fs::path folder;
    bool usual;
  } rows[] = {
      {videos(), true},
      {videos() / "Renders" / "2026", true},
      {user() / "Documents", true},
      {user() / "Downloads" / "x", true},
      {user() / "Desktop", true},
      {user() / "Music", true},
      {user() / "Pictures", true},
      {root() / "Експорт" / "cuts", true},  // the program's export folder beside the package
      {root(), true},                         // the folder the package sits in
      {"/media/usb", true},
      {"/run/media/olena/DISK", true},
      {user() / "Movies", false},  // only when it exists
      {user(), false},
      {user() / "bin", false},
      {user() / "projects-of-other-apps", false},
      {root() / "out", false},
      {videos() / "tools", false},  // a link out of the videos folder
      {"/tmp", false},
      {fs::path("/proc/self/root") / videos().relative_path(), false},  // as written it is elsewhere
  };
  for (const auto& r : rows)
    EXPECT_EQ(export_consent::isUsualDestination(r.folder, vm()), r.usual) << r.folder;
  fs::create_directories(user() / "Movies");
  EXPECT_TRUE(export_consent::isUsualDestination(user() / "Movies" / "x", vm()));
  // A desktop folder set to the home folder itself makes nothing in it usual.
  writeFile(fs::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  EXPECT_FALSE(export_consent::isUsualDestination(user() / "bin", vm()));
  EXPECT_TRUE(export_consent::isUsualDestination(videos(), vm()));
  fs::remove(fs::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "user-dirs.dirs");

  ASSERT_FALSE(export_consent::hasAsker());
  const auto before = treeOf(user());
  const ToolResult one = call("export_project", {{"mode", "fcpxml"}, {"outputPath", "~/bin/cut.fcpxml"}});
  EXPECT_TRUE(one.isError);
  EXPECT_EQ(one.firstText().rfind("export_project: «" + (user() / "bin" / "cut.fcpxml").string() +
                                      "» — поза звичними теками, а спитати користувача ніде: програма працює без вікна.",
                                  0),
            0u)
      << one.firstText();
  EXPECT_NE(one.firstText().find(videos().string()), std::string::npos) << "the usual folders are named";
  const ToolResult all = call("export_all_timelines", {{"folder", (user() / "elsewhere").string()}});
  EXPECT_TRUE(all.isError);
  EXPECT_EQ(all.firstText().rfind("export_all_timelines: «" + (user() / "elsewhere").string() + "» — поза звичними", 0),
            0u)
      << all.firstText();
  EXPECT_EQ(treeOf(user()), before) << "nothing was written, no folder made";
}

TEST_F(HostileToolCalls, AFolderImportBringsInMediaOnly) {
  writeFile(user() / "notes" / "passwords.md", "bank: hunter2");
  writeFile(user() / "notes" / "todo.txt", "call mum");
  const ToolResult none = call("import_media", {{"source", {{"path", (user() / "notes").string()}}}});
  EXPECT_TRUE(none.isError);
  EXPECT_EQ(none.firstText(), "No supported media found in folder: " + (user() / "notes").string());
  EXPECT_TRUE(vm().documents().empty());

  ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString((user() / "notes" / "memo.wav").string()),
                          "synth", "1", "sine", "440"}));
  const Json imported = answer("import_media", {{"source", {{"path", (user() / "notes").string()}}}});
  EXPECT_EQ(imported["imported"], 1);
  EXPECT_TRUE(vm().documents().empty()) << "notes are not project documents";
  const ToolResult read = call("read_document", {{"name", "passwords"}});
  EXPECT_EQ(read.firstText().find("hunter2"), std::string::npos) << read.firstText();
}

// A shared package ships links to the user's key and home video under
// media names: no import by path turns either into a file of the package.
TEST_F(HostileToolCalls, ALinkOrAFileThatIsNoMediaIsNeverCopiedIn) {
  writeFile(user() / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY----- fake");
  writeFile(user() / "key.mov", "-----BEGIN OPENSSH PRIVATE KEY----- fake");
  fs::create_directories(user() / "Videos");
  const fs::path home = user() / "Videos" / "home.wav", own = package() / "media" / "own.wav";
  for (const fs::path& p : {home, own})
    ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString(p.string()), "synth", "1", "sine", "440"}));
  fs::create_symlink(user() / ".ssh" / "id_rsa", package() / "media" / "key.mp4");
  fs::create_symlink(home, package() / "media" / "take.wav");
  fs::create_symlink("own.wav", package() / "media" / "alias.wav");
  fs::create_directory_symlink(package(), user() / "Shared.tremvalo");
  const auto media = [this] { return treeOf(package() / "media"); };
  const auto mediaBefore = media();
  const auto userBefore = treeOf(user());
  const size_t assets = vm().mediaAssets().size();

  const auto leaves = [](const fs::path& p) { return "Refused: " + p.string() + " is a link that leads out of the project"; };
  const struct {
    fs::path path;
    std::string message;
  } rows[] = {
      {package() / "media" / "key.mp4", leaves(package() / "media" / "key.mp4")},
      {package() / "media" / "take.wav", leaves(package() / "media" / "take.wav")},
      {package() / "media" / ".." / "media" / "key.mp4", leaves(package() / "media" / ".." / "media" / "key.mp4")},
      // The package by other names: the kernel's view of the root, this
      // process's by its number, and a link to the package from elsewhere.
      {"/proc/self/root" + (package() / "media" / "key.mp4").string(),
       leaves("/proc/self/root" + (package() / "media" / "key.mp4").string())},
      {"/proc/" + std::to_string(::getpid()) + "/root" + (package() / "media" / "take.wav").string(),
       leaves("/proc/" + std::to_string(::getpid()) + "/root" + (package() / "media" / "take.wav").string())},
      {user() / "Shared.tremvalo" / "media" / "key.mp4", leaves(user() / "Shared.tremvalo" / "media" / "key.mp4")},
      {user() / "key.mov", "Unsupported video file: key.mov"},
  };
  for (const auto& r : rows) {
    const ToolResult refused = call("import_media", {{"source", {{"path", r.path.string()}}}});
    EXPECT_TRUE(refused.isError) << r.path;
    EXPECT_EQ(refused.firstText(), r.message);
  }
  // The folder's own sound and its link to it arrive; the links out do not.
  const Json folder = answer("import_media", {{"source", {{"path", (package() / "media").string()}}}});
  EXPECT_EQ(folder["imported"], 2) << folder;
  std::set<std::string> names;
  for (size_t i = assets; i < vm().mediaAssets().size(); ++i) names.insert(vm().mediaAssets()[i]->name());
  EXPECT_EQ(names, (std::set<std::string>{"alias", "own"}));
  EXPECT_EQ(media(), mediaBefore) << "nothing was copied";

  // The user's own recording, named by path, is still copied in.
  const Json copying = answer("import_media", {{"source", {{"path", home.string()}}}});
  EXPECT_EQ(copying["status"], "downloading");
  const MediaAssetRef copy = assetOf(copying);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return copy->duration() > 0; }, 20000));
  EXPECT_EQ(readFile(copy->url().toLocalFile().toStdString()), readFile(home));
  EXPECT_EQ(treeOf(user()), userBefore);
}

// A package names a recording of the user's outside itself that the user
// never accepted for it: import_media refuses that file under every
// spelling, through /proc (no user name needed) or by another name of the
// same file, and says why; nothing reaches the package.
TEST_F(HostileToolCalls, AFileAPackageWithholdsIsNotImportedByAnySpelling) {
  const fs::path memo = user() / "memo.wav";
  fs::create_directories(user());
  ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString(memo.string()), "synth", "1", "sine", "440"}));
  MediaManifestEntry entry;
  entry.id = "DDDDDDDD-0000-4000-8000-000000000001";
  entry.name = "memo";
  entry.type = ClipType::audio;
  entry.source = MediaSource::external(memo.string());
  MediaManifest manifest = vm().mediaManifest();
  manifest.entries.push_back(entry);
  vm().setMediaManifest(manifest);
  ASSERT_EQ(vm().withholdUnrecordedExternalMedia(vm().mediaManifest().entries), std::set<std::string>{entry.id});
  fs::create_directories(root() / "elsewhere");
  fs::create_symlink(memo, root() / "elsewhere" / "link.wav");
  fs::create_hard_link(memo, user() / "again.wav");
  fs::create_directory_symlink(user(), root() / "alias");
  const auto mediaBefore = treeOf(package() / "media");
  const size_t assets = vm().mediaAssets().size();
  const fs::path cwd = fs::current_path();
  fs::current_path(user());  // as when started from the desktop
  const std::string plain = memo.string(), pid = std::to_string(::getpid());
  const std::string through = "reached through /proc", withheld = "the user has not accepted for it";
  const struct {
    std::string path, reason;
  } rows[] = {
      {plain, withheld},
      {user().string() + "//./memo.wav", withheld},
      {(root() / "elsewhere" / "link.wav").string(), withheld},
      {(user() / "again.wav").string(), withheld},
      {(root() / "alias" / "memo.wav").string(), withheld},
      {"/proc/self/cwd/memo.wav", through},
      {"/proc/thread-self/cwd/memo.wav", through},
      {"/proc/self/root" + plain, through},
      {"/proc/" + pid + "/root" + plain, through},
      {"/dev/fd/../root" + plain, through},
  };
  for (const auto& r : rows) {
    const ToolResult refused = call("import_media", {{"source", {{"path", r.path}}}});
    EXPECT_TRUE(refused.isError) << r.path;
    EXPECT_EQ(refused.firstText().rfind("Refused: ", 0), 0u) << r.path << ": " << refused.firstText();
    EXPECT_NE(refused.firstText().find(r.reason), std::string::npos) << r.path << ": " << refused.firstText();
  }
  fs::current_path(cwd);
  QTest::qWait(200);
  EXPECT_EQ(vm().mediaAssets().size(), assets);
  EXPECT_EQ(treeOf(package() / "media"), mediaBefore);
}

// A package names every descriptor the program could hold,
// /proc/self/fd/0 … 1023, as its media: the program's own readers reopen
// their files by those names, and still do. A real recording imports
// whole, and a self-contained export of the project carries it.
TEST_F(HostileToolCalls, APackageNamingTheProgramsDescriptorsBreaksNoImport) {
  MediaManifest manifest = vm().mediaManifest();
  for (int fd = 0; fd < 1024; ++fd) {
    MediaManifestEntry entry;
    char id[37];
    std::snprintf(id, sizeof id, "EEEEEEEE-0000-4000-8000-%012d", fd);
    entry.id = id;
    entry.name = "fd" + std::to_string(fd);
    entry.type = ClipType::audio;
    entry.source = MediaSource::external("/proc/self/fd/" + std::to_string(fd));
    manifest.entries.push_back(entry);
  }
  vm().setMediaManifest(manifest);
  EXPECT_EQ(vm().withholdUnrecordedExternalMedia(vm().mediaManifest().entries).size(), 1024u);

  const fs::path take = user() / "take.wav";
  fs::create_directories(user());
  ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString(take.string()), "synth", "1", "sine", "440"}));
  const Json copying = answer("import_media", {{"source", {{"path", take.string()}}}});
  ASSERT_EQ(copying["status"], "downloading") << copying;
  const MediaAssetRef copy = assetOf(copying);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return copy->duration() > 0; }, 20000));
  EXPECT_EQ(readFile(copy->url().toLocalFile().toStdString()), readFile(take));

  const fs::path sent = root() / "Sent.tremvalo";
  const Json report = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", sent.string()}});
  EXPECT_TRUE(report["missingMedia"].empty()) << report;
  EXPECT_EQ(report["outsideMedia"].size(), 1024u);
  const fs::path copied = sent / fs::relative(copy->url().toLocalFile().toStdString(), package());
  EXPECT_EQ(readFile(copied), readFile(take));
}

// A package's movie of one second stretched to 100 GB holds some
// kilobytes on disk: importing it copies those, keeps its length, and
// takes no more of the disk.
TEST_F(HostileToolCalls, ASparseMovieIsImportedWithoutFillingTheDisk) {
  const fs::path movie = package() / "media" / "sparse.mp4";
  ASSERT_TRUE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=64x36:rate=10", "-t", "1", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                             QString::fromStdString(movie.string())}));
  fs::resize_file(movie, uintmax_t(100) << 30);
  struct stat st{};
  ASSERT_EQ(::stat(movie.c_str(), &st), 0);
  const int64_t held = int64_t(st.st_blocks) * 512;
  // What the package takes of the disk, not the disk's free space, which
  // the tests running beside this one change too.
  const auto takenUnder = [](const fs::path& folder) {
    int64_t taken = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
      struct stat entry{};
      if (e.is_regular_file() && ::stat(e.path().c_str(), &entry) == 0) taken += int64_t(entry.st_blocks) * 512;
    }
    return taken;
  };
  const int64_t before = takenUnder(package());
  const Json copying = answer("import_media", {{"source", {{"path", movie.string()}}}});
  ASSERT_EQ(copying["status"], "downloading") << copying;
  const MediaAssetRef copy = assetOf(copying);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !copy->importInput() || copy->generationStatus().isFailed(); }, 30000));
  EXPECT_FALSE(copy->generationStatus().isFailed());
  const std::string copied = copy->url().toLocalFile().toStdString();
  ASSERT_EQ(::stat(copied.c_str(), &st), 0);
  EXPECT_EQ(uintmax_t(st.st_size), uintmax_t(100) << 30);
  EXPECT_LE(int64_t(st.st_blocks) * 512, held + (1 << 20));
  const int64_t grew = takenUnder(package()) - before;
  EXPECT_LE(grew, held + (16 << 20)) << "the package took " << grew << " bytes more";
}

// A package whose media folder is a link elsewhere: no import writes
// through it, whatever its source.
TEST_F(HostileToolCalls, NoImportWritesThroughALinkedMediaFolder) {
  const fs::path linked = root() / "Linked.tremvalo", outside = user() / "Documents";
  fs::create_directories(outside);
  writeFile(linked / "project.json", "{}");
  fs::create_directory_symlink(outside, linked / "media");
  vm().setProjectURL(QUrl::fromLocalFile(QString::fromStdString(linked.string())));
  const fs::path take = root() / "take.wav";
  ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString(take.string()), "synth", "1", "sine", "440"}));
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  MediaImportTool::setAddressCheckForTesting([](const QHostAddress& a) { return a.isLoopback(); });
  const std::string wav = QByteArray::fromStdString(readFile(take).value()).toBase64().toStdString();
  const auto before = treeOf(outside);
  const size_t assets = vm().mediaAssets().size();

  const std::string refusal = "Cannot write into the project's media folder: it is a link or not a folder";
  const struct {
    Json source;
    std::string message;
  } rows[] = {
      {{{"bytes", wav}, {"mimeType", "audio/wav"}}, refusal},
      {{{"path", take.string()}}, refusal},
      {{{"url", "https://127.0.0.1:" + std::to_string(listener.serverPort()) + "/take.wav"}}, refusal},
      {{{"matte", {{"hex", "#102030"}}}}, "the media folder is a link or not a folder: " + (linked / "media").string()},
  };
  for (const auto& r : rows) {
    const ToolResult refused = call("import_media", {{"source", r.source}});
    EXPECT_TRUE(refused.isError) << r.source;
    EXPECT_EQ(refused.firstText(), r.message);
  }
  MediaImportTool::setAddressCheckForTesting({});
  QTest::qWait(100);
  EXPECT_FALSE(listener.hasPendingConnections()) << "nothing was downloaded";
  EXPECT_EQ(vm().mediaAssets().size(), assets);
  EXPECT_EQ(treeOf(outside), before);
}

TEST_F(HostileToolCalls, URLImportsNeverReachThisMachineOrTheLocalNetwork) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  const std::string port = std::to_string(listener.serverPort());
  const size_t before = vm().mediaAssets().size();
  for (const std::string& url : std::vector<std::string>{"https://127.0.0.1:" + port + "/clip.wav", "https://localhost:" + port + "/clip.wav",
                                 "https://[::ffff:127.0.0.1]:" + port + "/clip.wav", "https://10.1.2.3/clip.wav",
                                 "https://192.168.1.1/clip.wav", "https://169.254.169.254/latest/meta-data.json",
                                 "https://[fd00::1]/clip.wav", "https://224.0.0.1/clip.wav",
                                 "https://[::127.0.0.1]:" + port + "/clip.wav", "https://[64:ff9b::7f00:1]:" + port + "/clip.wav",
                                 "https://[2002:7f00:1::1]:" + port + "/clip.wav",
                                 "https://[::ffff:0:127.0.0.1]:" + port + "/clip.wav",
                                 "https://[2001:0:7f00:1::1]:" + port + "/clip.wav"}) {
    const ToolResult r = call("import_media", {{"source", {{"url", url}, {"mimeType", "audio/wav"}}}});
    EXPECT_TRUE(r.isError) << url;
    EXPECT_NE(r.firstText().find("must not point to this machine or a private network"), std::string::npos)
        << url << ": " << r.firstText();
  }
  QTest::qWait(100);
  EXPECT_FALSE(listener.hasPendingConnections()) << "nothing connected";
  EXPECT_EQ(vm().mediaAssets().size(), before);
}

// FFmpeg's raw demuxers take any bytes by their name: a key named as
// media of every kind the import takes is still no media.
TEST_F(HostileToolCalls, KeyBytesUnderEveryMediaNameAreNoMedia) {
  const std::string key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "QyNTUxOQAAACDx3Zk0Qm9yZ2VkIGtleSBmb3IgdGVzdHMgb25seS4gTm90IHJlYWwuAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  const struct {
    const char* kind;
    std::vector<const char*> extensions;
  } kinds[] = {
      {"video", {"mov", "mp4", "m4v", "mkv", "webm", "avi", "mpg", "mpeg", "ts", "m2ts", "mts", "ogv", "dv", "mxf"}},
      {"audio", {"mp3", "wav", "aac", "m4a", "aiff", "aifc", "flac", "ogg", "opus"}},
      {"image", {"png", "jpg", "jpeg", "tiff", "heic", "gif"}},
  };
  // A binary key store too: bytes with no pattern at all.
  std::mt19937 noise(84);
  std::string binary(4096, '\0');
  for (char& c : binary) c = char(noise());
  const size_t assets = vm().mediaAssets().size();
  const auto mediaBefore = treeOf(package() / "media");
  for (const auto& [stem, bytes] : {std::pair{"id_ed25519", key}, std::pair{"keyring", binary}})
    for (const auto& k : kinds)
      for (const char* ext : k.extensions) {
        const std::string name = std::string(stem) + "." + ext;
        writeFile(user() / name, bytes);
        const ToolResult refused = call("import_media", {{"source", {{"path", (user() / name).string()}}}});
        EXPECT_TRUE(refused.isError) << name;
        EXPECT_EQ(refused.firstText(), std::string("Unsupported ") + k.kind + " file: " + name);
      }
  EXPECT_EQ(vm().mediaAssets().size(), assets);
  EXPECT_EQ(treeOf(package() / "media"), mediaBefore) << "nothing was copied in";
}

// What inspect_media tells the model of an image: nothing of an SVG named
// .png that draws the user's picture.
TEST_F(HostileToolCalls, InspectingAnSvgNamedAsAPictureTellsNothing) {
  writeFile(user() / "Pictures" / "private.png", "not read");
  const fs::path svg = package() / "media" / "overlay.png";
  writeFile(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" "
                 "height=\"64\"><image width=\"64\" height=\"64\" xlink:href=\"" +
                     (user() / "Pictures" / "private.png").string() + "\"/></svg>");
  EXPECT_EQ(MediaInspectTool::imagePropertiesSummary(svg.string()), std::nullopt);
}

// A link to the user's key is exchanged with a real sound of the package
// (as a synced folder may do) at the moment the import opens it: the
// import reads what it opened, the sound, or refuses; the key is never
// copied in, and what was probed is what is copied.
TEST_F(HostileToolCalls, ALinkSwappedBeforeTheImportOpensItCopiesNoKey) {
  writeFile(user() / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY----- fake");
  static fs::path named, other;
  named = package() / "media" / "memo.wav";
  other = package() / "media" / "real.wav";
  ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", QString::fromStdString(other.string()), "synth", "1", "sine", "440"}));
  // Until it is opened the name is a plain sound, so every check by name passes.
  fs::create_symlink(user() / ".ssh" / "id_rsa", package() / "media" / "swap");
  fs::rename(other, named);
  fs::rename(package() / "media" / "swap", other);
  files::testing::setBeforeOpenHook([](const std::string&, std::string_view) {
    fs::path t = named;
    t += ".t";
    fs::rename(named, t);
    fs::rename(other, named);
    fs::rename(t, other);
  });
  const ToolResult first = call("import_media", {{"source", {{"path", named.string()}}}});
  files::testing::setBeforeOpenHook(nullptr);
  EXPECT_TRUE(first.isError) << first.firstText();
  EXPECT_NE(first.firstText().find("Refused: "), std::string::npos) << first.firstText();
  QTest::qWait(300);
  for (const auto& [name, entry] : treeOf(package() / "media"))
    EXPECT_TRUE(!entry.bytes || entry.bytes->find("PRIVATE KEY") == std::string::npos) << name;
}

// A package's media list names the user's files through /proc/self/cwd
// (the working folder is the home folder when started from the desktop),
// directly and through a link: a self-contained export collects neither.
// The same picture named by its own path is the user's and is collected.
TEST_F(HostileToolCalls, ExternalMediaReachedThroughProcIsNotCollected) {
  fs::create_directories(user() / "Pictures");
  ASSERT_TRUE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "color=blue:size=32x18", "-frames:v", "1",
                             QString::fromStdString((user() / "Pictures" / "face.png").string())}));
  fs::create_symlink("/proc/self/cwd/Pictures/face.png", user() / "alias.png");
  const fs::path cwd = fs::current_path();
  fs::current_path(user());
  auto item = [&](const std::string& id, const std::string& file) {
    vm().importMediaAsset(
        std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString(file)), ClipType::image, id, 0.0), false);
  };
  item("BBBBBBBB-0000-4000-8000-000000000001", "/proc/self/cwd/Pictures/face.png");
  item("BBBBBBBB-0000-4000-8000-000000000002", (user() / "alias.png").string());
  item("BBBBBBBB-0000-4000-8000-000000000003", "/proc/thread-self/cwd/Pictures/face.png");
  const fs::path out = root() / "Sent.tremvalo";
  const Json report = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", out.string()}});
  fs::current_path(cwd);
  EXPECT_EQ(report["missingMedia"].size(), 3u) << report;
  EXPECT_FALSE(fs::exists(out / "media") && !fs::is_empty(out / "media")) << "nothing collected";

  item("BBBBBBBB-0000-4000-8000-000000000004", (user() / "Pictures" / "face.png").string());
  const fs::path again = root() / "Again.tremvalo";
  const Json own = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", again.string()}});
  EXPECT_EQ(own["missingMedia"].size(), 3u) << own;
  EXPECT_FALSE(fs::is_empty(again / "media")) << "the user's own picture is collected";
}

// A package names a picture of the user's outside itself that the user
// never took in: the agent finds it missing, with the word why, cannot
// inspect it, and a self-contained export leaves it out unread and says
// so. Once the user uses it, the same export collects it.
TEST_F(HostileToolCalls, MediaOutsideThePackageIsLeftOutUntilTheUserAcceptsIt) {
  fs::create_directories(user() / "Pictures");
  const std::string face = (user() / "Pictures" / "face.png").string();
  ASSERT_TRUE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "color=blue:size=32x18", "-frames:v", "1", QString::fromStdString(face)}));
  const std::string id = "CCCCCCCC-0000-4000-8000-000000000001";
  MediaManifestEntry entry;
  entry.id = id;
  entry.name = "face";
  entry.type = ClipType::image;
  entry.source = MediaSource::external(face);
  MediaManifest manifest = vm().mediaManifest();
  manifest.entries.push_back(entry);
  vm().setMediaManifest(manifest);
  vm().setMediaAssets({std::make_shared<MediaAsset>(entry, QUrl::fromLocalFile(QString::fromStdString(face)))});
  // What opening the package decides for an entry nothing vouches for.
  EXPECT_EQ(vm().withholdUnrecordedExternalMedia(vm().mediaManifest().entries), std::set<std::string>{id});

  const Json media = answer("get_media", Json::object());
  ASSERT_EQ(media["assets"].size(), 1u) << media;
  EXPECT_NE(media["assets"][0].value("missing", "").find("not accepted by the user"), std::string::npos) << media;
  const ToolResult inspect = call("inspect_media", {{"mediaRef", id}});
  EXPECT_TRUE(inspect.isError);
  // The agent sees ids by their first eight characters.
  const std::string shown = id.substr(0, 8);
  EXPECT_EQ(inspect.firstText(), "Media asset " + shown +
                                     " is missing: its file lies outside the project package and the user has not "
                                     "accepted it. Only the user can, in the media library.");
  const fs::path sent = root() / "Sent.tremvalo";
  const Json report = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", sent.string()}});
  EXPECT_EQ(report["status"], "exportedWithWarnings") << report;
  EXPECT_EQ(report["outsideMedia"], Json::parse(R"([{"id":")" + shown + R"(","name":"face"}])")) << report;
  EXPECT_TRUE(report["collectedMediaRefs"].empty()) << report;
  EXPECT_TRUE(report["missingMedia"].empty()) << report;
  ASSERT_EQ(report["warnings"].size(), 1u) << report;
  EXPECT_NE(report["warnings"][0].get<std::string>().find("the user has not accepted"), std::string::npos);
  EXPECT_FALSE(fs::exists(sent / "media") && !fs::is_empty(sent / "media")) << "nothing collected";

  vm().acceptOutsideMedia(id);
  const fs::path again = root() / "Again.tremvalo";
  const Json accepted = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", again.string()}});
  EXPECT_EQ(accepted["status"], "exported") << accepted;
  EXPECT_EQ(accepted["collectedMediaRefs"], Json::array({shown})) << accepted;
  EXPECT_FALSE(accepted.contains("outsideMedia"));
  EXPECT_FALSE(fs::is_empty(again / "media"));
}

// A picture under media/ on a mount that stopped answering: its open is
// held in the kernel. inspect_media answers at its bound that the file
// does not answer, the window's loop turns all the while, and the read is
// left to its worker, which a quit does not wait for past its own bound.
TEST_F(HostileToolCalls, AMediaFileThatNeverAnswersIsReportedAtTheBound) {
  const fs::path still = package() / "media" / "stalled.png";
  ASSERT_TRUE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "color=red:size=32x18", "-frames:v", "1", QString::fromStdString(still.string())}));
  MediaManifestEntry entry;
  entry.id = "DDDDDDDD-0000-4000-8000-000000000001";
  entry.name = "stalled";
  entry.type = ClipType::image;
  entry.source = MediaSource::project("media/stalled.png");
  vm().setMediaAssets({std::make_shared<MediaAsset>(entry, QUrl::fromLocalFile(QString::fromStdString(still.string())))});
  if (const std::string why = testsupport::held_opens::install("stalled.png"); !why.empty()) GTEST_SKIP() << why;

  testsupport::LoopTurns turns;
  const ToolResult inspect = call("inspect_media", {{"mediaRef", entry.id}});
  EXPECT_TRUE(inspect.isError);
  EXPECT_EQ(inspect.firstText(), "The media file did not answer within 15 s: stalled.png. Its disk or network mount "
                                 "may have stopped answering; try again once it answers.");
  EXPECT_GT(turns.count(), 50) << "the loop turned while the read was held";
  EXPECT_FALSE(async::media_reads::settle(std::chrono::milliseconds(100))) << "the read still holds its worker";
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

// The words a still of the active timeline was refused with (none when it
// was taken). The error is caught here: waitFor would not end on it.
QCoro::Task<std::string> stillRefusal(QPointer<EditorViewModel> editor, double seconds) {
  std::string refusal;
  try {
    auto capturing = cloud_tools::captureFrame(editor, seconds);
    co_await std::move(capturing);
  } catch (const ToolError& e) {
    refusal = e.message;
  }
  co_return refusal;
}

// The timeline's first clip is a file on a mount that stopped answering,
// given up by the library's check. A look at its frames (inspect_timeline,
// the still a cover is made from) asks it again and says at the bound that
// it does not answer, with the loop turning; a frame of the clip beside it
// is drawn without waiting on it.
TEST_F(HostileToolCalls, FramesOfAFileThatNeverAnswersAreRefusedAtTheBound) {
  ASSERT_TRUE(stalledAndFineMedia());
  // As the library's check left it: given up at its bound.
  vm().setMissingMediaRefs({"HELD"});
  vm().setUnansweredMediaRefs({"HELD"});
  Clip held = clipOf("held", ClipType::video, 0, 50), fine = clipOf("fine", ClipType::video, 50, 50);
  held.mediaRef = "HELD";
  fine.mediaRef = "FINE";
  setTracks({trackOf("V1", ClipType::video, {held, fine})});
  vm().mutateActiveTimeline([](Timeline& t) {
    t.width = 64;
    t.height = 36;
    t.fps = 25;
  });
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  testsupport::LoopTurns turns;
  const std::string words = "The media file did not answer within 15 s: stalled.mp4. Its disk or network mount may "
                            "have stopped answering; try again once it answers.";
  const ToolResult inspect = call("inspect_timeline", {{"frames", {10}}});
  EXPECT_TRUE(inspect.isError);
  EXPECT_EQ(inspect.firstText(), words);
  EXPECT_GT(turns.count(), 50) << "the loop turned while the read was held";
  auto capturing = stillRefusal(QPointer<EditorViewModel>(&vm()), 0.4);
  EXPECT_EQ(QCoro::waitFor(capturing), words);

  const ToolResult beside = call("inspect_timeline", {{"frames", {60}}});
  EXPECT_FALSE(beside.isError) << beside.firstText();
  EXPECT_EQ(beside.content.size(), 2u) << "the frame and its description";
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

// The colour and voice tools read a clip's file before they measure or
// switch anything on. On a file that does not answer each says so at the
// bound, the loop turning meanwhile, and nothing in the project changes:
// no edit, no undo step, nothing written. The clip beside it is measured.
TEST_F(HostileToolCalls, ColourAndVoiceToolsOnAFileThatNeverAnswersChangeNothing) {
  ASSERT_TRUE(stalledAndFineMedia());
  Clip picture = clipOf("picture", ClipType::video, 0, 50), sound = clipOf("sound", ClipType::audio, 0, 50);
  Clip fine = clipOf("fine", ClipType::video, 50, 50);
  picture.mediaRef = sound.mediaRef = "HELD";
  fine.mediaRef = "FINE";
  setTracks({trackOf("V1", ClipType::video, {picture, fine}), trackOf("A1", ClipType::audio, {sound})});
  vm().mutateActiveTimeline([](Timeline& t) {
    t.width = 64;
    t.height = 36;
    t.fps = 25;
  });
  endTurn();
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  const std::string before = json();
  const int stepsBefore = steps();
  // By names alone: a look at the held file's attributes would be held too.
  const auto names = [&] {
    std::set<std::string> out;
    for (const fs::path& folder : {package(), package() / "media"})
      for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().string());
    return out;
  };
  const std::set<std::string> files = names();
  testsupport::LoopTurns turns;
  // Started together: each waits on its own read.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"inspect_color", {{"clipId", "picture"}}},
      {"inspect_color", {{"mediaRef", "HELD"}}},
      {"denoise_audio", {{"clipIds", {"sound"}}}},
      {"denoise_audio", {{"clipIds", {"sound"}}, {"force", true}}},
      {"radio_voice", {{"clipIds", {"sound"}}}},
      {"voice_dynamics", {{"clipIds", {"sound"}}, {"compressor", 0.5}, {"force", true}}},
  };
  std::vector<QCoro::Task<ToolResult>> tasks;
  for (const auto& [tool, args] : calls) tasks.push_back(executor().execute(tool, args));
  const std::string words = "The media file did not answer within 15 s: stalled.mp4. Its disk or network mount may "
                            "have stopped answering; try again once it answers.";
  for (size_t i = 0; i < tasks.size(); ++i) {
    const ToolResult r = QCoro::waitFor(tasks[i]);
    EXPECT_TRUE(r.isError) << calls[i].first << " " << calls[i].second;
    EXPECT_EQ(r.firstText(), words) << calls[i].first << " " << calls[i].second;
  }
  endTurn();
  EXPECT_GT(turns.count(), 50) << "the loop turned while the reads were held";
  EXPECT_EQ(json(), before) << "no clip changed";
  EXPECT_EQ(steps(), stepsBefore) << "no undo step";
  EXPECT_EQ(names(), files) << "nothing written";

  const ToolResult beside = call("inspect_color", {{"clipId", "fine"}});
  EXPECT_FALSE(beside.isError) << beside.firstText();
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

TEST_F(HostileToolCalls, ExportingAPackageOfLinksCopiesNoneOfTheUsersFiles) {
  writeFile(user() / ".ssh" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY----- fake");
  writeFile(user() / "passwords.txt", "bank: hunter2");
  writeFile(user() / "chats" / "other.json", "{\"secret\":1}");
  fs::create_symlink(user() / ".ssh" / "id_ed25519", package() / "media" / "key.png");
  fs::create_directory_symlink(user() / "chats", package() / "chat");
  fs::create_symlink(user() / "passwords.txt", package() / "thumbnail.jpg");
  ASSERT_TRUE(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "color=red:size=32x18", "-frames:v", "1",
                             QString::fromStdString((package() / "media" / "still.png").string())}));
  auto item = [&](const std::string& id, const fs::path& file, ClipType type) {
    vm().importMediaAsset(std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(QString::fromStdString(file.string())),
                                                       type, id, 0.0),
                          false);
  };
  item("AAAAAAAA-0000-4000-8000-000000000001", package() / "media" / "key.png", ClipType::image);
  item("AAAAAAAA-0000-4000-8000-000000000002", user() / "passwords.txt", ClipType::image);
  item("AAAAAAAA-0000-4000-8000-000000000003", package() / "media" / "still.png", ClipType::image);
  // A plain copy of a key in the package's own media, as an older version
  // took it in: the package's own files are media only when they read so.
  writeFile(package() / "media" / "imported-key.flac", "-----BEGIN OPENSSH PRIVATE KEY----- fake");
  item("AAAAAAAA-0000-4000-8000-000000000004", package() / "media" / "imported-key.flac", ClipType::audio);
  const auto before = treeOf(user());

  // Beside the open package, where no question is asked.
  const fs::path out = root() / "Sent.tremvalo";
  const Json report = answer("export_project", {{"mode", "tremvalo"}, {"outputPath", out.string()}});
  EXPECT_EQ(report["missingMedia"].size(), 3u) << report;
  EXPECT_EQ(report["copiedInternalMediaCount"], 1) << "the package's own still";
  for (const auto& [name, entry] : treeOf(out)) {
    ASSERT_TRUE(!entry.bytes || entry.bytes->find("hunter2") == std::string::npos) << name;
    EXPECT_TRUE(!entry.bytes || entry.bytes->find("PRIVATE KEY") == std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(out / "thumbnail.jpg"));
  EXPECT_FALSE(fs::exists(out / "chat" / "other.json"));
  EXPECT_EQ(treeOf(user()), before);
}

}  // namespace
}  // namespace tremvalo::test
