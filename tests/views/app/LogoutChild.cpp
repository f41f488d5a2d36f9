// A project process for the logout tests, a widget application on the X
// display that meets the session manager named by SESSION_MANAGER as the
// program does: the document controller's logout and signal handling and
// the program's own save questions. It opens the package named last on
// the command line, makes one unsaved edit, prints "ready" and runs until
// the session ends it. Each question that shows is printed as "asking "
// and its object name. The first argument:
//   wait       only waits;
//   saveas     also presses «Зберегти як…» when the unsaved-edits question
//              shows, so that the file dialog is what shows next;
//   recovered  prints "copy " and each recovery copy an earlier run wrote,
//              as the program's start announces them, then "done".
#include <cstdio>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "core/platform/document/DocumentController.h"
#include "session/document/ChildProject.h"
#include "session/document/VideoProject.h"
#include "views/app/ProjectPanels.h"

using namespace tremvalo;

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[argc - 1]));
  if (mode == "recovered") {
    for (const QString& copy : DocumentController::takeRecoveredCopies()) say("copy " + copy.toStdString());
    say("done");
    return 0;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  DocumentController::shared().installShutdownHandlers();
  DocumentController::shared().setPresenter(&ProjectPanels::documentPrompts());

  VideoProject project(VideoProjectEnvironment{});
  if (auto refused = document_child::openListed(project, url)) {
    say("refused " + *refused);
    return 3;
  }
  EditorViewModel& session = project.editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Edited before the logout");
  QTimer::singleShot(0, [&project] { say(project.isDocumentEdited() ? "ready" : "not edited"); });

  // The questions run their own loops; a timer still fires inside them.
  QWidget* lastAsked = nullptr;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* asking = QApplication::activeModalWidget();
    if (!asking || asking == lastAsked || !asking->isVisible()) return;
    lastAsked = asking;
    say("asking " + asking->objectName().toStdString());
    if (mode != "saveas" || asking->objectName() != QLatin1String("unsavedEditsAlert")) return;
    for (QAbstractButton* button : asking->findChildren<QAbstractButton*>())
      if (button->text() == QString::fromUtf8("Зберегти як…")) button->click();
  });
  watch.start(20);

  const int status = app.exec();
  DocumentController::shared().removeDocument(&project);
  return status;
}
