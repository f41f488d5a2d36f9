/*
 * Leads the first launch through its steps and reports what the machine offers for speech and
 * microphone. activateIfNeeded() or restart() shows the flow and starts prepare() in the
 * background, while advance() and skipStep() share advanceFrom(), which moves one step on or
 * finishes. Observed fields change mostly through assign(), whose changed() signal tells listeners
 * to redraw. The coroutines hold a QPointer to the controller and check it after waiting, before
 * they touch members again. Completion and the caption language are kept in UserDefaults.
 */
#include "views/onboarding/FirstRunOnboarding.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "core/platform/async/Async.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/speech/SpeechRecognizer.h"
#include "core/telemetry/Analytics.h"
#include "core/utilities/BundledModels.h"
#include "engine/account/AccountService.h"
#include "engine/project/ProjectStorage.h"
#include "engine/transcription/TranscriptionEndpoint.h"
#include "services/agent/CloudContext.h"
#include "services/agent/skills/SkillCatalog.h"
#include "services/agent/skills/SkillStore.h"
#include "views/onboarding/OnboardingOverlay.h"

namespace tremvalo {

namespace Permissions {

// Accepts "en" itself or a hyphenated form such as "en-US"; a code like "eng" doesn't match.
bool englishOnDevice() {
  for (const std::string& locale : speech::supportedLocales())
    if (locale == "en" || locale.rfind("en-", 0) == 0) return true;
  return false;
}

// Depends on its arguments alone; the overload below collects them. A configured endpoint wins
// over the account, and with neither the text names the setting to fill in.
QString speechRecognitionDetail(bool englishOnDevice, const std::optional<QString>& endpointAddress,
                                bool accountAvailable) {
  const QString cloud = endpointAddress    ? QStringLiteral("через ваш сервер транскрипції (%1)").arg(*endpointAddress)
                        : accountAvailable ? QStringLiteral("через хмару акаунта Tremvalo")
                                           : QStringLiteral("через сервер транскрипції, коли його задано: ") +
                                                 QString::fromUtf8(kTranscriptionRoadSetting);
  return englishOnDevice ? QStringLiteral("англійська — локально (PocketSphinx), інші мови — ") + cloud
                         : QStringLiteral("модель PocketSphinx не встановлена — усі мови ") + cloud;
}

QString speechRecognitionDetail() {
  const TranscriptionEndpointSettings settings = TranscriptionEndpointSettings::stored();
  std::optional<QString> address;
  // Other roads leave the address empty, so the text moves on to the account or the setting.
  if (settings.road == CloudTranscriptionRoad::endpoint) address = QString::fromStdString(settings.shownAddress());
  return speechRecognitionDetail(englishOnDevice(), address, !AccountService::shared().isMisconfigured());
}

// Answers true only when gsettings clearly says so. A missing tool, a timeout or a failing exit
// code counts as not turned off. The calling thread waits for the process, about 4 s at worst.
bool microphoneTurnedOff() {
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return false;
  QProcess p;
  p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.privacy"),
                      QStringLiteral("disable-microphone")});
  if (!p.waitForFinished(3000)) {
    p.kill();
    // Gives the killed process time to end before p is destroyed.
    p.waitForFinished(1000);
    return false;
  }
  // The output ends with a newline, so it is trimmed before comparing.
  return p.exitCode() == 0 && p.readAllStandardOutput().trimmed() == "true";
}

// The result says whether the settings program could be launched, not whether anything was changed
// in it. Being detached, it isn't tied to this process.
bool openPrivacySettings() {
  const QString settings = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
  return !settings.isEmpty() && QProcess::startDetached(settings, {QStringLiteral("microphone")});
}

QCoro::Task<Answers> request() {
  Answers answers;
  answers.speech = englishOnDevice() ? State::granted : State::denied;
  // The privacy switch is checked before the devices, so a microphone that is turned off reads as
  // denied even when no input is present.
  answers.microphone = microphoneTurnedOff()                     ? State::denied
                       : QMediaDevices::audioInputs().isEmpty() ? State::missing
                                                                : State::granted;
  co_return answers;
}

}  // namespace Permissions

namespace {

const QString kCaptionKey = QStringLiteral("preferredCaptionLanguage");

// Treats an empty stored value like an absent one, so "no choice" has a single form.
std::optional<QString> storedCaptionLocale() {
  const auto stored = UserDefaults::standard().stringForKey(kCaptionKey);
  if (!stored || stored->isEmpty()) return std::nullopt;
  return stored;
}

// Keeps the part before the first hyphen or underscore: "en-US" and "en_US" both give "en", and a
// plain "en" stays as it is.
QString languageCode(const QString& identifier) { return identifier.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0); }

// Returns a reference to the static pointer so install() can assign through it. The pointer
// doesn't own the controller.
FirstRunOnboarding*& installedSlot() {
  static FirstRunOnboarding* controller = nullptr;
  return controller;
}

}  // namespace

// The install check runs once, at construction, so defaults written later in the same run can't
// change its answer.
FirstRunOnboarding::FirstRunOnboarding()
    : existingInstall_(looksLikeExistingInstall()), captionLocale_(storedCaptionLocale()) {}

void FirstRunOnboarding::install() {
  auto controller = std::make_unique<FirstRunOnboarding>();
  // Must come before the move, which leaves the local pointer empty.
  installedSlot() = controller.get();
  OnboardingController::setShared(std::move(controller));
}

FirstRunOnboarding* FirstRunOnboarding::installed() { return installedSlot(); }

// Any one of the three signs is enough. For the first, the key merely has to exist; its value
// isn't looked at.
bool FirstRunOnboarding::looksLikeExistingInstall() {
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.stringForKey(QStringLiteral("lastSeenVersion"))) return true;
  const QString registry = QString::fromStdString(Project::storageDirectory()) + QStringLiteral("/project-registry.json");
  // size() is 0 for a file that doesn't exist, so a missing registry and one of at most 2 bytes
  // are treated alike.
  if (QFileInfo(registry).size() > 2) return true;
  return defaults.boolForKey(QStringLiteral("hasSeenWelcome"));
}

// These names are sent as the "step" property of the analytics event, so renaming one splits its
// statistics.
QString FirstRunOnboarding::stepRawValue(Step step) {
  switch (step) {
    case Step::prepare: return QStringLiteral("prepare");
    case Step::search: return QStringLiteral("search");
    case Step::permissions: return QStringLiteral("permissions");
    case Step::captions: return QStringLiteral("captions");
    case Step::done: return QStringLiteral("done");
  }
  return {};
}

// Sets a field and emits changed() only if the value differs, which spares listeners needless
// redraws. Each call emits separately, so listeners can see the state between two assignments.
template <class T>
void FirstRunOnboarding::assign(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

// Events are dropped unless analytics has started and is enabled, and the properties pass through
// cleanedPayload() first.
void FirstRunOnboarding::capture(const std::string& event, const QVariantMap& properties) {
  AnalyticsService& analytics = AnalyticsService::shared();
  if (analytics.didStart() && analytics.isEnabled()) analytics.capture(event, AnalyticsService::cleanedPayload(properties));
}

// Does nothing if the flow is already showing or was completed. An existing install is marked
// completed without seeing it, so later launches stop at the stored value.
void FirstRunOnboarding::activateIfNeeded() {
  if (isActive()) return;
  if (UserDefaults::standard().integerForKey(QString::fromLatin1(kCompletedKey)) >= 1) return;
  if (existingInstall_) {
    markCompleted();
    return;
  }
  assign(step_, Step::prepare);
  setActive(true);
  capture("onboarding started");
  // The QPointer turns null if the controller is destroyed before the task gets to run.
  async::startTask([self = QPointer<FirstRunOnboarding>(this)]() -> QCoro::Task<> {
    if (self) co_await self->prepare();
  });
}

// Shows the flow again regardless of the completed value or an existing install. If a preparation
// is still running, the new prepare() returns at once and the running one sets didPrepare_ when it
// ends.
void FirstRunOnboarding::restart() {
  assign(step_, Step::prepare);
  assign(didPrepare_, false);
  setActive(true);
  async::startTask([self = QPointer<FirstRunOnboarding>(this)]() -> QCoro::Task<> {
    if (self) co_await self->prepare();
  });
}

QWidget* FirstRunOnboarding::makeOverlay(QWidget* parent) { return new OnboardingOverlay(*this, parent); }

QCoro::Task<> FirstRunOnboarding::prepare() {
  // There is no wait between this check and setting the flag, so two calls on the same thread
  // can't both get through.
  if (isPreparing_) co_return;
  QPointer<FirstRunOnboarding> self(this);
  ++preparationRuns_;
  assign(isPreparing_, true);
  SkillStore::shared().seedBundled();
  assign(seededSkills_, int(SkillStore::shared().skills().size()));
  // Model seeding runs on a pool thread so the overlay stays responsive; the skills above are
  // seeded on the calling thread.
  QFuture<int> seeding = QtConcurrent::run([] { return BundledModels::seedAll(); });
  const int ready = co_await seeding;
  // The controller may be gone after the wait. self is a local of the coroutine, so it can still
  // be tested then.
  if (!self) co_return;
  assign(readyModels_, ready);
  std::optional<CloudHealth::Status> health = co_await CloudHealth::fetch(AccountService::shared().token());
  if (!self) co_return;
  // An empty result is stored as well, and preparation goes on without a health status. The field
  // is set directly, so changed() is emitted by hand.
  health_ = std::move(health);
  emit changed();
  (void)co_await CloudContext::shared().promptSection();
  co_await SkillCatalog::shared().refreshIfStale();
  if (!self) co_return;
  // Counted again to pick up whatever changed in the store since the first count.
  assign(seededSkills_, int(SkillStore::shared().skills().size()));
  assign(isPreparing_, false);
  assign(didPrepare_, true);
}

void FirstRunOnboarding::advance() { advanceFrom(false); }
void FirstRunOnboarding::skipStep() { advanceFrom(true); }

// The event is captured before step_ moves, so it names the step being left.
void FirstRunOnboarding::advanceFrom(bool skipped) {
  QVariantMap properties{{QStringLiteral("step"), stepRawValue(step_)}};
  if (skipped) properties.insert(QStringLiteral("skipped"), true);
  capture("onboarding step done", properties);
  if (step_ == Step::done) {
    finish();
    return;
  }
  // Relies on the enum values being consecutive with done last; the return above keeps the sum
  // from running past the end.
  assign(step_, Step(int(step_) + 1));
  // The scan is started only while the list is empty, so coming back after a successful one
  // doesn't repeat it.
  if (step_ == Step::captions && supportedLocales_.isEmpty()) {
    // The recogniser's models are found by a folder scan: off the main thread.
    async::startTask([self = QPointer<FirstRunOnboarding>(this)]() -> QCoro::Task<> {
      const std::vector<std::string> found = co_await QtConcurrent::run([] { return speech::supportedLocales(); });
      // Another scan may have filled the list in the meantime; the first result is kept.
      if (!self || !self->supportedLocales_.isEmpty()) co_return;
      QStringList locales;
      for (const std::string& id : found) locales.push_back(QString::fromStdString(id));
      self->assign(self->supportedLocales_, std::move(locales));
    });
  }
}

// The caption language is saved only here, so a choice made in an unfinished flow isn't stored. No
// choice removes the key instead of writing an empty value.
void FirstRunOnboarding::finish() {
  if (captionLocale_ && !captionLocale_->isEmpty())
    UserDefaults::standard().setString(kCaptionKey, *captionLocale_);
  else
    UserDefaults::standard().removeObject(kCaptionKey);
  markCompleted();
  capture("onboarding finished");
}

// Shared by finish() and the existing-install path. The stored 1 meets the check in
// activateIfNeeded(), which then stays quiet on later launches.
void FirstRunOnboarding::markCompleted() {
  UserDefaults::standard().setInteger(QString::fromLatin1(kCompletedKey), 1);
  setActive(false);
}

void FirstRunOnboarding::setCaptionLocale(std::optional<QString> locale) {
  if (locale && locale->isEmpty()) locale.reset();
  assign(captionLocale_, std::move(locale));
}

// No value means the locales aren't known, because the scan hasn't ended or found none. Only
// languages are compared: a choice of "en-GB" is supported by an "en-US" model. Without a choice
// the answer is true.
std::optional<bool> FirstRunOnboarding::localEngineSupportsChoice() const {
  if (supportedLocales_.isEmpty()) return std::nullopt;
  if (!captionLocale_) return true;
  const QString wanted = languageCode(*captionLocale_);
  for (const QString& locale : supportedLocales_)
    if (languageCode(locale) == wanted) return true;
  return false;
}

// Same guard as prepare(): a second call during a running request returns at once.
QCoro::Task<> FirstRunOnboarding::requestPermissions() {
  if (isRequestingPermissions_) co_return;
  QPointer<FirstRunOnboarding> self(this);
  assign(isRequestingPermissions_, true);
  const Permissions::Answers answers = co_await Permissions::request();
  if (!self) co_return;
  assign(microphone_, answers.microphone);
  assign(speech_, answers.speech);
  // Cleared last, so once listeners see the request end, both answers are already in place.
  assign(isRequestingPermissions_, false);
}

}  // namespace tremvalo
