// A project process for the shutdown and package tests: opens the package
// named on the command line and then either
//   edit      makes one unsaved edit, prints "ready" and waits for a signal;
//   bigedit   the same on a 30,000-clip timeline, whose save takes a while;
//   hold      prints "ready" and waits, holding the package open;
//   open      prints "ready" and ends at once (what opening costs);
//   saveloop  edits and saves again and again, printing "saved N" after
//             each save, until it is killed;
//   busy      edits, then holds the main thread for ten minutes, printing
//             "ready" as it starts to;
//   killat K  the save loop, killing itself (SIGKILL) at the K-th rename,
//             fsync, link or unlink of the package's saves;
//   create K  makes a new project at the path as the program does (its
//             first save), killing itself at the K-th step as above (0:
//             never), printing "ready" before the save and "created" after;
//   gone      edits, prints "ready", and at a line "gone" on its input ends
//             as Qt's X11 plugin does when the display connection breaks
//             (its warning, then exit(1));
//   recovered prints "copy " and each recovery copy an earlier run wrote,
//             as the program's start announces them.
// Every save N marks each part with its round: the timeline "Edit N", a
// library folder "round N", a generation log entry "round-N" and chat
// files {"round":N}. A package that cannot be opened exits with 3 and
// prints "refused " and the error.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include "ChildProject.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/document/DocumentController.h"
#include "session/document/PackageTransaction.h"
#include "session/document/VideoProject.h"

using namespace tremvalo;

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Conversations whose files change size with every save.
struct ChattyNeighbours : ProjectNeighbours {
  int round = 0;
  std::optional<ChatFolderChanges> chatFolderChanges(EditorViewModel&) override {
    ChatFolderChanges changes;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "00000000-0000-4000-8000-00000000000" + std::to_string(i) + ".json";
      if (i >= 1 + round % 4) {  // gone this round: its file goes
        changes.removed.push_back(name);
        continue;
      }
      changes.files.push_back(
          {name, "{\"round\":" + std::to_string(round) + ",\"pad\":\"" + std::string(20000 * (i + 1), 'x') + "\"}"});
    }
    return changes;
  }
};

void saveLoop(VideoProject& project, ChattyNeighbours& chats, int round) {
  EditorViewModel& session = project.editorViewModel();
  chats.round = round;
  session.renameTimeline(session.activeTimelineId(), "Edit " + std::to_string(round));
  MediaManifest manifest;
  for (int i = 0; i < (round % 3) * 400; ++i) {
    MediaManifestEntry e;
    e.id = "entry-" + std::to_string(i);
    e.name = "Clip " + std::to_string(i) + " of round " + std::to_string(round);
    e.source = MediaSource::external("/media/clip-" + std::to_string(i) + ".mp4");
    manifest.entries.push_back(std::move(e));
  }
  manifest.folders.push_back({"F" + std::to_string(round), "round " + std::to_string(round), std::nullopt});
  session.setMediaManifest(std::move(manifest));
  session.setGenerationLog(GenerationLog{1, {{"round-" + std::to_string(round), "model", 1, std::nullopt}}});
  auto next = [&project, &chats, round](const std::optional<DocumentError>& error) {
    say(error ? "failed " + error->description : "saved " + std::to_string(round));
    QTimer::singleShot(0, &project, [&project, &chats, round] { saveLoop(project, chats, round + 1); });
  };
  if (round % 2 == 0) {
    project.save(*project.fileURL(), project.fileType(), SaveOperation::autosaveInPlace, next);
  } else {
    project.updateChangeCount(Document::ChangeType::done);
    next(project.saveEditedSynchronously());
  }
}

int gKillAt = 0;
std::atomic<int> gSteps{0};

void countStep(const char*) {
  if (++gSteps == gKillAt) ::kill(::getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[argc - 1]));
  DocumentController::shared().installShutdownHandlers();
  if (mode == "killat" || mode == "create") {
    gKillAt = std::atoi(argv[2]);
    package::setStepHook(countStep);
  }
  if (mode == "recovered") {
    for (const QString& copy : DocumentController::takeRecoveredCopies()) say("copy " + copy.toStdString());
    say("done");
    return 0;
  }
  if (mode == "create") {
    VideoProject created(VideoProjectEnvironment{});
    created.setFileURL(url);
    created.setFileType(VideoProject::kFileType);
    created.makeWindowControllers();
    say("ready");
    created.save(url, VideoProject::kFileType, SaveOperation::save, [](const std::optional<DocumentError>& error) {
      say(error ? "failed " + error->description : "created");
      QCoreApplication::exit(error ? 1 : 0);
    });
    return app.exec();
  }

  auto chats = std::make_shared<ChattyNeighbours>();
  VideoProjectEnvironment env;
  env.neighbours = [chats] { return chats; };
  VideoProject project(env);
  if (auto refused = document_child::openListed(project, url)) {
    say("refused " + *refused);
    return 3;
  }

  EditorViewModel& session = project.editorViewModel();
  if (mode == "bigedit") {
    std::vector<Timeline> timelines = session.timelines();
    Track& track = timelines.at(0).tracks.at(0);
    for (int i = 0; i < 30000; ++i) {
      Clip clip = track.clips.at(0);
      clip.id = uuid::make();
      clip.startFrame = 90 * (i + 1);
      track.clips.push_back(clip);
    }
    session.setTimelines(std::move(timelines));
  }
  if (mode == "edit" || mode == "bigedit") {
    session.renameTimeline(session.activeTimelineId(), "Edited before the signal");
    // The edit's undo step closes at the end of this turn.
    QTimer::singleShot(0, [&project] { say(project.isDocumentEdited() ? "ready" : "not edited"); });
  } else if (mode == "busy") {
    session.renameTimeline(session.activeTimelineId(), "Edited before the signal");
    // A turn after the edit's, then a job that holds the main thread.
    QTimer::singleShot(0, [] {
      QTimer::singleShot(0, [] {
        say("ready");
        std::this_thread::sleep_for(std::chrono::minutes(10));
      });
    });
  } else if (mode == "gone") {
    session.renameTimeline(session.activeTimelineId(), "Edited before the display went");
    QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { say("ready"); }); });
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, [] {
      char line[16] = {};
      if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 || std::strncmp(line, "gone", 4) != 0) return;
      qWarning("The X11 connection broke (error 1). Did the X11 server die?");
      std::exit(1);
    });
  } else if (mode == "open") {
    say("ready");
    return 0;
  } else if (mode == "hold") {
    say("ready");
  } else if (mode == "saveloop" || mode == "killat") {
    say("ready");
    QTimer::singleShot(0, [&project, chats] { saveLoop(project, *chats, 0); });
  } else {
    return 2;
  }
  const int status = app.exec();
  DocumentController::shared().removeDocument(&project);
  return status;
}
