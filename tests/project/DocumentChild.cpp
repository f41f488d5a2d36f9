// A project process for the shutdown tests: opens the package named on
// the command line and then either
//   sigterm   makes one unsaved edit, prints "ready" and waits (for SIGTERM), or
//   saveloop  edits and saves again and again, printing "saved N" after
//             each save, until it is killed.
#include <cstdio>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "platform/document/DocumentController.h"
#include "project/VideoProject.h"

using namespace tremvalo;

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Conversations whose files change size with every save.
struct ChattyNeighbours : ProjectNeighbours {
  int round = 0;
  std::optional<std::vector<ChatSessionSource>> chatSessions(EditorViewModel&) override {
    std::vector<ChatSessionSource> chats;
    for (int i = 0; i < 1 + round % 4; ++i)
      chats.push_back(
          {"00000000-0000-4000-8000-00000000000" + std::to_string(i), true,
           "{\"round\":" + std::to_string(round) + ",\"pad\":\"" + std::string(20000 * (i + 1), 'x') + "\"}"});
    return chats;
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
  session.setMediaManifest(std::move(manifest));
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
  DocumentController::shared().installShutdownHandlers();

  auto chats = std::make_shared<ChattyNeighbours>();
  VideoProjectEnvironment env;
  env.neighbours = [chats] { return chats; };
  VideoProject project(env);
  project.setAutosaveDelay(std::chrono::hours(1));
  project.setFileURL(url);
  if (!project.read(url, VideoProject::kFileType)) return 3;
  project.makeWindowControllers();
  DocumentController::shared().addDocument(&project);

  EditorViewModel& session = project.editorViewModel();
  if (mode == "sigterm") {
    session.renameTimeline(session.activeTimelineId(), "Edited before SIGTERM");
    // The edit's undo step closes at the end of this turn.
    QTimer::singleShot(0, [&project] { say(project.isDocumentEdited() ? "ready" : "not edited"); });
  } else if (mode == "saveloop") {
    say("ready");
    QTimer::singleShot(0, [&project, chats] { saveLoop(project, *chats, 0); });
  } else {
    return 2;
  }
  const int status = app.exec();
  DocumentController::shared().removeDocument(&project);
  return status;
}
