/*
 * Builds the content of Home and decides which overlay lies on it. Signals of the account, the
 * onboarding and the changelog lead to refreshOverlay, which asks chooseHomeOverlay for the kind
 * and swaps the widget when it changes. Onboarding is started from two places, a change of sign-in
 * state and a showing of the view; when it turns active, its own signal brings refreshOverlay
 * round again. The services are not owned and are held through QPointers, so the handlers test
 * them before use.
 */
#include "views/home/HomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "core/platform/base/BuildConfig.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/project/ProjectRegistry.h"
#include "services/app/AppServices.h"
#include "services/app/ChangelogStore.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/app/Updater.h"
#include "views/home/HomeSidebar.h"
#include "views/home/ProjectGrid.h"
#include "views/home/SampleProjectsStrip.h"
#include "views/home/UpdateOverlay.h"
#include "views/home/WelcomeOverlay.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

// Empty when no backend address is configured.
QString webHost() {
  const std::optional<QUrl> backend = BackendConfig::serverURL();
  return backend ? backend->host() : QString();
}

QLabel* sectionTitle(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(AppTheme::systemFont(13, AppTheme::FontWeight::semibold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, AppTheme::Text::secondary());
  label->setPalette(palette);
  label->setContentsMargins(24, 0, 24, 6);
  return label;
}

// The main column's darker ground.
class MainColumn : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // About 35 percent black (89 of 255), so the base colour painted by HomeView shows through.
    p.fillRect(rect(), QColor(0, 0, 0, 89));
  }
};

}  // namespace

HomeOverlayKind chooseHomeOverlay(bool accountLoading, bool signedIn, bool backendMisconfigured,
                                  bool onboardingActive, bool whatsNewPending) {
  // Signed out with an active onboarding still gives welcome. While the account is loading, or
  // with a misconfigured backend, the same state falls through and gives onboarding.
  if (!accountLoading && !signedIn && !backendMisconfigured) return HomeOverlayKind::welcome;
  if (onboardingActive) return HomeOverlayKind::onboarding;
  if (whatsNewPending) return HomeOverlayKind::whatsNew;
  return HomeOverlayKind::none;
}

HomeView::HomeView(AccountService& account, ChangelogStore& changelog, OnboardingController& onboarding,
                   Updater& updater, ProjectRegistry& registry, QWidget* parent)
    : QWidget(parent), account_(&account), changelog_(&changelog), onboarding_(&onboarding) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new HomeSidebar(account, updater);
  sidebar_->setFixedWidth(HomeSidebar::kWidth);
  row->addWidget(sidebar_);

  auto* main = new MainColumn;
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(24, 14, 24, 28);
  header->setSpacing(10);
  title_ = new WelcomeTitle(account);
  header->addWidget(title_);
  header->addStretch(1);
  column->addLayout(header);
  samples_ = new SampleProjectsStrip;
  column->addWidget(samples_);
  column->addWidget(sectionTitle(QStringLiteral("Мої проєкти")));

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* gridBox = new QWidget;
  gridBox->setAutoFillBackground(false);
  auto* gridLayout = new QVBoxLayout(gridBox);
  gridLayout->setContentsMargins(24, 0, 24, 24);
  grid_ = new ProjectGrid(registry);
  gridLayout->addWidget(grid_);
  gridLayout->addStretch(1);
  scroll->setWidget(gridBox);
  // The scroll area paints its content by default; the column's ground shows through.
  gridBox->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  row->addWidget(main, 1);

  // The loop needs one common type for the three signals; a signal with other parameters must be
  // connected by itself.
  for (auto signal : {&AccountService::isLoadingChanged, &AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, &HomeView::refreshOverlay);
  connect(&account, &AccountService::tokenChanged, this, &HomeView::signedInChanged);
  connect(&account, &AccountService::userChanged, this, &HomeView::signedInChanged);
  connect(&onboarding, &OnboardingController::isActiveChanged, this, &HomeView::refreshOverlay);
  connect(&changelog, &ChangelogStore::pendingChanged, this, &HomeView::refreshOverlay);
  connect(&changelog, &ChangelogStore::changelogURLChanged, this, &HomeView::refreshOverlay);
  // Recorded before any signal arrives, so an account that is signed in already does not count as
  // a change; its onboarding is left to showEvent.
  wasSignedIn_ = account.isSignedIn();
  refreshOverlay();
}

bool HomeView::mayStartOnboarding() const {
  // Without an account server nobody can sign in: the walk-through's local
  // steps (the caption language among them) run without an account.
  return account_ && (account_->isSignedIn() || account_->isMisconfigured());
}

void HomeView::signedInChanged() {
  const bool signedIn = account_ && account_->isSignedIn();
  // Both tokenChanged and userChanged lead here, so one sign-in may call this twice; only the call
  // that finds the state altered goes on.
  if (signedIn == wasSignedIn_) return;
  wasSignedIn_ = signedIn;
  if (mayStartOnboarding() && onboarding_) onboarding_->activateIfNeeded();
}

void HomeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (changelog_) changelog_->checkForWhatsNew();
  // The number tells showings apart. Shown, hidden and shown again gives 1, 2, 3: if the first
  // task is still waiting, it holds 1, finds 3 afterwards and stops, leaving the start to the
  // second.
  const uint64_t showing = ++appearance_;
  async::startTask([self = QPointer<HomeView>(this), showing]() -> QCoro::Task<> {
    co_await VisualModelLoader::shared().prepare();
    // The view may have been destroyed, hidden or shown anew during the wait. The pointer is
    // tested first because the other tests go through it.
    if (!self || self->appearance_ != showing || !self->isVisible()) co_return;
    if (self->mayStartOnboarding() && self->onboarding_) self->onboarding_->activateIfNeeded();
  });
}

void HomeView::hideEvent(QHideEvent* event) {
  ++appearance_;  // the start-up task of this showing ends with it
  QWidget::hideEvent(event);
}

void HomeView::refreshOverlay() {
  if (!account_ || !changelog_ || !onboarding_) return;
  const HomeOverlayKind kind =
      chooseHomeOverlay(account_->isLoading(), account_->isSignedIn(), account_->isMisconfigured(),
                        onboarding_->isActive(), changelog_->pending().has_value());
  // A notice rebuilds for its new entry; the welcome keeps what was typed.
  if (kind == overlayKind_ && kind != HomeOverlayKind::whatsNew) return;
  // The old overlay goes and the pointer is cleared before the switch, so the kind none leaves
  // overlay_ null, which resizeEvent tests for.
  delete overlay_;
  overlay_ = nullptr;
  overlayKind_ = kind;
  switch (kind) {
    case HomeOverlayKind::welcome:
      overlay_ = new WelcomeOverlay(*account_, webHost(), this);
      break;
    case HomeOverlayKind::whatsNew:
      // pending() has a value here, because chooseHomeOverlay returns whatsNew only for a pending
      // entry. The callback keeps its own QPointer to the store and does nothing once the store is
      // gone.
      overlay_ = new UpdateOverlay(*changelog_->pending(), changelog_->changelogURL(),
                                   [store = changelog_] {
                                     if (store) store->setPending(std::nullopt);
                                   },
                                   this);
      break;
    case HomeOverlayKind::onboarding:
      overlay_ = onboarding_->makeOverlay(this);
      // overlayKind_ is onboarding even when no widget was made, so overlay() can be null for that
      // kind.
      if (!overlay_) return;
      break;
    case HomeOverlayKind::none:
      return;
  }
  // The overlay is in no layout, so its size is set here and again in resizeEvent. A child made
  // after its parent was shown stays hidden until show() is called, and raise() puts it above the
  // sidebar and the main column.
  overlay_->setGeometry(rect());
  overlay_->show();
  overlay_->raise();
  overlay_->setFocus();
}

void HomeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (overlay_) overlay_->setGeometry(rect());
}

void HomeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::Background::base());
}

}  // namespace tremvalo
