#pragma once
// The list of open documents, and the saves that stand in for the system
// autosave at quit: on quit, on session logout and on SIGTERM every edited
// document with a location is saved synchronously before the process ends.
//
// Main thread only. The SIGTERM handler itself only writes one byte to a
// pipe; the main loop sees it through a socket notifier, saves, and exits
// with status 0. The handler is reset by its first delivery, so a second
// SIGTERM during a stuck save ends the process the usual way.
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
  // and installs the SIGTERM handler. Once per process; later calls do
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
};

}  // namespace tremvalo
