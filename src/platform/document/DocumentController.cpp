/*
 * Tracks open documents through weak pointers and saves the edited ones when the process is about
 * to end. Application quit, session logout and termination signals all lead to
 * saveAllEditedDocuments. A signal takes a detour: its handler writes to a pipe, and the save runs
 * later from the event loop, where ordinary code is allowed.
 */
#include "platform/document/DocumentController.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/document/Document.h"
#include "utilities/Log.h"

namespace tremvalo {
namespace {

// Read end first, write end second. It sits at file scope because a signal handler receives no
// object to work on.
int gTerminationPipe[2] = {-1, -1};

// The signals that end a session: a kill or shutdown, Ctrl+C in a
// terminal, a closed terminal or session, Ctrl+\ in a terminal.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Runs in signal context, so it may use only async-signal-safe calls such as write. errno is
// restored because the interrupted code may be about to read its own value. When the pipe is full
// the byte is lost without harm, since the bytes already queued wake the loop.
extern "C" void onTerminationSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(gTerminationPipe[1], &byte, 1);
  errno = saved;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "SIGTERM";
  }
}

}  // namespace

DocumentController& DocumentController::shared() {
  static DocumentController* controller = new DocumentController;  // lives for the process
  return *controller;
}

// Copies the live entries, so a loop over the result is not disturbed when documents_ changes. The
// pointers themselves are plain and hold only while their documents exist.
std::vector<Document*> DocumentController::documents() const {
  std::vector<Document*> out;
  for (const QPointer<Document>& d : documents_)
    if (d) out.push_back(d.data());
  return out;
}

void DocumentController::addDocument(Document* document) {
  if (!document) return;
  for (const QPointer<Document>& d : documents_)
    if (d == document) return;
  // Destroyed documents leave null entries behind without a signal; they are swept out here.
  documents_.erase(std::remove_if(documents_.begin(), documents_.end(), [](const auto& d) { return !d; }),
                   documents_.end());
  documents_.emplace_back(document);
  emit documentsChanged();
}

// Null entries go together with the given document, so documentsChanged can fire even when that
// document was not in the list.
void DocumentController::removeDocument(Document* document) {
  const auto before = documents_.size();
  documents_.erase(std::remove_if(documents_.begin(), documents_.end(),
                                  [document](const auto& d) { return !d || d == document; }),
                   documents_.end());
  if (documents_.size() != before) emit documentsChanged();
}

void DocumentController::saveAllEditedDocuments() {
  for (Document* document : documents()) {
    // A document with a save still running is included even if it no longer counts as edited.
    if (!document->isDocumentEdited() && !document->hasSaveInProgress()) continue;
    // An error is logged and the loop goes on, so one failed save does not keep the other
    // documents from being saved.
    if (auto error = document->saveEditedSynchronously())
      Log::app().error("save at exit failed for " + document->displayName().toStdString() + ": " +
                       error->description);
  }
}

void DocumentController::installShutdownHandlers() {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object the flag stays unset, so a later call can still install the
  // handlers.
  if (shutdownHandlersInstalled_ || !app) return;
  shutdownHandlersInstalled_ = true;
  connect(app, &QCoreApplication::aboutToQuit, this, &DocumentController::saveAllEditedDocuments);
  // The session manager's logout request exists only on a GUI application.
  if (app->metaObject()->indexOfSignal("commitDataRequest(QSessionManager&)") >= 0)
    connect(app, SIGNAL(commitDataRequest(QSessionManager&)), this, SLOT(saveAllEditedDocuments()),
            Qt::DirectConnection);
  installTerminationHandler();
}

void DocumentController::installTerminationHandler() {
  // Non-blocking mode matters at both ends: the reading loop stops once the pipe is empty, and the
  // signal handler cannot hang on a full one. The pipe must exist before any handler is
  // registered.
  if (::pipe2(gTerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log::app().error(std::string("SIGTERM handler not installed: ") + std::strerror(errno));
    return;
  }
  auto* notifier = new QSocketNotifier(gTerminationPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  connect(notifier, &QSocketNotifier::activated, this, &DocumentController::onTerminationRequested);

  // Not reset by a delivery: a repeated signal while the documents are
  // being saved only adds a byte to the pipe, and the save runs to its end.
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Lets many system calls interrupted by a signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kTerminationSignals) ::sigaction(signal, &action, nullptr);
}

// Empties the pipe first, as the notifier keeps firing while bytes remain. The last byte read
// names the signal in the log: SIGTERM followed by SIGINT is logged as SIGINT.
void DocumentController::onTerminationRequested() {
  char buffer[64];
  ssize_t n = 0;
  int signal = SIGTERM;
  while ((n = ::read(gTerminationPipe[0], buffer, sizeof buffer)) > 0) signal = buffer[0];
  if (terminating_) return;
  // Set before the save, so a nested call during it returns early.
  terminating_ = true;
  Log::app().notice(std::string(signalName(signal)) + ": saving edited documents before exit");
  saveAllEditedDocuments();
  // Makes the event loop return, which emits aboutToQuit and runs the save once more; documents
  // with nothing left to save are skipped then.
  QCoreApplication::exit(0);
}

}  // namespace tremvalo
