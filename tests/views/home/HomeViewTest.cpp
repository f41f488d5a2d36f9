#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "services/app/AppServices.h"
#include "services/app/ChangelogStore.h"
#include "support/BackendStub.h"
#include "views/account/AccountViews.h"
#include "views/app/Updater.h"
#include "views/home/HomeSidebar.h"
#include "views/home/HomeView.h"
#include "views/home/ProjectCard.h"
#include "views/home/ProjectGrid.h"
#include "views/home/UpdateOverlay.h"
#include "views/home/WelcomeOverlay.h"

namespace tremvalo {
namespace {

struct NoStore : TokenStore {
  QCoro::Task<std::optional<std::string>> loadToken() override { co_return std::nullopt; }
  QCoro::Task<SaveResult> saveToken(std::string) override { co_return SaveResult{}; }
  QCoro::Task<> clearToken() override { co_return; }
};

// An account whose state a test sets directly; the backend address is the
// user default's (none: the backend is not configured).
struct TestAccount : AccountService {
  explicit TestAccount(bool backendConfigured) : AccountService(std::make_shared<NoStore>()) {
    const QString key = QString::fromLatin1(BackendConfig::kServerURLKey);
    if (backendConfigured)
      UserDefaults::standard().setString(key, "https://cloud.example");
    else
      UserDefaults::standard().removeObject(key);
  }
  ~TestAccount() override { UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey)); }
  using AccountService::setIsLoading;
  using AccountService::setToken;
  using AccountService::setUser;
};

ProjectEntry entry(const QString& path, double created, double opened) {
  return {"ID-" + path.toStdString(), fileurl::fromPath(QFile::encodeName(path).toStdString()), created, opened};
}

TEST(HomeOverlay, TheWelcomeWinsThenOnboardingThenWhatsNew) {
  using K = HomeOverlayKind;
  struct Case {
    bool loading, signedIn, misconfigured, onboarding, pending;
    HomeOverlayKind expected;
  } cases[] = {
      {false, false, false, true, true, K::welcome},   {true, false, false, true, true, K::onboarding},
      {true, false, false, false, true, K::whatsNew},  {false, false, true, false, false, K::none},
      {false, true, false, true, true, K::onboarding}, {false, true, false, false, true, K::whatsNew},
      {false, true, false, false, false, K::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseHomeOverlay(c.loading, c.signedIn, c.misconfigured, c.onboarding, c.pending), c.expected);
}

TEST(HomeGrid, FixedCellsAndNewestFirst) {
  EXPECT_EQ(ProjectGrid::columnCount(150), 1);
  EXPECT_EQ(ProjectGrid::columnCount(309), 1);
  EXPECT_EQ(ProjectGrid::columnCount(310), 2);
  EXPECT_EQ(ProjectGrid::columnCount(1000), 6);

  QTemporaryDir dir;
  ProjectRegistry registry(QFile::encodeName(dir.filePath("project-registry.json")).toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !registry.isLoading(); }));
  ProjectGrid grid(registry);
  grid.resize(320, 400);  // two columns
  EXPECT_TRUE(grid.cards().empty());
  ASSERT_NE(grid.newProjectCard(), nullptr);

  for (const char* name : {"One", "Two", "Three"}) {
    registry.registerProject(fileurl::fromPath(QFile::encodeName(dir.filePath(name + QString(".tremvalo"))).toStdString()));
    QTest::qWait(5);
  }
  registry.registerProject(fileurl::fromPath(QFile::encodeName(dir.filePath("One.tremvalo")).toStdString()));
  QStringList names;
  for (ProjectCard* card : grid.cards()) names << card->projectName();
  EXPECT_EQ(names, (QStringList{"One", "Three", "Two"}));
  EXPECT_EQ(grid.newProjectCard(), nullptr);
  const std::vector<ProjectCard*> cards = grid.cards();
  EXPECT_EQ(cards[0]->width(), ProjectGrid::kCellWidth);
  EXPECT_EQ(cards[1]->x(), ProjectGrid::kCellWidth + ProjectGrid::kColumnSpacing);
  EXPECT_EQ(cards[2]->x(), 0);
  EXPECT_EQ(cards[2]->y(), ProjectGrid::cellHeight() + ProjectGrid::kRowSpacing);
  for (ProjectCard* card : grid.cards()) registry.remove(card->entry().url);
  QTest::qWait(10);
  EXPECT_TRUE(grid.cards().empty());
  EXPECT_NE(grid.newProjectCard(), nullptr);
}

TEST(HomeCard, ShowsAMissingPackageAndOpensOnlyAPresentOne) {
  QTemporaryDir dir;
  const QString present = dir.filePath("My.Film.tremvalo");
  QDir().mkpath(present);
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(present + "/thumbnail.jpg"));
  std::vector<QUrl> opened;
  auto open = [&opened](const QUrl& url) { opened.push_back(url); };

  ProjectCard card(entry(present, 0, 1), open, {});
  card.resize(150, ProjectGrid::cellHeight());
  QSignalSpy loaded(&card, &ProjectCard::thumbnailLoaded);
  ASSERT_TRUE(loaded.wait(60000));
  EXPECT_LE(std::max(card.thumbnail()->width(), card.thumbnail()->height()), ProjectCard::kThumbnailMaxPixels);
  EXPECT_EQ(card.projectName(), "My.Film");
  EXPECT_EQ(card.menuTitles().size(), 5);
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(40, 60));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(present));

  ProjectCard missing(entry(dir.filePath("Gone.tremvalo"), 0, 1), open, {});
  missing.resize(150, ProjectGrid::cellHeight());
  EXPECT_FALSE(missing.isPresent());
  EXPECT_EQ(missing.menuTitles(), (QStringList{"Прибрати з нещодавніх", "Видалити проєкт"}));
  QTest::mouseClick(&missing, Qt::LeftButton, {}, QPoint(40, 60));
  EXPECT_EQ(opened.size(), 1u);
}

TEST(HomeCard, TheCaptionTellsHowLongAgoTheProjectWasMade) {
  const QDateTime now = QDateTime::currentDateTime();
  const double created = static_cast<double>(now.addDays(-3).toSecsSinceEpoch()) - 978307200.0;
  ProjectCard card(entry("/x/A.tremvalo", created, created + 100), {}, {});
  EXPECT_EQ(card.dateCaption(now), "3 дні тому");
}

TEST(HomeGreeting, UsesTheFirstNameWhenTheUserHasOne) {
  TestAccount account(true);
  struct Case {
    std::optional<AccountUser> user;
    const char* title;
  } cases[] = {
      {AccountUser{"1", std::nullopt, std::string("  Olena   Petrenko ")}, "Вітаємо в Tremvalo Studio, Olena"},
      {AccountUser{"1", std::nullopt, std::string("   ")}, "Вітаємо в Tremvalo Studio"},
      {AccountUser{"1", std::nullopt, std::nullopt}, "Вітаємо в Tremvalo Studio"},
      {std::nullopt, "Вітаємо в Tremvalo Studio"},
  };
  WelcomeTitle title(account);
  for (const Case& c : cases) {
    account.setUser(c.user);
    EXPECT_EQ(title.text(), QString::fromUtf8(c.title));
  }
}

TEST(HomeWelcome, SubmitNeedsAnEmailAPasswordAndWhenRegisteringAName) {
  struct Case {
    bool registering;
    const char* name;
    const char* email;
    const char* password;
    bool ok;
  } cases[] = {
      {false, "", "me@x", "pw", true},   {false, "", " \t ", "pw", false}, {false, "", "me@x", "", false},
      {false, "", "me@x", "   ", true},  {true, "  ", "me@x", "pw", false}, {true, " Olena ", "me@x", "pw", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WelcomeOverlay::canSubmit(c.registering, c.name, c.email, c.password), c.ok) << c.email << c.name;
  EXPECT_EQ(WelcomeOverlay::trimmedField("\t me@x \t"), "me@x");
  EXPECT_EQ(WelcomeOverlay::trimmedField("me@x\n"), "me@x\n");
}

// The registry and changelog a Home window reads, in a folder of their own.
struct HomeStores {
  QTemporaryDir dir;
  ProjectRegistry registry{QFile::encodeName(dir.filePath("project-registry.json")).toStdString()};
  UserDefaults defaults{dir.filePath("p.json")};
  ChangelogStore changelog{defaults, QString(), "1.0"};
};

TEST(HomeView, ShowsTheWhatsNewNoticeUntilItIsDismissed) {
  HomeStores stores;
  OnboardingController onboarding;
  Updater updater(QUrl(), "1.0");
  TestAccount account(false);  // no backend: sign-in is not offered
  account.setIsLoading(false);
  HomeView view(account, stores.changelog, onboarding, updater, stores.registry);
  view.resize(900, 600);
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);

  stores.changelog.setPending(ChangelogEntry{"1.0", std::nullopt, {{std::string("Нове"), {"Item"}}}});
  ASSERT_EQ(view.overlayKind(), HomeOverlayKind::whatsNew);
  auto* notice = qobject_cast<UpdateOverlay*>(view.overlay());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(UpdateOverlay::title(*stores.changelog.pending()), "What's New in v1.0");
  notice->dismiss();
  EXPECT_FALSE(stores.changelog.pending());
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);
  EXPECT_EQ(view.overlay(), nullptr);
}

TEST(HomeView, ASignedOutUserOfAConfiguredBackendSeesTheWelcome) {
  HomeStores stores;
  OnboardingController onboarding;
  Updater updater(QUrl(), "1.0");
  TestAccount account(true);
  HomeView view(account, stores.changelog, onboarding, updater, stores.registry);
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);  // still loading the account
  account.setIsLoading(false);
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::welcome);
  account.setToken("T");
  account.setUser(AccountUser{"U", std::string("o@x"), std::string("Olena")});
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);
  EXPECT_TRUE(view.sidebar()->identityStrip()->isVisibleTo(&view));
}

// Counts the starts of the first-run walk-through.
struct CountingOnboarding : OnboardingController {
  int activations = 0;
  void activateIfNeeded() override { ++activations; }
};

// The walk-through waits for a sign-in only where one can happen: without
// an account server its local steps start as Home is shown.
TEST(HomeView, TheFirstRunSetupStartsWithoutAnAccountWhereNoneCanBeHad) {
  for (const bool configured : {false, true}) {
    HomeStores stores;
    CountingOnboarding onboarding;
    Updater updater(QUrl(), "1.0");
    TestAccount account(configured);
    account.setIsLoading(false);
    HomeView view(account, stores.changelog, onboarding, updater, stores.registry);
    view.resize(900, 600);
    view.show();
    if (!configured) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return onboarding.activations > 0; }));
      EXPECT_NE(view.overlayKind(), HomeOverlayKind::welcome);
      continue;
    }
    QTest::qWait(200);
    EXPECT_EQ(onboarding.activations, 0);
    EXPECT_EQ(view.overlayKind(), HomeOverlayKind::welcome);
    account.setToken("T");
    account.setUser(AccountUser{"U", std::string("o@x"), std::string("Olena")});
    EXPECT_GE(onboarding.activations, 1);
  }
}

// The browser it would have opened.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  int opened = 0;
 public slots:
  void open(const QUrl&) { ++opened; }
};

// Nothing ties a callback to the sign-in the user started but the wait
// itself: it ends when the sign-in screen goes away.
TEST(WelcomeOverlay, ABrowserSignInWaitsOnlyWhileTheScreenIsShown) {
  testsupport::BackendStub stub;
  stub.on("GET", "/api/auth/google/start", {200, R"({"url": "https://accounts.example/start"})"});
  const QString key = QString::fromLatin1(BackendConfig::kServerURLKey);
  UserDefaults::standard().setString(key, stub.baseURL());
  BrowserStandIn browser;
  AccountService account(std::make_shared<NoStore>());
  QWidget home;
  auto* overlay = new WelcomeOverlay(account, QStringLiteral("cloud.example"), &home);
  home.show();
  QAbstractButton* google = nullptr;
  for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("Увійти через Google")) google = b;
  ASSERT_NE(google, nullptr);
  google->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return account.isBrowserSignInPending(); }, 5000));
  EXPECT_EQ(browser.opened, 1);
  overlay->hide();
  EXPECT_FALSE(account.isBrowserSignInPending()) << "a later callback is not taken";
  UserDefaults::standard().removeObject(key);
}

}  // namespace
}  // namespace tremvalo

#include "HomeViewTest.moc"
