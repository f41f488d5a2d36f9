#include "app/shell/Startup.h"

#include "core/platform/async/MediaReads.h"
#include "core/platform/base/CNumbers.h"
#include "engine/account/BackendConfig.h"
#include "engine/generation/ModelCatalog.h"
#include "services/agent/CloudContext.h"
#include "services/agent/skills/SkillStore.h"
#include "services/generation/GenerationJobs.h"
#include "services/preview/MediaVisualCacheService.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include "core/platform/base/BuildConfig.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PartialFiles.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/document/DocumentController.h"
#include "core/platform/memory/MemoryPolicy.h"
#include "core/platform/notify/FileManager.h"
#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "core/utilities/BundledFonts.h"
#include "engine/account/AccountService.h"
#include "engine/project/ExternalMediaRecord.h"
#include "services/agent/AgentService.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/CloudTools.h"
#include "services/app/AppResources.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/app/CommandLine.h"
#include "services/app/CrashHandler.h"
#include "services/app/InstallGuard.h"
#include "services/app/SharedAccountState.h"
#include "services/app/SingleInstance.h"
#include "services/batch/ExportQueue.h"
#include "services/export/ExportService.h"
#include "services/reels/ReelsPipelineController.h"
#include "services/search/VisualSearchCoordinator.h"
#include "session/document/ProjectNeighbours.h"
#include "session/document/PackageTransaction.h"
#include "session/document/ProjectPackage.h"
#include "session/document/VideoProject.h"
#include "views/app/AppDelegate.h"
#include "views/app/AppNotifications.h"
#include "views/app/ApplicationBeep.h"
#include "views/app/DesktopPreferences.h"
#include "views/app/MainMenu.h"
#include "views/app/ProjectPanels.h"
#include "views/app/ProjectWindows.h"
#include "views/app/Updater.h"
#include "views/ui/AppTheme.h"
#include "views/ui/QtTranslations.h"

namespace tremvalo {

namespace {

constexpr int kToolTipDelayMs = 10;
constexpr std::chrono::milliseconds kDeliveryGrace{2000};
// After a terminating signal the session wants the process gone at once.
constexpr std::chrono::milliseconds kSignalDeliveryGrace{400};

std::string text(std::string_view view) { return std::string(view); }
std::optional<std::string> nonEmpty(std::string_view view) {
  return view.empty() ? std::nullopt : std::optional<std::string>(view);
}

// Home is built the first time it is shown or hidden, after the menus.
class LazyHome : public HomePresenter {
 public:
  explicit LazyHome(std::function<HomePresenter&()> make) : make_(std::move(make)) {}
  void showHome() override { home().showHome(); }
  void hideHome() override { home().hideHome(); }

 private:
  HomePresenter& home() { return make_(); }
  std::function<HomePresenter&()> make_;
};

class ToolTipDelayStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kToolTipDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

struct LaunchOptions {
  QList<QUrl> urls;
  bool quitAfterLaunch = false;  // tests: start, then quit
  QString screenshotPath;        // tests: save a picture of the first window, then quit
};

// The arguments Qt left in argv, as bytes: QApplication::arguments() has
// decoded them, and a name that is not UTF-8 no longer names its file.
LaunchOptions parseArguments(int argc, char** argv) {
  LaunchOptions options;
  std::error_code ec;
  const std::string workingFolder = std::filesystem::current_path(ec).string();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--quit-after-launch") {
      options.quitAfterLaunch = true;
    } else if (argument.starts_with("--screenshot=")) {
      options.screenshotPath = filename::qtText(argument.substr(13));
    } else if (!argument.starts_with('-')) {
      if (auto url = command_line::urlOfArgument(argument, workingFolder)) options.urls.append(*url);
    }
  }
  return options;
}

bool anyWindowVisible() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isWindow() && window->isVisible() && !window->isMinimized()) return true;
  return false;
}

void saveScreenshot(const QString& path) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isWindow() || !window->isVisible()) continue;
    if (!window->grab().save(path)) Log::app().warning("screenshot not saved path=" + path.toStdString());
    return;
  }
}

void startTelemetry() {
  TelemetryService::configureShared(
      {text(buildconfig::sentryDSN), nonEmpty(buildconfig::shortVersion), nonEmpty(buildconfig::bundleVersion)});
  TelemetryService& telemetry = TelemetryService::shared();
  if (!telemetry.enabledForCurrentLaunch() || telemetry.dsn().empty()) return;
  telemetry.start();
  telemetry.installLogSink();
}

void startAnalytics() {
  AnalyticsService::configureShared(
      {text(buildconfig::postHogProjectToken), nonEmpty(buildconfig::postHogHost),
       QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TremvaloStudio/analytics-identity.json")});
  AnalyticsService& analytics = AnalyticsService::shared();
  analytics.start();
  if (analytics.didStart() && analytics.isEnabled())
    analytics.capture("app opened", AnalyticsService::cleanedPayload({}));
}

std::optional<double> numberPreference(const std::string& key) {
  const auto value = UserDefaults::standard().objectForKey(QString::fromStdString(key));
  if (!value) return std::nullopt;
  switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
      return value->toDouble();
    default:
      return std::nullopt;
  }
}

// What the program's project documents tell their neighbours beyond the
// defaults: an opened project's search index starts its work.
class ProgramNeighbours : public ProjectNeighbours {
 public:
  void projectOpened(EditorViewModel& editor) override {
    if (auto* index = VisualSearchCoordinator::of(editor)) index->projectOpened();
  }
  // The program's conversation service knows which chat files are its own.
  std::optional<ChatFolderChanges> chatFolderChanges(EditorViewModel& editor) override {
    auto* service = dynamic_cast<agent::AgentService*>(&editor.agentService());
    if (!service) return ProjectNeighbours::chatFolderChanges(editor);
    agent::AgentService::ChatFolderSave save = service->chatFolderForSave();
    ChatFolderChanges changes;
    for (auto& [name, bytes] : save.files) changes.files.push_back({std::move(name), std::move(bytes)});
    changes.removed = std::move(save.removed);
    changes.unsaved = std::move(save.unsaved);
    return changes;
  }
  void chatFolderWritten(EditorViewModel& editor, const std::vector<std::string>& removed) override {
    if (auto* service = dynamic_cast<agent::AgentService*>(&editor.agentService())) service->chatFilesRemoved(removed);
  }
};

}  // namespace

void installShell(const ShellParts& parts) {
  static LazyHome* home = nullptr;
  delete home;
  home = new LazyHome(parts.home);
  AppState& state = AppState::shared();
  state.setHomePresenter(home);
  static WidgetWindowPresenter windows;
  state.setWindowPresenter(&windows);
  state.setPrompts(ProjectPanels::defaultPrompts());
  DocumentController::shared().setPresenter(&ProjectPanels::documentPrompts());
  VideoProjectEnvironment environment;
  state.setTourStarter(parts.startTour);
  environment.sessionServices = [makeTour = parts.makeTour] {
    SessionServices services;
    if (makeTour) services.tour = makeTour();
    services.beep = std::make_shared<ApplicationBeep>();
    services.mediaVisualCache = std::make_unique<MediaVisualCacheService>();
    services.searchIndex = std::make_unique<VisualSearchCoordinator>();
    services.account = std::make_shared<SharedAccountState>();
    services.agentService = std::make_unique<agent::AgentService>();
    services.batch = makeBatchController();
    services.generationService = std::make_unique<GenerationJobs>(GenerationJobs::Backend{
        [] { return BackendConfig::serverURL(); }, [] { return AccountService::shared().token(); }});
    services.reelsController = std::make_unique<ReelsPipelineController>();
    return services;
  };
  environment.neighbours = [] { return std::make_shared<ProgramNeighbours>(); };
  environment.isActiveProject = [](const VideoProject& project) {
    return AppState::shared().activeProject() == &project;
  };
  environment.showHome = [] { AppState::shared().showHome(); };
  environment.buildWindow = parts.buildProjectWindow;
  VideoProject::setEnvironment(std::move(environment));
  DiskCache::setPreferenceReader(numberPreference);
  FileManager::setFailureNotice([](const QString& path) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tremvalo Studio"),
                                QStringLiteral("Не вдалося показати «%1»: файловий менеджер не відповідає.")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("<p style='white-space:pre'>") + path.toHtmlEscaped() + QStringLiteral("</p>"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  searchindex::setClearIndexHandler(VisualSearchCoordinator::clearIndexGlobally);
}

void announceRecoveredCopies() {
  QStringList copies;
  // A copy whose writing was cut off holds no project: it is cleared, and
  // only copies that hold one are announced.
  for (const QString& copy : DocumentController::takeRecoveredCopies()) {
    const std::string path = filename::bytesOf(copy);
    if (package::removeUnfinishedPackage(path)) continue;
    // A copy cut off after its journal was written opens whole: the open
    // finishes the save from the journal.
    const QString folder = copy + QStringLiteral("/");
    if (QFileInfo(folder + QString::fromLatin1(package::kProjectFileName)).isFile() ||
        QFileInfo(folder + QString::fromLatin1(package::kJournalFileName)).isFile())
      copies.append(copy);
    else
      Log::app().warning("recovery copy noted by the last run holds no project: " + copy.toStdString());
  }
  if (copies.isEmpty()) return;
  for (const QString& copy : copies)
    Log::app().notice("recovery copy of unsaved edits from the last run: " + copy.toStdString());
  QTimer::singleShot(0, [copies] {
    ProjectPanels::showError(
        QStringLiteral("Минулого разу програма завершилася, коли зміни не вдавалося зберегти. "
                       "Їх записано в копії:\n\n%1")
            .arg(copies.join('\n')));
  });
}

int runApplication(int argc, char** argv, const ShellParts& parts) {
  // Before the window system: --help, --version and a missing display end
  // the program here, printing, without a log line or a crash report.
  if (const auto early = command_line::answerBeforeDisplay(std::vector<std::string>(argv + 1, argv + argc),
                                                           command_line::processEnvironment)) {
    std::fputs(early->out.c_str(), stdout);
    std::fputs(early->err.c_str(), stderr);
    return early->exitCode;
  }
  memory_policy::configureAllocator();  // before any thread allocates
  Log::bootstrap();
  QApplication app(argc, argv);
  // The application object set every category from LANG; numbers the C
  // library and FFmpeg read and write keep the "C" reading.
  keepProcessNumbersInCLocale();
  installMemoryPolicy(app);
  if (!qt_translations::install()) Log::app().warning("Qt's Ukrainian translations not found; Qt dialogs stay in English");
  QApplication::setApplicationName(QStringLiteral("tremvalo-studio"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tremvalo Studio"));
  QApplication::setApplicationVersion(QString::fromUtf8(buildconfig::shortVersion.data()));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(InstallGuard::kDesktopId));
  // Window lists and switchers read the icon from the window itself: the
  // installed theme icon, or the resources' one when run from the build tree.
  QGuiApplication::setWindowIcon(QIcon::fromTheme(
      QStringLiteral("tremvalo-studio"), QIcon(AppResources::directory() + QStringLiteral("/icons/tremvalo-studio.svg"))));
  const LaunchOptions options = parseArguments(argc, argv);

  // A second start hands its URLs to the first one at once and ends.
  SingleInstance instance;
  if (instance.handOver(options.urls)) return 0;
  if (!instance.listen()) Log::app().warning("single-instance socket unavailable path=" + instance.socketPath().toStdString());

  // Closing a project window must not end the program while Home comes
  // back; Home's own close ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  // The style first: switching styles resets the palette.
  QApplication::setStyle(new ToolTipDelayStyle);
  QApplication::setPalette(AppTheme::palette());
  DesktopPreferences::readReduceMotion();
  DocumentController::shared().installShutdownHandlers();

  startTelemetry();
  startAnalytics();
  BundledFonts::registerFonts();
  AccountService::shared().configure();
  agent::AgentProvider::shared().configure();
  ExportService::setActivationReporter([] { AccountService::shared().reportActivationOnce(); });
  ExportQueue::setNotifier({AppNotifications::exportComplete, AppNotifications::exportFailed});
  // Exports cut off by a kill leave their unfinished files behind: the
  // folders exports were written in are noted, and swept of them now.
  partial_files::setJournal(
      (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/export-folders"))
          .toStdString());
  if (const size_t swept = partial_files::sweepJournalFolders())
    Log::exportLog().notice("removed " + std::to_string(swept) + " unfinished export file(s) of an earlier run");
  // Projects saved before the record of their external media existed are
  // granted theirs now, before this run lists any package of its own.
  ExternalMediaRecord::shared().prepare();
  // Quitting stops a running export: the user is asked first, as with edits
  // that could not be saved.
  MainMenu::setQuitGuard([] {
    ExportQueue& queue = ExportQueue::shared();
    if (!ExportCoordinator::exportActive() && !queue.isRunning()) return true;
    if (!ProjectPanels::confirmQuitWhileExporting()) return false;
    Log::exportLog().notice("quit during an export: the export is stopped");
    queue.cancelRemaining();
    if (ExportService* running = queue.currentService()) running->cancel();
    return true;
  });
  (void)ModelCatalog::shared();
  cloud_tools::setMemorySavedHandler([] { CloudContext::shared().invalidate(); });
  SkillStore::shared().seedBundled();
  UserDefaults::standard().setInteger(QStringLiteral("NSInitialToolTipDelay"), kToolTipDelayMs);

  installShell(parts);
  AppDelegate delegate(AppState::shared(), *AppState::shared().homePresenter(), AccountService::shared());
  MainMenu::setApplicationResponders(&delegate, &Updater::shared());

  QObject::connect(&instance, &SingleInstance::handedOver, &delegate, [&delegate](const QList<QUrl>& urls) {
    delegate.anotherStartHandedOver(urls, anyWindowVisible());
  });
  QTimer::singleShot(0, &delegate, [&delegate, options] {
    delegate.applicationDidFinishLaunching();
    delegate.openURLs(options.urls);
    announceRecoveredCopies();
    if (!options.screenshotPath.isEmpty()) {
      QTimer::singleShot(1500, [path = options.screenshotPath] {
        saveScreenshot(path);
        QCoreApplication::quit();
      });
    } else if (options.quitAfterLaunch) {
      QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    }
  });
  app.exec();
  // A sign-in stored moments before quitting is still being written to the
  // secret service: its write is let finish rather than lost with the process.
  AccountService::shared().settleStoreBeforeExit(DocumentController::shared().terminationRequested() ? kSignalDeliveryGrace
                                                                                                     : kDeliveryGrace);
  // What exports were still writing goes now: a stage still running on a
  // worker cannot put its file in place while the program closes.
  partial_files::removeUnfinished();
  if (DocumentController::shared().terminationRequested()) {
    // The edits are saved and nothing else is waited for: work left on the
    // thread pool (an export's mix, limiter or encode) would hold the exit
    // until it ends, seconds on a long timeline, for a file that is not kept.
    TelemetryService::shared().flush(kSignalDeliveryGrace);
    AnalyticsService::shared().flush(kSignalDeliveryGrace);
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  TelemetryService::shared().flush(kDeliveryGrace);
  AnalyticsService::shared().flush(kDeliveryGrace);
  // A read of media that a mount never answered still holds its worker:
  // exit() would destroy what it reads once the kernel lets it go.
  if (!async::media_reads::settle(kDeliveryGrace)) {
    Log::app().warning("a read of media has not returned (its disk or mount is not answering); ending without it");
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  // The shared workers may be held the same way (an import's copy or a
  // transcription reading such a file), and the application's end waits
  // for them without a bound. The edits are saved by now, and what
  // exports were writing is gone.
  if (!QThreadPool::globalInstance()->waitForDone(static_cast<int>(kDeliveryGrace.count()))) {
    Log::app().warning("work on the shared workers has not ended (a disk or mount may not be answering); ending "
                       "without it");
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  return 0;
}

}  // namespace tremvalo
