#pragma once
// The whole content of the Home window: the sidebar, and a main column of
// the greeting, the demo strip, "Мої проєкти" and the project grid, with
// at most one overlay over everything: the signed-out welcome, else the
// onboarding, else the what's-new notice.
#include <QPointer>
#include <QWidget>

namespace tremvalo {

class AccountService;
class ChangelogStore;
class HomeSidebar;
class OnboardingController;
class ProjectGrid;
class ProjectRegistry;
class SampleProjectsStrip;
class Updater;
class WelcomeTitle;

enum class HomeOverlayKind { none, welcome, onboarding, whatsNew };

// The first rule that holds: welcome when the account has finished
// loading, nobody is signed in and the backend is configured; then an
// active onboarding; then a pending changelog entry.
HomeOverlayKind chooseHomeOverlay(bool accountLoading, bool signedIn, bool backendMisconfigured,
                                  bool onboardingActive, bool whatsNewPending);

class HomeView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 480;

  HomeView(AccountService& account, ChangelogStore& changelog, OnboardingController& onboarding, Updater& updater,
           ProjectRegistry& registry, QWidget* parent = nullptr);

  HomeOverlayKind overlayKind() const { return overlayKind_; }
  QWidget* overlay() const { return overlay_; }
  ProjectGrid* grid() const { return grid_; }
  HomeSidebar* sidebar() const { return sidebar_; }
  WelcomeTitle* welcomeTitle() const { return title_; }
  SampleProjectsStrip* samplesStrip() const { return samples_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refreshOverlay();
  void signedInChanged();
  bool mayStartOnboarding() const;

  QPointer<AccountService> account_;
  QPointer<ChangelogStore> changelog_;
  QPointer<OnboardingController> onboarding_;
  HomeSidebar* sidebar_;
  WelcomeTitle* title_;
  SampleProjectsStrip* samples_;
  ProjectGrid* grid_;
  QWidget* overlay_ = nullptr;
  HomeOverlayKind overlayKind_ = HomeOverlayKind::none;
  bool wasSignedIn_ = false;
  uint64_t appearance_ = 0;  // counts showings; a start-up task of an older one stops
};

}  // namespace tremvalo
