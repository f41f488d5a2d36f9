// batch-run-driver PACKAGE FOLDER COUNT: a program that runs a real batch
// job and can be killed in the middle of it. It makes COUNT videos in
// FOLDER, opens a session saved at PACKAGE with them in its library, signs
// in to a backend stand-in of its own whose transcription answers after 2 s,
// and confirms run_batch with a transcribe step. It prints
// "done N" each time the job's done count grows and runs until killed.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "BatchLibrary.h"
#include "core/platform/undo/UndoManager.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/batch/BatchJobController.h"
#include "support/CloudServices.h"

using namespace tremvalo;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: batch-run-driver PACKAGE FOLDER COUNT\n");
    return 2;
  }
  const auto videos = tremvalo::testing::makeBatchVideos(argv[2], std::atoi(argv[3]));
  if (videos.empty()) return 1;

  testsupport::BackendStub stub;
  stub.on("POST", "/api/desktop/transcribe", {200, tremvalo::testing::kBatchTranscript, 2000});
  testsupport::cloud::signIn(stub);

  UserDefaults defaults(QString(argv[2]) + "/preferences.json");
  UndoManager undo;
  SessionServices services;
  services.defaults = &defaults;
  services.batch = makeBatchController();
  EditorViewModel vm(std::move(services));
  vm.setUndoManager(&undo);
  tremvalo::testing::load(vm, {tremvalo::testing::timelineNamed("MAIN", "Main")});
  tremvalo::testing::addBatchVideos(vm, videos);
  vm.setProjectURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));

  ToolExecutor executor(&vm);
  auto started = executor.execute(
      "run_batch", Json{{"steps", Json::array({Json{{"kind", "transcribe"}}})}, {"confirm", true}});
  const ToolResult result = QCoro::waitFor(started);
  std::printf("%s\n", result.firstText().c_str());
  std::fflush(stdout);
  if (result.isError) return 1;

  BatchJobController* batch = BatchJobController::of(vm);
  int64_t done = 0;
  // The job is written right after observers hear of the change: the line
  // goes out in a later turn, once the file holds what it reports.
  QObject::connect(batch, &BatchJobController::jobChanged, [&] {
    if (!batch->job() || batch->job()->doneCount() == done) return;
    done = batch->job()->doneCount();
    QTimer::singleShot(0, [n = done] {
      std::printf("done %lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    });
  });
  return app.exec();
}
