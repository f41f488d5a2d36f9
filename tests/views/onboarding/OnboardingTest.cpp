// The first-run walk-through: when it starts, how its cards move, and the
// cards over Home (offscreen, private HOME).
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "core/utilities/BundledModels.h"
#include "engine/account/BackendConfig.h"
#include "engine/project/ProjectRegistry.h"
#include "engine/project/ProjectStorage.h"
#include "engine/transcription/TranscriptionEndpoint.h"
#include "services/app/ChangelogStore.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/app/Updater.h"
#include "views/home/HomeView.h"
#include "views/onboarding/FirstRunOnboarding.h"
#include "views/onboarding/OnboardingOverlay.h"
#include "views/settings/TestAccountSupport.h"
#include "views/ui/CapsuleButtonStyle.h"

namespace tremvalo {
namespace {

using Step = FirstRunOnboarding::Step;

// A loader whose state the test sets, counting downloads.
struct ScriptedLoader : VisualModelLoader {
  // Finishes at once and leaves the state alone, so the tests move the loader through its states
  // with setState, made public below.
  QCoro::Task<> prepare() override { co_return; }
  void download() override { ++downloads; }
  using VisualModelLoader::setState;
  // Counts requests only; nothing is fetched, so a test can press the download card without a
  // network.
  int downloads = 0;
};

// Clears the traces that decide whether the walk-through starts, plus the stored caption language.
// Other settings, such as the account server's address, the model host or the transcription road,
// survive it, so a test that sets one of those also has to clear it.
void resetProfile() {
  UserDefaults& d = UserDefaults::standard();
  for (const char* key : {"onboardingCompletedVersion", "lastSeenVersion", "hasSeenWelcome", "preferredCaptionLanguage"})
    d.removeObject(QString::fromLatin1(key));
  // Removing a file that isn't there just returns false, which is ignored, so this also works on a
  // profile that has no registry yet.
  QFile::remove(QString::fromStdString(Project::storageDirectory()) + "/project-registry.json");
}

// Puts raw text where the project registry lives. The file is flushed and closed when the QFile
// goes out of scope, so the text is on disk once this returns. A failed assertion leaves only this
// helper; the calling test goes on.
void writeRegistry(const QByteArray& text) {
  // Opening a file for writing doesn't create its directory, and a fresh private HOME may lack it.
  QDir().mkpath(QString::fromStdString(Project::storageDirectory()));
  QFile file(QString::fromStdString(Project::storageDirectory()) + "/project-registry.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Spins the event loop for up to 8 seconds until the preparation has run. The assertion is fatal
// for this helper only, so after a timeout the caller carries on with the failure recorded.
void waitForPreparation(FirstRunOnboarding& o) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return o.didPrepare(); }, 8000));
}

// Each case leaves one trace in an otherwise clean profile. A registry of "[]" still counts as
// new, while "[1]" counts as used even though its entry is no real project.
TEST(Onboarding, StartsOnlyForANewInstallation) {
  const struct {
    const char* name;
    std::function<void()> profile;
    bool starts;
    bool completedAfter;
  } cases[] = {
      {"fresh", [] {}, true, false},
      {"registry of []", [] { writeRegistry("[]"); }, true, false},
      {"registry of 3 bytes", [] { writeRegistry("[1]"); }, false, true},
      {"empty lastSeenVersion", [] { UserDefaults::standard().setString("lastSeenVersion", ""); }, false, true},
      {"hasSeenWelcome", [] { UserDefaults::standard().setBool("hasSeenWelcome", true); }, false, true},
      {"completed", [] { UserDefaults::standard().setInteger("onboardingCompletedVersion", 1); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetProfile();
    c.profile();
    // Built only after the profile is written, because the object already takes note of earlier
    // use when it is constructed; the next test depends on that.
    FirstRunOnboarding onboarding;
    onboarding.activateIfNeeded();
    EXPECT_EQ(onboarding.isActive(), c.starts);
    // An installation that is judged not to be new is marked as completed without seeing a card,
    // so it isn't asked again on later launches. One that starts the cards stays unmarked until
    // they are finished.
    EXPECT_EQ(UserDefaults::standard().integerForKey("onboardingCompletedVersion") == 1, c.completedAfter);
    // Lets a started preparation end before the object is destroyed at the end of this round and
    // the next case resets the profile.
    if (c.starts) waitForPreparation(onboarding);
  }
}

TEST(Onboarding, AFirstLaunchStaysFirstAfterHomeReadsItsChangelog) {
  resetProfile();
  FirstRunOnboarding onboarding;  // made at start-up, before Home shows
  UserDefaults::standard().setString("lastSeenVersion", "1.0");  // what Home's changelog check stores
  // Had the key been there before construction, the profile would count as an existing
  // installation, as in the table above. The verdict therefore has to come from what the
  // constructor saw, not from a fresh look at the defaults.
  onboarding.activateIfNeeded();
  EXPECT_TRUE(onboarding.isActive());
  onboarding.activateIfNeeded();  // a second call while active starts nothing
  waitForPreparation(onboarding);
  EXPECT_EQ(onboarding.preparationRuns(), 1);
  // seedAll() runs again here, so this also needs a repeated seeding to report the same count as
  // the first one.
  EXPECT_EQ(onboarding.readyModels(), BundledModels::seedAll());
  EXPECT_FALSE(onboarding.health());  // no backend: unknown
}

// Walks all the cards twice: once choosing "uk", once choosing no language.
TEST(Onboarding, CardsMoveForwardAndFinishStoresTheLanguage) {
  for (const std::optional<QString>& language : {std::optional<QString>("uk"), std::optional<QString>()}) {
    resetProfile();
    // Gives finishing something to replace. With "uk" the stored "en" must be overwritten; with no
    // language it must be removed, so that reading it back yields nothing.
    UserDefaults::standard().setString("preferredCaptionLanguage", "en");
    FirstRunOnboarding onboarding;
    EXPECT_EQ(onboarding.captionLocale(), QString("en"));
    onboarding.activateIfNeeded();
    onboarding.skipStep();  // leaving prepare while it runs is fine
    EXPECT_EQ(onboarding.step(), Step::search);
    onboarding.advance();
    onboarding.advance();
    EXPECT_EQ(onboarding.step(), Step::captions);
    // The on-device languages arrive on the captions card: English only
    // (Debian's PocketSphinx model), so Ukrainian gets the cloud note.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onboarding.supportedLocales().isEmpty(); }, 5000));
    EXPECT_TRUE(onboarding.supportedLocales().contains("en-US")) << onboarding.supportedLocales().join(',').toStdString();
    onboarding.setCaptionLocale(language);
    // True when no language is chosen, false for "uk": having no choice counts as supported, and
    // only a language outside the on-device list needs the cloud.
    EXPECT_EQ(onboarding.localEngineSupportsChoice(), !language.has_value());
    onboarding.advance();
    EXPECT_EQ(onboarding.step(), Step::done);
    // Advancing from the last card finishes the walk but leaves the step at done, so the step
    // alone doesn't tell whether the cards are showing; isActive() does.
    onboarding.advance();
    EXPECT_FALSE(onboarding.isActive());
    EXPECT_EQ(onboarding.step(), Step::done);
    EXPECT_EQ(UserDefaults::standard().integerForKey("onboardingCompletedVersion"), 1);
    EXPECT_EQ(UserDefaults::standard().stringForKey("preferredCaptionLanguage"), language);
    onboarding.activateIfNeeded();
    EXPECT_FALSE(onboarding.isActive());
    // Unlike activateIfNeeded(), which the completed mark has just held back, restart() ignores
    // that mark and begins again at the first card.
    onboarding.restart();
    EXPECT_TRUE(onboarding.isActive());
    EXPECT_EQ(onboarding.step(), Step::prepare);
    // The preparation was left running when its card was skipped, and this is the first wait for
    // it in the round; it has to end before the object goes.
    waitForPreparation(onboarding);
  }
}

TEST(Onboarding, PermissionsFollowTheSystemsDevices) {
  resetProfile();
  FirstRunOnboarding onboarding;
  // Both stay unknown until they are asked for, even where the answer could be read from the
  // machine straight away.
  EXPECT_EQ(onboarding.microphone(), Permissions::State::unknown);
  EXPECT_EQ(onboarding.speech(), Permissions::State::unknown);
  (void)onboarding.requestPermissions();
  // The request goes on in the background and its result is dropped, so the flag is what tells the
  // end. This needs the flag to be up by the time requestPermissions() returns, or the wait would
  // pass at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !onboarding.isRequestingPermissions(); }));
  // Setup installs PocketSphinx's US English model.
  EXPECT_TRUE(Permissions::englishOnDevice());
  EXPECT_EQ(onboarding.speech(), Permissions::State::granted);
  // A machine without any input device has no microphone to refuse.
  EXPECT_EQ(onboarding.microphone(), QMediaDevices::audioInputs().isEmpty() ? Permissions::State::missing
                                                                            : Permissions::State::granted);
}

TEST(Onboarding, TheSpeechRowNamesWhatRecognisesWhichLanguage) {
  // A transcription server, when set, wins over the account: rows 1 and 5 differ only in the
  // account and show the same text. The checks at the end pick rows 0, 1 and 4 by index, so keep
  // those places when adding or moving rows.
  const struct {
    bool english;
    std::optional<QString> endpoint;
    bool account;  // an account server is configured
    const char* shown;
  } rows[] = {
      {true, std::nullopt, true, "англійська — локально (PocketSphinx), інші мови — через хмару акаунта Tremvalo"},
      {true, "127.0.0.1:8080", true,
       "англійська — локально (PocketSphinx), інші мови — через ваш сервер транскрипції (127.0.0.1:8080)"},
      {false, std::nullopt, true, "модель PocketSphinx не встановлена — усі мови через хмару акаунта Tremvalo"},
      {false, "127.0.0.1:8080", true,
       "модель PocketSphinx не встановлена — усі мови через ваш сервер транскрипції (127.0.0.1:8080)"},
      // No account to sign in to: the way on is a server of the user's own.
      {true, std::nullopt, false,
       "англійська — локально (PocketSphinx), інші мови — через сервер транскрипції, коли його задано: "
       "Параметри → Агент → «Хмарна транскрипція»"},
      {true, "127.0.0.1:8080", false,
       "англійська — локально (PocketSphinx), інші мови — через ваш сервер транскрипції (127.0.0.1:8080)"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Permissions::speechRecognitionDetail(r.english, r.endpoint, r.account), r.shown) << r.shown;
  // The stored settings decide which.
  const QString server = QString::fromLatin1(BackendConfig::kServerURLKey);
  // From here on the function is called without arguments and reads the same three facts itself.
  // Rows 0, 1 and 4 all have English on the device, so these checks need the PocketSphinx model
  // installed.
  UserDefaults::standard().setString(server, "http://127.0.0.1:9");
  TranscriptionEndpointSettings s;
  s.road = CloudTranscriptionRoad::endpoint;
  // The shown text keeps only the host and port; the scheme and the trailing slash are dropped.
  s.base = "http://127.0.0.1:8080/";
  s.store();
  EXPECT_EQ(Permissions::speechRecognitionDetail(), rows[1].shown);
  // Storing default settings goes back to the account's road. It also cleans up for later tests,
  // since resetProfile() doesn't touch these settings.
  TranscriptionEndpointSettings{}.store();
  EXPECT_EQ(Permissions::speechRecognitionDetail(), rows[0].shown);
  UserDefaults::standard().removeObject(server);
  EXPECT_EQ(Permissions::speechRecognitionDetail(), rows[4].shown);
}

// GNOME's privacy switch for the microphone, set through gsettings (its
// key file in the private profile; no session bus here).
void setMicrophoneTurnedOff(bool off) {
  // Set in this process so that the gsettings child inherits it; it stays set afterwards.
  qputenv("GSETTINGS_BACKEND", "keyfile");
  QProcess p;
  p.start("gsettings", {"set", "org.gnome.desktop.privacy", "disable-microphone", off ? "true" : "false"});
  // Also false when gsettings can't be started at all, so a missing program stops here instead of
  // at the exit code.
  ASSERT_TRUE(p.waitForFinished(10000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// A microphone the desktop turns off reads as refused, and the dictation
// card's privacy button opens GNOME Settings at its Microphone page (a
// stand-in on PATH records how it was started).
TEST(OnboardingOverlay, ATurnedOffMicrophoneOffersThePrivacySettings) {
  resetProfile();
  QTemporaryDir bin;
  const QString opened = bin.filePath("opened");
  QFile fake(bin.filePath("gnome-control-center"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write(("#!/bin/sh\necho \"$@\" > '" + opened + "'\n").toUtf8());
  // Closed before it is run: the script must be flushed, and Linux refuses to execute a file that
  // is still open for writing.
  fake.close();
  fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8() + ":" + path);

  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "turned off" : "on");
    // Set before the controller exists and before anything is asked, so the request below sees the
    // switch in its new position.
    setMicrophoneTurnedOff(off);
    EXPECT_EQ(Permissions::microphoneTurnedOff(), off);
    FirstRunOnboarding onboarding;
    onboarding.activateIfNeeded();
    waitForPreparation(onboarding);
    OnboardingOverlay overlay(onboarding);
    onboarding.advance();
    onboarding.advance();
    ASSERT_EQ(overlay.title(), "Диктовка");
    EXPECT_EQ(overlay.privacyButton(), nullptr) << "nothing refused yet";
    (void)onboarding.requestPermissions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onboarding.isRequestingPermissions(); }));
    if (!off) {
      // Only "not denied" is checked, as a machine without an input device reports missing here
      // rather than granted.
      EXPECT_NE(onboarding.microphone(), Permissions::State::denied);
      EXPECT_EQ(overlay.privacyButton(), nullptr);
      continue;
    }
    // Expected with or without an input device, so the desktop's switch has to take precedence
    // over a missing microphone.
    EXPECT_EQ(onboarding.microphone(), Permissions::State::denied);
    EXPECT_TRUE(overlay.shownTexts().contains("заборонено — можна ввімкнути в системних налаштуваннях"));
    ASSERT_NE(overlay.privacyButton(), nullptr);
    EXPECT_EQ(overlay.privacyButton()->text(), "Відкрити Конфіденційність та безпеку");
    EXPECT_EQ(overlay.primaryButton()->text(), "Далі");
    overlay.privacyButton()->click();
    // The stand-in's shell makes the file before it writes to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(opened).size() > 0; }, 10000));
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll().trimmed(), "microphone");
  }
  // The switch lives in the profile's key file and outlasts this test; left off, it would make the
  // dictation card of the next test read as refused.
  setMicrophoneTurnedOff(false);
  qputenv("PATH", path);
}

TEST(OnboardingOverlay, CardsShowTheControllersState) {
  resetProfile();
  // An account server that does not answer: the cloud's state is unknown.
  const QString server = QString::fromLatin1(BackendConfig::kServerURLKey);
  UserDefaults::standard().setString(server, "http://127.0.0.1:9");
  // A scope guard: the deleter frees nothing, it removes the key named by the string, and it runs
  // on every way out, including a failed assertion. The string is declared first, so it is still
  // alive at that point.
  const std::unique_ptr<const QString, void (*)(const QString*)> forget(
      &server, [](const QString* key) { UserDefaults::standard().removeObject(*key); });
  auto loader = std::make_unique<ScriptedLoader>();
  // The shared slot takes over ownership just below, so this plain pointer is good only until
  // another loader is installed.
  ScriptedLoader* scripted = loader.get();
  VisualModelLoader::setShared(std::move(loader));
  FirstRunOnboarding onboarding;
  onboarding.activateIfNeeded();
  OnboardingOverlay overlay(onboarding);
  overlay.resize(1100, 720);
  EXPECT_EQ(overlay.title(), "Готуємо застосунок");
  // The disabled button and the "checking" text hold only while the preparation runs, so the test
  // stops here if it has already ended.
  ASSERT_TRUE(onboarding.isPreparing());
  EXPECT_FALSE(overlay.primaryButton()->isEnabled());
  EXPECT_TRUE(overlay.skipButton()->isEnabled());
  EXPECT_TRUE(overlay.shownTexts().contains("перевіряємо…"));
  waitForPreparation(onboarding);
  EXPECT_TRUE(overlay.primaryButton()->isEnabled());
  EXPECT_TRUE(overlay.shownTexts().contains("стан невідомий — працюємо як є"));
  // How many models are ready depends on the machine, so the expected text is built from the
  // controller's own count.
  EXPECT_TRUE(overlay.shownTexts().contains(QString::number(onboarding.readyModels()) + " з 3 — працюють офлайн"));

  // Shown before moving on, because a child created under a parent already on screen stays hidden
  // until it is shown itself; a card built earlier wouldn't test that.
  overlay.show();
  overlay.pressPrimary();  // a new card while the overlay is on screen
  EXPECT_EQ(overlay.title(), "Пошук по кадрах");
  QWidget* button = overlay.primaryButton();
  EXPECT_TRUE(button->isVisible());
  // Translates the button's rectangle into the card's coordinates, to prove that the new card was
  // laid out and doesn't cut its button off.
  EXPECT_TRUE(overlay.card()->rect().contains(QRect(button->mapTo(overlay.card(), QPoint(0, 0)), button->size())));
  // No model is published for this build: the card says why and its button only moves on.
  scripted->setState(VisualModelLoader::State::notInstalled);
  EXPECT_EQ(overlay.primaryButton()->text(), "Далі");
  EXPECT_TRUE(overlay.shownTexts().join('\n').contains(VisualModelLoader::unavailableReason()));
  EXPECT_FALSE(overlay.shownTexts().join('\n').contains("355 МБ"));
  // A build that names a host gets the offer back.
  const QString base = QString::fromLatin1(SearchIndexConfig::kModelBaseKey);
  UserDefaults::standard().setString(base, "http://127.0.0.1:9/models");
  // Each change of the host setting is followed by a move to a different state, and the card is
  // read only after that move.
  scripted->setState(VisualModelLoader::State::preparing);
  EXPECT_EQ(overlay.primaryButton()->text(), "Завантажити (355 МБ)");
  UserDefaults::standard().removeObject(base);
  scripted->setState(VisualModelLoader::State::notInstalled);
  overlay.pressPrimary();  // nothing to download: only on
  EXPECT_EQ(scripted->downloads, 0);
  EXPECT_EQ(overlay.title(), "Диктовка");
  // Speech recognition is no permission here: the row says what recognises which language, before and after asking.
  const QString speech = Permissions::speechRecognitionDetail();
  EXPECT_TRUE(overlay.shownTexts().contains(speech));
  EXPECT_EQ(overlay.primaryButton()->text(), "Дозволити");
  overlay.pressPrimary();
  // Asks for the button anew on every turn, allowing for none, because the card may be rebuilt
  // while the request runs and a kept pointer could dangle.
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.primaryButton() && overlay.primaryButton()->text() == "Далі"; }));
  EXPECT_TRUE(overlay.shownTexts().contains(speech));
  EXPECT_EQ(speech, "англійська — локально (PocketSphinx), інші мови — через хмару акаунта Tremvalo");
  const bool noInput = QMediaDevices::audioInputs().isEmpty();
  EXPECT_EQ(overlay.shownTexts().contains("мікрофон не знайдено — під’єднайте його, щоб диктувати"), noInput);
  EXPECT_FALSE(overlay.shownTexts().contains("заборонено — можна ввімкнути в системних налаштуваннях"));
  overlay.pressPrimary();
  EXPECT_EQ(overlay.title(), "Мова субтитрів");
  overlay.chooseLanguage("uk");
  EXPECT_EQ(overlay.languageSelection(), "uk");
  overlay.chooseLanguage("");
  EXPECT_EQ(onboarding.captionLocale(), std::nullopt);
  overlay.pressPrimary();
  EXPECT_EQ(overlay.title(), "Готово");
  EXPECT_EQ(overlay.skipButton(), nullptr);
  EXPECT_EQ(overlay.primaryButton()->text(), "Створити проєкт");
}

// Without an account server the cards say what works instead of the
// account's cloud: the agent through a provider of the user's own, the
// captions of other languages through a transcription server.
TEST(OnboardingOverlay, WithoutAnAccountServerTheCardsNameTheWaysThatWork) {
  resetProfile();
  // resetProfile() leaves this key alone, so the absence of a server has to be made explicit.
  UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
  auto loader = std::make_unique<ScriptedLoader>();
  VisualModelLoader::setShared(std::move(loader));
  FirstRunOnboarding onboarding;
  onboarding.activateIfNeeded();
  OnboardingOverlay overlay(onboarding);
  overlay.resize(1100, 720);
  waitForPreparation(onboarding);
  EXPECT_TRUE(overlay.shownTexts().contains(
      "у цій збірці недоступний — власний провайдер: Параметри → Агент"))
      << overlay.shownTexts().join('\n').toStdString();
  while (onboarding.step() != FirstRunOnboarding::Step::captions) onboarding.advance();
  // The on-device list arrives later than the card; a language chosen before that would be judged
  // against an empty list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !onboarding.supportedLocales().isEmpty(); }));
  overlay.chooseLanguage("uk");
  ASSERT_EQ(onboarding.localEngineSupportsChoice(), false);
  EXPECT_TRUE(overlay.shownTexts().contains(
      "Локальний рушій цю мову не розпізнає — для неї задайте сервер транскрипції: Параметри → Агент → «Хмарна "
      "транскрипція»"))
      << overlay.shownTexts().join('\n').toStdString();
  // Ends the walk straight from the captions card, without passing through done.
  onboarding.finish();
}

TEST(OnboardingOverlay, HomeShowsTheCardsWhileActive) {
  resetProfile();
  testing::TestAccount account;
  account.signIn();
  QTemporaryDir dir;
  // The registry and the defaults given to Home live in the temporary directory. The walk-through
  // still reads the standard profile, which is why that one is reset first.
  ProjectRegistry registry(QFile::encodeName(dir.filePath("project-registry.json")).toStdString());
  UserDefaults defaults(dir.filePath("p.json"));
  ChangelogStore changelog(defaults, QString(), "1.0");
  Updater updater(QUrl(), "1.0");
  FirstRunOnboarding onboarding;
  // Declared last, so it is destroyed first, while the objects it was given still exist.
  HomeView view(account, changelog, onboarding, updater, registry);
  view.resize(1100, 720);
  // Even on a fresh profile nothing covers Home until activateIfNeeded() is called.
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);
  onboarding.activateIfNeeded();
  // Checked without running the event loop in between, so Home has to put the cards up within the
  // call itself; the same goes for taking them down after finish().
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::onboarding);
  EXPECT_NE(qobject_cast<OnboardingOverlay*>(view.overlay()), nullptr);
  waitForPreparation(onboarding);
  onboarding.finish();
  EXPECT_EQ(view.overlayKind(), HomeOverlayKind::none);
}

}  // namespace
}  // namespace tremvalo
