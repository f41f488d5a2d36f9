#pragma once
// The list of open documents, and the saves that stand in for the system
// autosave at quit: on quit, on session logout and on SIGTERM every edited
// document with a location is saved synchronously before the process ends.
//
// Main thread only. SIGTERM, SIGINT (Ctrl+C in a terminal), SIGHUP (a
// closed terminal or session) and SIGQUIT (Ctrl+\) all save: their
// handler only writes one byte to a pipe; the main loop sees it through a
// socket notifier, saves, and exits with status 0. Repeats while the
// documents are being saved are ignored, so a second signal never cuts a
// slow save short (SIGKILL still ends a stuck one).
#include <vector>

#include <QObject>
#include <QPointer>

namespace tremvalo {

class Document;

class DocumentController : public QObject {
  Q_OBJECT

 public:
  static DocumentController& shared();

  // Open documents in the order they were added; destroyed ones drop out.
  std::vector<Document*> documents() const;
  // Adding a document twice keeps its first place.
  void addDocument(Document* document);
  void removeDocument(Document* document);

  // Connects the quit and logout paths of the running application object
  // and installs the handler of the terminating signals. Once per process; later calls do
  // nothing.
  void installShutdownHandlers();

 public slots:
  // Each edited document with a location, saved in place one after
  // another on this thread.
  void saveAllEditedDocuments();

 signals:
  void documentsChanged();

 private:
  DocumentController() = default;
  void installTerminationHandler();
  void onTerminationRequested();

  std::vector<QPointer<Document>> documents_;
  bool shutdownHandlersInstalled_ = false;
  bool terminating_ = false;
};

}  // namespace tremvalo
