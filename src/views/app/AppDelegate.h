#pragma once
// The application delegate: the launch steps that need a running
// application, the browser sign-in callback, reopening, and the menu
// commands that belong to no project window. Main thread.
#include <QList>
#include <QObject>
#include <QUrl>

#include "views/app/MainMenu.h"

namespace tremvalo {

class AccountService;
class AppState;
class HomePresenter;

class AppDelegate : public QObject, public MenuResponder {
  Q_OBJECT

 public:
  AppDelegate(AppState& state, HomePresenter& home, AccountService& account, QObject* parent = nullptr);

  // In order: the install offer, the updater, Home (always the first
  // window; no project reopens by itself), a background task that makes
  // the projects folder and trims the disk cache, notifications, and the
  // MCP service when its switch is on.
  void applicationDidFinishLaunching();
  // Another start without URLs, or the desktop asking to reopen: Home
  // comes back when no window is visible.
  void applicationShouldHandleReopen(bool hasVisibleWindows);
  // URLs the program was opened with, on its command line or handed over
  // by a second start, in order: a local path or file URL opens as a
  // project (a package folder, or the project.json inside one), a sign-in
  // callback is used while this program waits for one; the rest are
  // ignored.
  void openURLs(const QList<QUrl>& urls);
  // A second start handed its URLs over: they are opened, or, for a bare
  // start, Home comes back when nothing is visible and the active
  // project's window (else Home) is brought to the front.
  void anotherStartHandedOver(const QList<QUrl>& urls, bool hasVisibleWindows);

  std::optional<MenuItemState> validate(MenuCommand command) override;
  void perform(MenuCommand command) override;

 private:
  AppState& state_;
  HomePresenter& home_;
  AccountService& account_;
};

}  // namespace tremvalo
