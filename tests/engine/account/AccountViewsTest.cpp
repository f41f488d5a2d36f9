// The account's views over a real account service signed in against the
// backend stub.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLocale>

#include "AccountFixture.h"
#include "services/app/AppServices.h"
#include "views/account/AccountViews.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

using testing::AccountFixture;
using testing::meBody;
using testsupport::StubReply;

// Skips the login request by adopting a token directly, so only the profile reply decides what the
// views show.
void signInWith(AccountFixture& f, const std::string& usage, const std::string& name = R"("Olena")") {
  f.stub.on("GET", "/api/auth/me", {200, meBody("U", name, usage).c_str()});
  f.account.adopt("T");
  // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper, not the test
  // that called it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn() && !f.account.isLoading(); }));
}

std::string usage(int used, int limit) {
  return R"({"minutes_used": )" + std::to_string(used) + R"(, "minutes_limit": )" + std::to_string(limit) + "}";
}

TEST(AccountViews, TheSignedOutCardOffersSettingsAndFeedbackOnly) {
  AccountFixture f;
  AccountPopoverCard card(f.account);
  EXPECT_EQ(card.buttonTitles(), (QStringList{"Параметри", "Відгук"}));
  EXPECT_EQ(card.primaryText(), "Не виконано вхід");
  EXPECT_EQ(card.secondaryText(), "");
  EXPECT_FALSE(card.remainingFraction());
  UserAvatar filled(f.account, 30, 14, UserAvatar::SignedOutStyle::filledCircle);
  UserAvatar bare(f.account, 18, 9, UserAvatar::SignedOutStyle::bareSymbol);
  EXPECT_EQ(filled.shownSymbol(), "person.fill");
  EXPECT_EQ(bare.shownSymbol(), "person.crop.circle");
  UserAvatarButton button(f.account);
  EXPECT_EQ(button.toolTip(), "Sign in");

  // A token whose user has not arrived yet still looks signed out.
  StubReply slow{200, meBody().c_str()};
  // Opens a gap of 300 ms in which the token is set but the user is not, which the two checks
  // after adopt rely on.
  slow.delayMs = 300;
  f.stub.on("GET", "/api/auth/me", slow);
  f.account.adopt("T");
  EXPECT_EQ(card.buttonTitles(), (QStringList{"Параметри", "Відгук"}));
  EXPECT_EQ(button.toolTip(), "Sign in");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn(); }));
  EXPECT_EQ(button.toolTip(), "Account");
  EXPECT_EQ(filled.shownText(), "O");
}

TEST(AccountViews, TheCardShowsMinutesWithTheirLevelAndSignsOutAfterClosing) {
  AccountFixture f;
  const struct {
    int used, limit;
    // The share still left: (600 - 240) / 600 is 0.6 and (600 - 570) / 600 is 0.05. A limit of 0
    // gives 0 instead of a division by zero.
    double fraction;
    // A share of 0.05 has the same colour as 0.1, while 1/30 already has that of an empty budget,
    // so a level changes between the two.
    QColor colour;
  } cases[] = {{240, 600, 0.6, AppTheme::Accent::primary()}, {570, 600, 0.05, CreditSummaryView::levelColor(0.1)},
               {580, 600, 1.0 / 30, CreditSummaryView::levelColor(0)}, {0, 0, 0, CreditSummaryView::levelColor(0)}};
  for (const auto& c : cases) {
    signInWith(f, usage(c.used, c.limit));
    // A new card per round, so each one is built from an account that is already signed in.
    AccountPopoverCard card(f.account);
    SCOPED_TRACE(c.used);
    EXPECT_EQ(card.buttonTitles(), (QStringList{"Кабінет у браузері", "Параметри", "Відгук", "Вийти"}));
    EXPECT_EQ(card.primaryText(), "Olena");
    EXPECT_EQ(card.secondaryText(), "o@example.org");
    EXPECT_EQ(card.minutesLine(), "Хвилини обробки: " + QString::number(c.used) + " з " + QString::number(c.limit));
    EXPECT_NEAR(*card.remainingFraction(), c.fraction, 1e-9);
    EXPECT_EQ(card.barColor(), c.colour);
    f.account.signOut();
  }
  signInWith(f, usage(1, 2));
  // On the heap, because the card may delete itself when it closes; the QPointer below then turns
  // null instead of dangling.
  auto* card = new AccountPopoverCard(f.account);
  card->show();
  QAbstractButton* out = nullptr;
  for (QAbstractButton* b : card->findChildren<QAbstractButton*>())
    if (b->text() == "Вийти") out = b;
  ASSERT_NE(out, nullptr);
  QPointer<AccountPopoverCard> alive(card);
  out->click();
  // The click has returned but the session still stands, as the sign-out runs later from the event
  // loop. Signing out first would change the card while it is still open.
  EXPECT_TRUE(f.account.isSignedIn());  // the popover closes first
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.account.isSignedIn(); }));
  // Either outcome is accepted: the card is already destroyed, or it exists but is hidden.
  EXPECT_TRUE(!alive || !alive->isVisible());
}

TEST(AccountViews, TheIdentityStripFollowsTheAccount) {
  AccountFixture f;
  IdentityStrip strip(f.account);
  EXPECT_EQ(strip.primaryText(), "Не виконано вхід");
  // A name of nothing but spaces counts as none, so the address moves up to the first line and the
  // second stays empty.
  signInWith(f, usage(1, 2), R"("   ")");
  EXPECT_EQ(strip.primaryText(), "o@example.org");
  EXPECT_EQ(strip.secondaryText(), "");
  f.account.signOut();
  signInWith(f, usage(1, 2), R"("  Ann Lee")");
  EXPECT_EQ(strip.primaryText(), "Ann Lee");
  EXPECT_EQ(strip.secondaryText(), "o@example.org");
  EXPECT_EQ(strip.avatar()->shownText(), "A");
}

TEST(AccountViews, TheCreditSummaryCountsWhatIsLeftInTheUsersLocale) {
  AccountFixture f;
  CreditSummaryView full(CreditSummaryView::Style::full, f.account);
  CreditSummaryView compact(CreditSummaryView::Style::compact, f.account);
  // Both views exist before any sign-in, so the texts further down also prove that they follow the
  // account's changes.
  EXPECT_TRUE(full.isHidden());  // no budget: nothing at all
  EXPECT_TRUE(compact.isHidden());
  signInWith(f, usage(240, 600));
  // What is left comes first: 600 - 240 = 360.
  EXPECT_EQ(full.shownText(), "360 / 600");
  EXPECT_EQ(compact.shownText(), "360");
  EXPECT_EQ(compact.badgeToolTip(), "Залишилось 360 з 600 хвилин обробки цього місяця");
  EXPECT_EQ(full.levelColor(), AppTheme::Accent::primary());
  f.account.signOut();
  EXPECT_TRUE(full.isHidden());

  // A default-constructed QLocale is the current default, kept here because setDefault acts on the
  // whole process.
  const QLocale saved;
  // Set before the sign-in, so the numbers are formatted under it. Ukrainian groups thousands with
  // a no-break space, U+00A0, which looks like a plain space in a failure message.
  QLocale::setDefault(QLocale(QLocale::Ukrainian, QLocale::Ukraine));
  signInWith(f, usage(0, 1200));
  EXPECT_EQ(full.shownText(), QString::fromUtf8("1\u00A0200 / 1\u00A0200"));
  QLocale::setDefault(saved);
  // Use beyond the limit, 130 of 100, shows 0 left rather than -30.
  signInWith(f, usage(130, 100));
  EXPECT_EQ(full.shownText(), "0 / 100");
  EXPECT_EQ(full.fraction(), 0);
}

// What the views ask of the settings and feedback windows.
struct RecordingWindows : AppWindows {
  // Points to a list owned by the test, so the entries can be read after this object has been
  // replaced.
  std::vector<std::string>* calls;
  explicit RecordingWindows(std::vector<std::string>* out) : calls(out) {}
  void showSettings(std::optional<SettingsTab> tab) override {
    // An empty optional does not equal any tab, so a call without a tab falls through to plain
    // "settings".
    calls->push_back(tab == SettingsTab::account ? "settings account" : tab ? "settings other" : "settings");
  }
  void showFeedback(const QString& prefill) override { calls->push_back("feedback " + prefill.toStdString()); }
};

// Returns the first button with exactly this text, or null, so callers check before they click.
QAbstractButton* buttonTitled(QWidget* in, const QString& title) {
  for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

TEST(AccountViews, SettingsAndFeedbackOpenThroughTheApplicationsWindows) {
  AccountFixture f;
  std::vector<std::string> calls;
  AppWindows::setShared(std::make_unique<RecordingWindows>(&calls));
  for (const char* title : {"Параметри", "Відгук"}) {
    AccountPopoverCard card(f.account);
    QAbstractButton* button = buttonTitled(&card, QString::fromUtf8(title));
    ASSERT_NE(button, nullptr) << title;
    button->click();
  }
  signInWith(f, usage(240, 600));
  CreditSummaryView summary(CreditSummaryView::Style::compact, f.account);
  summary.showActions();
  ASSERT_NE(summary.actionsPopover(), nullptr);
  QAbstractButton* accountSettings = buttonTitled(summary.actionsPopover(), "Параметри акаунта");
  ASSERT_NE(accountSettings, nullptr);
  accountSettings->click();
  // Removes the recorder while the list it points to still exists.
  AppWindows::setShared(nullptr);
  // The space after "feedback" is followed by the prefill, which is empty here.
  EXPECT_EQ(calls, (std::vector<std::string>{"settings", "feedback ", "settings account"}));
}

}  // namespace
}  // namespace tremvalo
