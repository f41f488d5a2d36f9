#include "core/platform/document/DocumentController.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QThread>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/document/Document.h"

namespace tremvalo {
namespace {

int gTerminationPipe[2] = {-1, -1};
// The same signals for the watchdog, and the main thread's word.
int gWatchdogPipe[2] = {-1, -1};
constexpr char kWatchdogStop = 0;      // the main loop ended
constexpr char kWatchdogSaved = 127;   // the signal's saves are done

// The signals that end a session: a kill or shutdown, Ctrl+C in a
// terminal, a closed terminal or session, Ctrl+\ in a terminal.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void onTerminationSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(gTerminationPipe[1], &byte, 1);
  if (gWatchdogPipe[1] >= 0) n = ::write(gWatchdogPipe[1], &byte, 1);
  errno = saved;
}

QtMessageHandler gPreviousMessageHandler = nullptr;
std::atomic<bool> gDisplayLost{false};

// Qt's X11 plugin says this, and then calls exit(1) on the spot: no event,
// signal or quit of ours comes after it, so the keep runs here.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gPreviousMessageHandler) gPreviousMessageHandler(type, context, message);
  if (message.startsWith(QLatin1String("The X11 connection broke")) && !gDisplayLost.exchange(true))
    DocumentController::shared().keepOnDisplayLoss();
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
  documents_.erase(std::remove_if(documents_.begin(), documents_.end(), [](const auto& d) { return !d; }),
                   documents_.end());
  documents_.emplace_back(document);
  emit documentsChanged();
}

void DocumentController::removeDocument(Document* document) {
  const auto before = documents_.size();
  documents_.erase(std::remove_if(documents_.begin(), documents_.end(),
                                  [document](const auto& d) { return !d || d == document; }),
                   documents_.end());
  if (documents_.size() != before) emit documentsChanged();
}

void DocumentController::saveAllEditedDocuments() {
  for (Document* document : documents()) {
    if (!document->isDocumentEdited() && !document->hasSaveInProgress()) continue;
    const QPointer<Document> guard(document);
    if (auto error = document->saveEditedSynchronously()) {
      Log::app().error("save at exit failed for " + document->displayName().toStdString() + ": " +
                       error->description);
      if (guard) keepUnsavedEdits(*document, *error);
    }
  }
}

void DocumentController::saveAllEditedDocumentsAtLogout(const std::function<bool()>& mayAsk) {
  std::optional<bool> granted;  // asked once, when a question is first due
  mayAskAtLogout_ = [&] {
    if (!granted) granted = mayAsk && mayAsk();
    if (!*granted && !terminating_) Log::app().notice("logout: the session manager allows no questions; unsaved edits go into recovery copies");
    return *granted;
  };
  // The session manager's Die comes as a quit event to the application,
  // also while its leave is awaited or a question shows.
  QCoreApplication* app = QCoreApplication::instance();
  if (app) app->installEventFilter(this);
  saveAllEditedDocuments();
  if (app) app->removeEventFilter(this);
  mayAskAtLogout_ = nullptr;
}

bool DocumentController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || !mayAskAtLogout_)
    return QObject::eventFilter(watched, event);
  // The session ends now, whatever is being asked: nobody will answer, so
  // the edits go where a terminating signal puts them. Exiting ends the
  // loops of the wait and of any question, and every one started after;
  // the main loop ends once the saves are done. Qt's own handling would
  // close the windows, and their projects, in the middle of those saves.
  if (!terminating_)
    Log::app().notice("logout: the session manager ended the session during its saves; unsaved edits go into recovery copies");
  terminating_ = true;
  QCoreApplication::exit(0);
  return true;
}

void DocumentController::autosaveFailed(Document& document, const DocumentError& error) {
  if (presenter_) presenter_->autosaveFailed(document, error);
}

void DocumentController::savedAgain(Document& document) {
  if (presenter_) presenter_->savedAgain(document);
}

bool DocumentController::keepUnsavedEdits(Document& document, DocumentError error) {
  const std::string name = document.displayName().toStdString();
  const QPointer<Document> guard(&document);
  // A terminating signal leaves no time to ask, and a logout asks the
  // session manager first.
  if (presenter_ && !terminating_ && (!mayAskAtLogout_ || mayAskAtLogout_())) {
    for (;;) {
      const std::optional<QUrl> chosen = presenter_->locationForUnsavedEdits(document, error);
      if (!guard) return false;
      // The session ended while it was asked: nobody answered.
      if (terminating_) break;
      if (!chosen) {
        Log::app().notice("unsaved edits of " + name + " discarded");
        return false;
      }
      auto saved = document.saveAsSynchronously(*chosen);
      if (!guard) return false;
      if (!saved) return true;
      if (terminating_) break;
      error = *saved;
      Log::app().error("save as failed for " + name + ": " + error.description);
    }
  }
  if (writeRecoveryCopy(document)) return true;
  Log::app().error("no recovery copy of " + name + " could be written; its unsaved edits are lost");
  return false;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kRecoveredCopiesKey = "recoveredProjectCopies";

// "<name> (відновлено).<ext>" in the folder, or the first free numbered one.
fs::path freeRecoveryPath(const fs::path& folder, const std::string& name, const std::string& extension) {
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? " (відновлено)" : " (відновлено " + std::to_string(n) + ")";
    const fs::path path = folder / (name + suffix + extension);
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return path;
  }
}

// The app's own folder for recovery copies, in its data folder.
fs::path recoveryFolder() {
  return filename::bytesOf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                           QStringLiteral("/Recovered"));
}

}  // namespace

std::optional<QUrl> DocumentController::writeRecoveryCopy(Document& document) {
  if (!document.fileURL()) return std::nullopt;
  const fs::path package(filename::localPath(document.fileURL()->adjusted(QUrl::StripTrailingSlash)));
  const QPointer<Document> guard(&document);
  return writeRecoveryCopy(package.string(), document.displayName().toStdString(), document.locationFolder(),
                           [&](const QUrl& target) -> RecoveryWrite {
                             auto error = document.saveAsSynchronously(target);
                             if (!guard) return {false, {}, true};
                             return {!error, error ? error->description : std::string()};
                           });
}

std::optional<QUrl> DocumentController::writeRecoveryCopy(const std::string& packagePath, const std::string& name,
                                                          const std::optional<FolderIdentity>& openedFolder,
                                                          const std::function<RecoveryWrite(const QUrl&)>& write) {
  const fs::path package(packagePath);
  const std::string nativeName = filename::bytesOf(name);
  std::vector<fs::path> folders;
  // Beside the package only while its folder is the one the location was
  // set in: after a drive or a bind mount goes away its mount point is an
  // empty folder (on another device, or on the same one under another
  // inode), where a copy would be hidden once the mount is back.
  const std::optional<FolderIdentity> now = folderIdentityOf(package.parent_path());
  if (now && openedFolder && openedFolder->isSameFolder(*now))
    folders.push_back(package.parent_path());
  else
    Log::app().warning("the folder of " + name + " is gone or is not the folder it was opened in: " +
                       filename::textOf(package.parent_path().string()) +
                       "; its recovery copy goes to the app's recovery folder");
  folders.push_back(recoveryFolder());
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // Only the app's own folder is made; the package's is never made again.
    if (folder != package.parent_path() && !fs::create_directories(folder, ec) && ec) continue;
    const fs::path path = freeRecoveryPath(folder, nativeName, package.extension().string());
    const std::string shown = filename::textOf(path.string());
    const QUrl target = filename::fileUrl(path.string());
    // Noted before it is written: the process may end inside the write
    // (the display gone, Xlib ends it), and a copy on disk that the next
    // start does not announce is as good as lost. The start passes over
    // a noted copy that did not come to hold a project.
    noteRecoveredCopy(target.toLocalFile(), true);
    const RecoveryWrite written = write(target);
    if (written.abandon || !written.written) noteRecoveredCopy(target.toLocalFile(), false);
    if (written.abandon) return std::nullopt;
    if (!written.written) {
      Log::app().error("recovery copy of " + name + " not written to " + shown + ": " + written.error);
      // The path was free: whatever is there now is the failed copy's,
      // and it would only hold space and open as a broken project.
      fs::remove_all(path, ec);
      if (ec) Log::app().error("failed recovery copy not removed: " + shown + ": " + ec.message());
      continue;
    }
    Log::app().notice("unsaved edits of " + name + " saved as a recovery copy: " + shown);
    return target;
  }
  return std::nullopt;
}

void DocumentController::noteRecoveredCopy(const QString& path, bool noted) {
  // The quit watchdog notes its copies from its own thread.
  static std::mutex noting;
  std::lock_guard guard(noting);
  UserDefaults& defaults = UserDefaults::standard();
  QStringList copies = defaults.stringArrayForKey(QString::fromLatin1(kRecoveredCopiesKey)).value_or(QStringList{});
  if (noted)
    copies.append(path);
  else
    copies.removeAll(path);
  defaults.setStringArray(QString::fromLatin1(kRecoveredCopiesKey), copies);
}

QStringList DocumentController::takeRecoveredCopies() {
  UserDefaults& defaults = UserDefaults::standard();
  QStringList copies = defaults.stringArrayForKey(QString::fromLatin1(kRecoveredCopiesKey)).value_or(QStringList{});
  if (!copies.isEmpty()) defaults.removeObject(QString::fromLatin1(kRecoveredCopiesKey));
  return copies;
}

void DocumentController::installShutdownHandlers() {
  QCoreApplication* app = QCoreApplication::instance();
  if (shutdownHandlersInstalled_ || !app) return;
  shutdownHandlersInstalled_ = true;
  connect(app, &QCoreApplication::aboutToQuit, this, &DocumentController::saveAllEditedDocuments);
  // After the saves: a signal during them still has its bound.
  connect(app, &QCoreApplication::aboutToQuit, this, &DocumentController::stopWatchdog);
  // The session manager's logout request exists only on a GUI application.
  // Its leave comes before any question: a question it did not allow holds
  // the logout with nobody to answer it.
  if (auto* gui = qobject_cast<QGuiApplication*>(app))
    connect(
        gui, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
          saveAllEditedDocumentsAtLogout([&manager] { return manager.allowsInteraction(); });
          manager.release();
        },
        Qt::DirectConnection);
  installTerminationHandler();
  gPreviousMessageHandler = qInstallMessageHandler(onQtMessage);
}

void DocumentController::keepOnDisplayLoss() {
  Log::app().error("the display connection broke; writing what each project last showed before the program ends");
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) publishQueuedChanges();
  writeLastPublished();
  std::fflush(nullptr);
}

void DocumentController::installTerminationHandler() {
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
  action.sa_flags = SA_RESTART;
  if (::pipe2(gWatchdogPipe, O_CLOEXEC | O_NONBLOCK) == 0)
    watchdog_ = std::thread([this] { watchTermination(); });
  else
    Log::app().error(std::string("quit watchdog not started: ") + std::strerror(errno));
  for (const int signal : kTerminationSignals) ::sigaction(signal, &action, nullptr);
}

void DocumentController::setTerminationKeep(const void* key, std::function<bool()> keep) {
  std::lock_guard guard(keepsMutex_);
  keeps_[key] = std::move(keep);
}

void DocumentController::forgetTerminationKeep(const void* key) {
  publications_.erase(key);
  std::lock_guard guard(keepsMutex_);
  keeps_.erase(key);
}

bool DocumentController::writeLastPublished() {
  std::vector<std::function<bool()>> keeps;
  {
    std::lock_guard guard(keepsMutex_);
    for (const auto& [key, keep] : keeps_) keeps.push_back(keep);
  }
  bool kept = true;
  for (const auto& keep : keeps) kept = keep() && kept;
  return kept;
}

void DocumentController::queuePublication(const void* key, std::function<void()> publish) {
  if (publish)
    publications_[key] = std::move(publish);
  else
    publications_.erase(key);
}

void DocumentController::publishQueuedChanges() {
  // A publication may queue another (it runs the document's code).
  while (!publications_.empty()) {
    auto publish = std::move(publications_.begin()->second);
    publications_.erase(publications_.begin());
    if (publish) publish();
  }
}

namespace {

// The next byte of the watchdog's pipe, waiting until `deadline` (none:
// for ever); none when the time ran out first.
std::optional<char> nextWatchdogByte(std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    char byte;
    if (::read(gWatchdogPipe[0], &byte, 1) == 1) return byte;
    int timeoutMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      timeoutMs = static_cast<int>(left.count());
    }
    pollfd ready{gWatchdogPipe[0], POLLIN, 0};
    ::poll(&ready, 1, timeoutMs);
  }
}

}  // namespace

void DocumentController::watchTermination() {
  const std::optional<char> first = nextWatchdogByte(std::nullopt);
  if (!first || *first == kWatchdogStop) return;
  const auto deadline = std::chrono::steady_clock::now() + kTerminationBound;
  // Repeated signals change nothing.
  bool saved = false;
  for (std::optional<char> byte; (byte = nextWatchdogByte(deadline));) {
    if (*byte == kWatchdogStop) return;
    saved = saved || *byte == kWatchdogSaved;
  }
  // Past its saves nothing is left to lose: only the rest of the quit is
  // cut short.
  if (saved) {
    Log::app().warning("the program did not end within " + std::to_string(kTerminationBound.count()) +
                       " ms of the signal after saving; ending");
    std::fflush(nullptr);
    ::_exit(0);
  }
  Log::app().error("the program did not end within " + std::to_string(kTerminationBound.count()) +
                   " ms of the signal; writing what each project last showed and ending");
  const bool kept = writeLastPublished();
  std::fflush(nullptr);
  // Not exit(): the main thread still runs and uses what exit() destroys.
  ::_exit(kept ? 0 : 1);
}

void DocumentController::stopWatchdog() {
  if (!watchdog_.joinable()) return;
  [[maybe_unused]] const ssize_t n = ::write(gWatchdogPipe[1], &kWatchdogStop, 1);
  watchdog_.join();
}

void DocumentController::onTerminationRequested() {
  char buffer[64];
  ssize_t n = 0;
  int signal = SIGTERM;
  while ((n = ::read(gTerminationPipe[0], buffer, sizeof buffer)) > 0) signal = buffer[0];
  if (terminating_) return;
  terminating_ = true;
  Log::app().notice(std::string(signalName(signal)) + ": saving edited documents before exit");
  saveAllEditedDocuments();
  if (gWatchdogPipe[1] >= 0) {
    [[maybe_unused]] const ssize_t told = ::write(gWatchdogPipe[1], &kWatchdogSaved, 1);
  }
  QCoreApplication::exit(0);
}

}  // namespace tremvalo
