/*
 * Answers application-wide events: launch, reopening, opened URLs, a handover from another start,
 * and menu commands. A URL either opens a project or completes a pending browser sign-in, and a
 * handover reuses the URL and reopening paths. validate() gives a state for the same commands that
 * perform() carries out, so a command added to one belongs in the other too.
 */
#include "views/app/AppDelegate.h"

#include <QApplication>
#include <QWidget>

#include "core/platform/async/Async.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/cache/DiskCache.h"
#include "engine/account/AccountService.h"
#include "engine/project/ProjectStorage.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/app/InstallGuard.h"
#include "services/app/SignInCallback.h"
#include "session/document/ProjectPackage.h"
#include "session/document/VideoProject.h"
#include "views/app/AppNotifications.h"
#include "views/app/Updater.h"

namespace tremvalo {

AppDelegate::AppDelegate(AppState& state, HomePresenter& home, AccountService& account, QObject* parent)
    : QObject(parent), state_(state), home_(home), account_(account) {}

void AppDelegate::applicationDidFinishLaunching() {
  InstallGuard::checkAndOfferInstall();
  (void)Updater::shared();
  home_.showHome();
  state_.clearUnfinishedProjects();
  (void)async::runDetached([] {
    // Both steps work on the disk, so launch does not wait for them; the calls after this task may
    // run before the directory exists.
    Project::ensureStorageDirectory();
    DiskCache::evict(DiskCache::rootDirectory(), DiskCache::limitBytes());
  });
  AppNotifications::configure();
  state_.startMCPService();
}

void AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows) state_.showHome();
}

// Each URL is handled by itself: one that is neither a local file nor a usable sign-in is skipped
// and the rest still go through.
void AppDelegate::openURLs(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) {
      // The URL's own bytes: a name that is not UTF-8 opens too.
      const std::string path = filename::localPath(url);
      // When no package is found for the selection, the path itself is opened.
      state_.openProject(filename::fileUrl(package::packageForSelection(path).value_or(path)), true, {});
      continue;
    }
    const std::optional<std::string> token = SignInCallback::token(url);
    // A token counts only while a browser sign-in is pending; one that comes at another time is
    // dropped and leaves the account as it was.
    if (!token || !account_.isBrowserSignInPending()) continue;
    account_.adopt(*token);
    // Forward from the browser.
    state_.bringForward();
  }
}

void AppDelegate::anotherStartHandedOver(const QList<QUrl>& urls, bool hasVisibleWindows) {
  // With URLs, openURLs() alone decides what comes forward. Without them the application comes
  // forward in any case, and Home is shown first if no window is visible.
  if (!urls.isEmpty()) return openURLs(urls);
  applicationShouldHandleReopen(hasVisibleWindows);
  state_.bringForward();
}

// An empty optional means the command is not answered here, which differs from a state that
// describes the item.
std::optional<MenuItemState> AppDelegate::validate(MenuCommand command) {
  switch (command) {
    case MenuCommand::newProject:
    case MenuCommand::openProject:
    case MenuCommand::showSettings:
    case MenuCommand::showKeyboardShortcuts:
    case MenuCommand::showMCPInstructions:
    case MenuCommand::showFeedback:
    case MenuCommand::showOnboarding:
      return MenuItemState{};
    case MenuCommand::showTutorial: {
      // The tour walks an editor window; from Home alone it has none to walk.
      const bool editorOpen = state_.activeProject() != nullptr;
      return MenuItemState{editorOpen, false, editorOpen};
    }
    default:
      return std::nullopt;
  }
}

void AppDelegate::perform(MenuCommand command) {
  switch (command) {
    case MenuCommand::newProject: state_.createProjectInteractively(); break;
    case MenuCommand::openProject: state_.openProjectFromPanel(); break;
    case MenuCommand::showSettings: AppWindows::shared().showSettings(); break;
    case MenuCommand::showKeyboardShortcuts: AppWindows::shared().showHelp(HelpTab::shortcuts); break;
    case MenuCommand::showMCPInstructions: AppWindows::shared().showHelp(HelpTab::mcp); break;
    case MenuCommand::showFeedback: AppWindows::shared().showFeedback(QString()); break;
    case MenuCommand::showOnboarding:
      state_.showHome();
      OnboardingController::shared().restart();
      break;
    case MenuCommand::showTutorial:
      // Checked again, since validate() may have answered while a project was still active;
      // without one the command does nothing.
      if (VideoProject* project = state_.activeProject()) state_.startTour(project->editorViewModel());
      break;
    default: break;
  }
}

}  // namespace tremvalo
