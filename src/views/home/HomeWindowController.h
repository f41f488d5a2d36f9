#pragma once
// The one Home window, made on first use and kept for the process. Home
// is the first window of every launch and the only one while no project
// is open; opening a project hides it, and it comes back with the same
// content when the project closes. It keeps its frame between launches
// ("TremvaloStudioHome-v3"), is at least 760 x 480, always dark, and has
// its own menu bar. Closing it ends the program (on this desktop there is
// no dock icon to bring it back from). Main thread.
#include <QMainWindow>
#include <QTimer>

#include "services/app/AppState.h"

namespace tremvalo {

class HomeView;
class MainMenu;

class HomeWindowController : public QMainWindow, public HomePresenter {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = "windowFrame.TremvaloStudioHome-v3";
  static HomeWindowController& shared();

  HomeWindowController();
  ~HomeWindowController() override;

  HomeView* view() const { return view_; }
  MainMenu* mainMenu() const { return menu_; }

  void showHome() override;
  void hideHome() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restoreFrame();
  void saveFrame();

  HomeView* view_;
  MainMenu* menu_;
  QTimer frameSave_;
  bool frameRestored_ = false;
};

}  // namespace tremvalo
