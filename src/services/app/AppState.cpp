/*
 * Creates, opens, shows and closes projects, tracks the active one and holds the MCP service. New
 * and loaded projects both pass through adopt() before their windows are made, so that their
 * closed and destroyed signals clean up what projectWindowBuilt() recorded. Creating, opening and
 * closing are coroutines: a project or this object may be gone after a co_await, so QPointers are
 * tested again there. The window presenter, Home and the prompts are optional hooks, and a step
 * whose hook is unset is skipped. Package paths are compared and registered in standardised form.
 */
#include "services/app/AppState.h"

#include <sys/stat.h>

#include <cerrno>

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <filesystem>
#include <qcoro/qcorofuture.h>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/document/DocumentController.h"
#include "core/telemetry/Analytics.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"
#include "session/document/ProjectPackage.h"
#include "session/document/VideoProject.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace {

std::string localPath(const QUrl& url) { return filename::localPath(url); }

QString standardizedPath(const QUrl& url) { return filename::qtText(package::standardizedPath(localPath(url))); }

// Both sides are standardised, so two spellings of one location match. A project without a file
// URL matches nothing.
bool samePackage(const VideoProject& project, const QUrl& url) {
  const auto& location = project.fileURL();
  return location && standardizedPath(*location) == standardizedPath(url);
}

bool anythingAt(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link also counts as something at the path.
  return ::lstat(path.c_str(), &info) == 0;
}

QVariantMap projectProperties(VideoProject& project) {
  const auto& id = project.editorViewModel().projectId();
  return {{"project_id", QString::fromStdString(id.value_or("unknown"))}};
}

// The document's save, awaited: none on success, else its error.
QCoro::Task<std::optional<DocumentError>> saved(VideoProject& project, QUrl url, SaveOperation operation) {
  // A QPromise can only be moved; sharing it lets the completion callback be copied.
  auto promise = std::make_shared<QPromise<std::optional<DocumentError>>>();
  QFuture<std::optional<DocumentError>> result = promise->future();
  promise->start();
  auto finish = [promise](const std::optional<DocumentError>& error) {
    promise->addResult(error);
    promise->finish();
  };
  // An autosave goes to the document's own location, so url is ignored here and closeProject() can
  // pass an empty one.
  if (operation == SaveOperation::autosaveInPlace)
    project.autosave(finish);
  else
    project.save(url, VideoProject::kFileType, operation, finish);
  // Waiting through a QFuture<void> does not take the result, so a future that finished without
  // one can be told apart on the next line.
  co_await QFuture<void>(result);
  if (result.resultCount() == 0) co_return DocumentError::fileWriteUnknown();
  co_return result.result();
}

}  // namespace

QUrl standardizedPackageURL(const QUrl& url) { return QUrl::fromLocalFile(standardizedPath(url)); }

std::string ProjectError::description() const {
  switch (kind) {
    case Kind::nameTaken: {
      // The subject is the package's path here. Only the last suffix is cut, so dots inside the
      // project's name stay.
      const std::string name = QFileInfo(filename::qtText(subject))
                                   .completeBaseName()
                                   .toStdString();
      return "Проєкт «" + name + "» у цій теці вже є. Виберіть іншу назву.";
    }
    case Kind::invalidName:
      return "\u201C" + subject +
             "\u201D isn't a valid project name. Use a plain name without slashes or path components.";
    case Kind::fileSystem:
      return subject;
    case Kind::document:
      return documentError.description;
  }
  return subject;
}

std::string OpenSampleError::description() const {
  // The sample's own error goes first; with neither error set the text is empty.
  if (sample) return sample->description();
  return document ? document->description : std::string();
}

AppState& AppState::shared() {
  static AppState* state = new AppState;  // lives for the process
  return *state;
}

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

void AppState::setActiveProject(VideoProject* project) {
  // Setting the same project again emits nothing; null clears the active project.
  if (activeProject_ == project) return;
  activeProject_ = project;
  emit activeProjectChanged();
}

// Reads the document controller's list, so a project appears here only after addDocument().
std::vector<VideoProject*> AppState::openProjects() const {
  std::vector<VideoProject*> out;
  for (Document* document : DocumentController::shared().documents())
    if (auto* project = qobject_cast<VideoProject*>(document)) out.push_back(project);
  return out;
}

void AppState::startTour(EditorViewModel& session) const {
  if (tourStarter_) tourStarter_(session);
}

// ---- Windows ----

void AppState::projectWindowBuilt(VideoProject& project, QObject* window) {
  // Without a window there is nothing to track, but the project still becomes the active one.
  if (window) windows_[&project].emplace_back(window);
  setActiveProject(&project);
  project.editorViewModel().refreshProjectId();
  recordProjectActive(project);
  if (home_) home_->hideHome();
  showWindows(project);
}

// Returns a copy, so callers may show, hide or delete windows while looping over it. Windows
// already destroyed are skipped; their entries stay until the project itself is destroyed.
std::vector<QObject*> AppState::windows(const VideoProject& project) const {
  std::vector<QObject*> out;
  if (auto it = windows_.find(&project); it != windows_.end())
    for (const QPointer<QObject>& window : it->second)
      if (window) out.push_back(window.data());
  return out;
}

void AppState::showWindows(VideoProject& project) {
  if (!windowPresenter_) return;
  for (QObject* window : windows(project)) windowPresenter_->show(window);
}

void AppState::orderOutWindows(VideoProject& project) {
  if (!windowPresenter_) return;
  for (QObject* window : windows(project)) windowPresenter_->hide(window);
}

void AppState::bringForward() {
  if (activeProject_)
    showWindows(*activeProject_);
  else if (home_)
    home_->showHome();
}

// ---- Creating ----

Expected<QString, ProjectError> AppState::validatedProjectName(const QString& name) {
  QString trimmed = name.trimmed();
  // A blank name such as "  " becomes the default name instead of an error.
  if (trimmed.isEmpty()) trimmed = QString::fromLatin1(kDefaultProjectName);
  // createProject() appends the name to a folder as one path component. A separator or ".." would
  // place the package somewhere else.
  if (trimmed.contains('/') || trimmed.contains('\\') || trimmed == "." || trimmed == "..")
    return unexpected(ProjectError::invalidName(trimmed.toStdString()));
  return trimmed;
}

std::pair<QString, QString> AppState::folderAndName(const QUrl& chosen) {
  const QFileInfo info(chosen.toLocalFile());
  QString name = info.fileName();
  const QString suffix = QLatin1Char('.') + QLatin1String(package::kExtension);
  // createProject() adds the extension itself, so a typed one is cut to keep it from appearing
  // twice. Other suffixes stay: "Cut.v2" is returned whole.
  if (name.endsWith(suffix)) name.chop(suffix.size());
  return {info.absolutePath(), name};
}

// Builds a project that has a location but has not been saved yet. URL and type are set first and
// adopt() connects the signals before any window exists; the document joins the controller's list
// last. This object is its QObject parent.
VideoProject* AppState::instantiateProject(const QUrl& url) {
  auto* project = new VideoProject(VideoProject::environment(), this);
  project->setFileURL(url);
  project->setFileType(VideoProject::kFileType);
  adopt(*project);
  project->makeWindowControllers();
  showWindows(*project);
  DocumentController::shared().addDocument(project);
  return project;
}

// Checks the name, makes sure the folder exists, claims the package path under a lock, then lists,
// shows and saves the project. Expected failures come back as a ProjectError, and a failed first
// save is rolled back at the end.
QCoro::Task<Expected<VideoProject*, ProjectError>> AppState::createProject(QString name,
                                                                           std::optional<QString> inFolder) {
  auto valid = validatedProjectName(name);
  if (!valid) co_return unexpected(valid.error());
  const std::filesystem::path folder =
      inFolder ? std::filesystem::path(filename::bytesOf(*inFolder))
               : std::filesystem::path(Project::storageDirectory());
  std::error_code error;
  // A folder that already exists is no error here; missing parents are made as well.
  std::filesystem::create_directories(folder, error);
  if (error) co_return unexpected(ProjectError::fileSystem(folder.string() + ": " + error.message()));
  const std::string packagePath = (folder / (filename::bytesOf(*valid) + "." + package::kExtension)).string();
  // What a creation cut off before its first save committed leaves holds
  // no project; it does not keep the name from a new one.
  if (anythingAt(packagePath) && !package::removeUnfinishedPackage(packagePath))
    co_return unexpected(ProjectError::nameTaken(packagePath));
  // The folder comes with its lock, held until the project's own save
  // shares it: a kill from here on leaves what the next start can tell
  // from a folder of the user's.
  auto made = package::PackageLock::acquireNew(packagePath);
  // The path may have been taken since the check above. EEXIST from the creation itself is
  // therefore reported as a taken name too, and other failures keep their document error.
  if (!made) {
    if (made.error().kind == DocumentError::Kind::fileSystem && made.error().code == EEXIST)
      co_return unexpected(ProjectError::nameTaken(packagePath));
    co_return unexpected(ProjectError::document(made.error()));
  }

  // Remembered before the new project can become active, for the way back if its save fails. It is
  // a QPointer because that project may close during the save.
  QPointer<VideoProject> previous = activeProject_;
  const QUrl url = filename::fileUrl(packagePath);
  // Listed before its window is built and its first save made, so that a
  // package whole after a kill is found at the next start (and one left
  // unfinished is cleared then).
  registerLocation(url);
  QPointer<VideoProject> project = instantiateProject(url);
  const std::optional<DocumentError> saveError = co_await saved(*project, url, SaveOperation::save);
  if (!project) co_return unexpected(ProjectError::document(DocumentError::fileWriteUnknown()));
  if (!saveError) {
    // The id is read again before recording, since both records below take it from the view model.
    project->editorViewModel().refreshProjectId();
    recordProjectCreated(*project);
    recordProjectOpened(*project);
    co_return project.data();
  }

  // Undoes the steps above: the document closes, its package is deleted and its listing removed.
  // The result of the deletion is ignored, because the save error is the one to report.
  project->close();
  std::filesystem::remove_all(packagePath, error);
  // The URL is built the same way as in registerLocation(), so both name the same entry.
  ProjectRegistry::shared().remove(fileurl::fromPath(package::standardizedPath(packagePath)));
  if (previous) {
    makeActiveAndShow(*previous);
  }
  co_return unexpected(ProjectError::document(*saveError));
}

void AppState::createProjectInteractively() {
  chooseNewProject(filename::qtText(Project::storageDirectory()),
                   QString::fromLatin1(kDefaultProjectName));
}

// Asks for a location and creates a project there. A taken or invalid name leads to a new call
// with the same folder and typed name, so the panel returns until creation succeeds, fails in
// another way or the panel gives no local file.
void AppState::chooseNewProject(const QString& folder, const QString& name) {
  if (!prompts_.chooseNewProjectLocation) return;
  prompts_.chooseNewProjectLocation(folder, name, [self = QPointer<AppState>(this)](QUrl location) {
    // An empty URL is not a local file either, so it ends here without a message.
    if (!self || !location.isLocalFile()) return;
    const auto [chosenFolder, typed] = folderAndName(location);
    async::startTask([self, typed = typed, chosenFolder = chosenFolder]() -> QCoro::Task<> {
      auto created = co_await self->createProject(typed, chosenFolder);
      if (created || !self) co_return;
      self->showError(created.error().description());
      // The user only has to change the name: the panel comes back with it.
      const ProjectError::Kind kind = created.error().kind;
      if (self && (kind == ProjectError::Kind::nameTaken || kind == ProjectError::Kind::invalidName))
        self->chooseNewProject(chosenFolder, typed);
    });
  });
}

// ---- Opening ----

void AppState::makeActiveAndShow(VideoProject& project) {
  setActiveProject(&project);
  // Comes before recordProjectActive(), which reads the id and records nothing without one.
  project.editorViewModel().refreshProjectId();
  recordProjectActive(project);
  if (home_) home_->hideHome();
  showWindows(project);
}

// Brings an already open project forward instead of loading its package a second time. Returns
// null when it is not open, and then nothing has been registered or changed.
VideoProject* AppState::showExistingProject(const QUrl& url, bool registerLocation_, ProjectOpenOptions options) {
  VideoProject* found = nullptr;
  for (VideoProject* project : openProjects())
    if (samePackage(*project, url)) {
      found = project;
      break;
    }
  if (!found) return nullptr;
  if (registerLocation_) registerLocation(url);
  makeActiveAndShow(*found);
  apply(options, *found);
  return found;
}

// Returns the open project for the package, or loads it. The look for an open one is made before
// and after the load, because another open of the same package can finish while this one waits.
QCoro::Task<Expected<VideoProject*, DocumentError>> AppState::openProjectAsync(QUrl url, bool registerLocation_,
                                                                              ProjectOpenOptions options) {
  const QUrl location = standardizedPackageURL(url);
  if (VideoProject* open = showExistingProject(location, registerLocation_, options)) co_return open;

  QPointer<AppState> self(this);
  auto loaded = co_await VideoProject::load(location);
  if (!self) co_return unexpected(DocumentError::fileWriteUnknown());
  if (!loaded) co_return unexpected(std::move(loaded).error());
  // Opened by someone else while this read ran: theirs wins.
  if (VideoProject* open = showExistingProject(location, registerLocation_, options)) co_return open;

  // Ownership passes from the unique_ptr to the QObject parent. From here on the project is
  // deleted through projectClosed() or along with this object.
  VideoProject* project = loaded->release();
  project->setParent(this);
  adopt(*project);
  project->makeWindowControllers();
  showWindows(*project);
  DocumentController::shared().addDocument(project);
  if (registerLocation_) registerLocation(location);
  project->editorViewModel().refreshProjectId();
  recordProjectOpened(*project);
  apply(options, *project);
  co_return project;
}

void AppState::openProject(const QUrl& url, bool registerLocation_, ProjectOpenOptions options) {
  // The task may outlive the caller's arguments, so it holds copies. A failure is shown to the
  // user, as nobody waits for the result.
  async::startTask([self = QPointer<AppState>(this), url, registerLocation_, options]() -> QCoro::Task<> {
    if (!self) co_return;
    auto opened = co_await self->openProjectAsync(url, registerLocation_, options);
    if (!opened && self) self->showError(opened.error().description);
  });
}

void AppState::openProjectFromPanel() {
  if (!prompts_.chooseProjectToOpen) return;
  prompts_.chooseProjectToOpen([self = QPointer<AppState>(this)](QUrl package) {
    if (self) self->openProject(package, true, {});
  });
}

QCoro::Task<Expected<void, OpenSampleError>> AppState::openSample(std::string slug, bool startTutorial,
                                                                  std::function<void(double)>) {
  // Opens a sample only from the cache; one that is not cached gives the notConfigured error.
  const std::optional<std::string> cached = SampleProjectService::shared().cachedURL(slug);
  if (!cached) co_return unexpected(OpenSampleError{SampleProjectService::SampleError::notConfigured(), {}});
  const auto path = fileurl::toPath(*cached);
  // The cached value may be a file URL or a plain path: when it does not convert from a URL, it is
  // used as the path itself.
  const QUrl url = filename::fileUrl(path.value_or(*cached));
  // The false keeps the sample out of the project registry.
  auto opened = co_await openProjectAsync(url, false, {startTutorial});
  if (!opened) co_return unexpected(OpenSampleError{{}, opened.error()});
  co_return Ok{};
}

void AppState::apply(const ProjectOpenOptions& options, VideoProject& project) {
  if (!options.startTutorial) return;
  // The tour starts on a later turn, after the open has run on. Project and state may both be gone
  // by then, hence the two QPointers.
  async::post(&project, [self = QPointer<AppState>(this), p = QPointer<VideoProject>(&project)] {
    if (self && p) self->startTour(p->editorViewModel());
  });
}

// ---- Closing and Home ----

QCoro::Task<Expected<void, DocumentError>> AppState::closeProject(VideoProject* raw) {
  QPointer<VideoProject> project(raw);
  if (!project) co_return Ok{};
  if (const auto& location = project->fileURL()) registerLocation(*location);
  if (project->isDocumentEdited()) {
    const std::optional<DocumentError> error = co_await saved(*project, {}, SaveOperation::autosaveInPlace);
    // A failed save stops the close: the project stays open with its edits.
    if (error) co_return unexpected(*error);
    // The project was closed by someone else during the save, so nothing is left to do.
    if (!project) co_return Ok{};
  }
  // Read before close(), whose signal handlers may change the active project.
  const bool wasActive = activeProject_ == project;
  project->close();
  if (!wasActive) co_return Ok{};
  setActiveProject(nullptr);
  const std::vector<VideoProject*> remaining = openProjects();
  if (!remaining.empty())
    makeActiveAndShow(*remaining.front());
  else if (home_)
    home_->showHome();
  co_return Ok{};
}

// Leaves the active project for Home without closing it: its windows are hidden and the document
// stays loaded. Unsaved edits are autosaved first.
void AppState::showHome() {
  if (!activeProject_) {
    if (home_) home_->showHome();
    return;
  }
  QPointer<VideoProject> project = activeProject_;
  if (!project->isDocumentEdited()) {
    sendBackToHome(project);
    return;
  }
  // Home follows whatever the save reports. Posting it runs the switch on a later turn rather than
  // inside the document's save callback.
  project->autosave([self = QPointer<AppState>(this), project](const std::optional<DocumentError>&) {
    if (self) async::post(self, [self, project] { self->sendBackToHome(project); });
  });
}

void AppState::sendBackToHome(QPointer<VideoProject> project) {
  if (project) {
    if (const auto& location = project->fileURL()) registerLocation(*location);
    orderOutWindows(*project);
    // Another project may have become active while the autosave ran; that one must stay active.
    if (activeProject_ == project) setActiveProject(nullptr);
  }
  // Also reached when the project went away during the save, so the user still lands on Home.
  if (home_) home_->showHome();
}

void AppState::adopt(VideoProject& project) {
  connect(&project, &Document::closed, this, [this, p = QPointer<VideoProject>(&project)] { projectClosed(p); });
  // By the time destroyed is emitted the VideoProject part is gone. The address serves only as the
  // map key and is never dereferenced.
  connect(&project, &QObject::destroyed, this, [this, key = &project] { windows_.erase(key); });
}

void AppState::projectClosed(VideoProject* project) {
  if (!project) return;
  for (QObject* window : windows(*project)) {
    if (windowPresenter_) windowPresenter_->hide(window);
    // Deferred deletion lets a window that is still handling its own close event finish first.
    window->deleteLater();
  }
  // The document's own close asks for Home on the next turn and needs the
  // document then: let that turn pass before it goes.
  async::post(this, [p = QPointer<VideoProject>(project)] {
    if (p) p->deleteLater();
  });
}

// ---- MCP ----

void AppState::startMCPService() {
  // A held service whose start found every port taken gives way to a new
  // one, so switching the server on again retries.
  if (mcpService_ && !mcpService_->hasFailed()) return;
  // The failed service is removed before the preference is read, so it goes even when the server
  // has been switched off since.
  if (mcpService_) {
    mcpService_->stop();
    mcpService_.reset();
    emit mcpServiceChanged();
  }
  if (!MCPService::isEnabledPreference()) {
    Log::mcp().notice("mcp disabled in settings; not starting");
    return;
  }
  // The provider looks up the active project on each call, so the service follows the user from
  // project to project. It gives null while none is active.
  auto service = MCPService::make([self = QPointer<AppState>(this)]() -> EditorViewModel* {
    if (!self || !self->activeProject_) return nullptr;
    return &self->activeProject_->editorViewModel();
  });
  // Started before it is stored and announced, so receivers of the signal find a service that has
  // already tried to listen. One that failed is stored too, and the next call replaces it.
  service->start();
  mcpService_ = std::move(service);
  emit mcpServiceChanged();
}

void AppState::stopMCPService() {
  if (!mcpService_) return;
  mcpService_->stop();
  // Reset before the signal, so receivers already see that there is no service.
  mcpService_.reset();
  emit mcpServiceChanged();
}

// ---- Notifications ----

VideoProject* AppState::notificationTargetProject(const std::optional<std::string>& assetId,
                                                  const std::optional<QUrl>& projectURL) const {
  // A given project URL decides alone: if that project is not open the answer is null, even when
  // another project holds the asset. Without a URL the first open project with the asset is taken,
  // and with neither, the active one.
  if (projectURL) {
    for (VideoProject* project : openProjects())
      if (samePackage(*project, *projectURL)) return project;
    return nullptr;
  }
  if (!assetId) return activeProject_;
  for (VideoProject* project : openProjects())
    for (const MediaAssetRef& asset : project->editorViewModel().mediaAssets())
      if (asset && asset->id() == *assetId) return project;
  return nullptr;
}

void AppState::revealGeneratedAssetFromNotification(const std::optional<std::string>& assetId,
                                                    const std::optional<QUrl>& projectURL) {
  VideoProject* target = notificationTargetProject(assetId, projectURL);
  if (!target) {
    // With no target, a project the user is working in is left alone; Home appears only when none
    // is active.
    if (!activeProject_ && home_) home_->showHome();
    return;
  }
  setActiveProject(target);
  if (home_) home_->hideHome();
  showWindows(*target);
  // Showing the first window once more makes it the last one shown.
  if (const std::vector<QObject*> shown = windows(*target); !shown.empty() && windowPresenter_)
    windowPresenter_->show(shown.front());
  if (!assetId) return;
  EditorViewModel& session = target->editorViewModel();
  // If the asset is no longer in the session, the project is shown but its panels and selection
  // stay as they were.
  for (const MediaAssetRef& asset : session.mediaAssets()) {
    if (!asset || asset->id() != *assetId) continue;
    session.setMediaPanelVisible(true);
    if (session.maximizedPanel()) session.setMaximizedPanel(std::nullopt);
    session.setFocusedPanel(EditorViewModel::FocusedPanel::media);
    session.selectMediaAsset(*asset, 0);
    session.setMediaPanelRevealAssetId(*assetId);
    return;
  }
}

// ---- Recording ----

void AppState::recordProjectCreated(VideoProject& project) {
  Analytics::capture("project created", projectProperties(project));
}

void AppState::recordProjectOpened(VideoProject& project) {
  const QVariantMap properties = projectProperties(project);
  Analytics::capture("project opened", properties);
  // The opened event is sent even without an id, as "unknown"; the active record needs a real one.
  if (const auto& id = project.editorViewModel().projectId()) Analytics::captureProjectActive(*id, properties);
}

void AppState::recordProjectActive(VideoProject& project) {
  const auto& id = project.editorViewModel().projectId();
  if (id) Analytics::captureProjectActive(*id, projectProperties(project));
}

// ---- Helpers ----

void AppState::clearUnfinishedProjects() {
  ProjectRegistry& registry = ProjectRegistry::shared();
  // The entries are not complete yet, so the work waits for the loading signal and then starts
  // over. If loading is still on at that point, it waits again.
  if (registry.isLoading()) {
    // The slot has to disconnect itself, but its connection exists only after connect() returns.
    // The shared handle is captured first and filled by the assignment.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&registry, &ProjectRegistry::isLoadingChanged, this, [this, once] {
      disconnect(*once);
      clearUnfinishedProjects();
    });
    return;
  }
  // URLs are gathered first so that entries() is not walked while remove() changes the registry.
  std::vector<std::string> cleared;
  for (const ProjectEntry& entry : registry.entries())
    if (const auto path = fileurl::toPath(entry.url); path && package::removeUnfinishedPackage(*path))
      cleared.push_back(entry.url);
  for (const std::string& url : cleared) registry.remove(url);
  // A creation killed before its listing reached the file leaves its
  // folder unlisted; only one holding nothing but an unheld lock of ours
  // and a cut-off first save goes.
  std::error_code error;
  // The error_code forms make a missing or unreadable folder end the loop instead of throwing.
  for (std::filesystem::directory_iterator it(Project::storageDirectory(), error), end; !error && it != end;
       it.increment(error))
    if (it->path().extension() == std::string(".") + package::kExtension)
      package::removeUnfinishedPackage(it->path().string());
}

void AppState::registerLocation(const QUrl& url) const {
  ProjectRegistry::shared().registerProject(fileurl::fromPath(package::standardizedPath(localPath(url))));
}

void AppState::showError(const std::string& message) const {
  // Without a prompt installed the message is dropped.
  if (prompts_.showError) prompts_.showError(QString::fromStdString(message));
}

}  // namespace tremvalo
