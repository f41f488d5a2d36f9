#pragma once
// The first-run walk-through over Home: decides once per installation
// whether a new user sees it, prepares the program in the background
// while the first card shows (skills, speech models, cloud health, the
// agent's context, the skills catalogue), asks for the dictation
// permissions, takes the default caption language and records completion.
//
// Whether this is an existing installation is decided once, when the
// controller is made at start-up, before Home has read its changelog
// (which stores lastSeenVersion and would otherwise make every first
// launch look like an old one).
//
// Main thread; the model seeding runs on a worker.
#include <optional>
#include <string>

#include <QStringList>
#include <qcoro/qcorotask.h>

#include "engine/account/CloudHealth.h"
#include "services/app/AppServices.h"

namespace tremvalo {

namespace Permissions {
// missing: the system lists no input device at all, which is no refusal.
enum class State { unknown, granted, denied, missing };
struct Answers {
  State microphone = State::unknown;
  State speech = State::unknown;
};
// Microphone denied while the desktop's privacy settings turn it off,
// else granted while the system lists an audio input, else missing;
// speech recognition granted while an English model is on the machine.
QCoro::Task<Answers> request();
// Whether the desktop's privacy settings turn the microphone off (GNOME's
// org.gnome.desktop.privacy disable-microphone, read with gsettings;
// false where there is no such setting).
bool microphoneTurnedOff();
// Opens the desktop's microphone privacy settings (GNOME Settings'
// Microphone page); nothing happens where there are none. Whether it did.
bool openPrivacySettings();
// Whether the on-device recogniser (PocketSphinx) has an English model.
bool englishOnDevice();
// What the dictation card says of speech recognition: English on the
// machine when its model is there, every other language through the
// cloud road the settings choose: the transcription server at
// `endpointAddress` when one is set, else the Tremvalo account, else
// (no account server in this build) where a transcription server is set.
QString speechRecognitionDetail(bool englishOnDevice, const std::optional<QString>& endpointAddress,
                                bool accountAvailable = true);
// The same for this machine and the stored settings.
QString speechRecognitionDetail();
}  // namespace Permissions

class FirstRunOnboarding : public OnboardingController {
  Q_OBJECT

 public:
  enum class Step { prepare, search, permissions, captions, done };
  static constexpr const char* kCompletedKey = "onboardingCompletedVersion";

  // The existing-installation test is taken now.
  FirstRunOnboarding();
  static void install();
  static FirstRunOnboarding* installed();

  // lastSeenVersion holds a text, the project registry more than 2 bytes,
  // or hasSeenWelcome is true.
  static bool looksLikeExistingInstall();
  static QString stepRawValue(Step step);

  void activateIfNeeded() override;
  void restart() override;
  QWidget* makeOverlay(QWidget* parent) override;

  QCoro::Task<> prepare();
  void advance();
  void skipStep();
  void finish();
  QCoro::Task<> requestPermissions();

  Step step() const { return step_; }
  int seededSkills() const { return seededSkills_; }
  int readyModels() const { return readyModels_; }
  const std::optional<CloudHealth::Status>& health() const { return health_; }
  bool isPreparing() const { return isPreparing_; }
  bool didPrepare() const { return didPrepare_; }
  const QStringList& supportedLocales() const { return supportedLocales_; }
  const std::optional<QString>& captionLocale() const { return captionLocale_; }
  void setCaptionLocale(std::optional<QString> locale);
  Permissions::State microphone() const { return microphone_; }
  Permissions::State speech() const { return speech_; }
  bool isRequestingPermissions() const { return isRequestingPermissions_; }
  // Absent until the supported locales are known; true for the automatic choice.
  std::optional<bool> localEngineSupportsChoice() const;
  // How often preparation and the permission request really ran (tests).
  int preparationRuns() const { return preparationRuns_; }

 signals:
  void changed();

 private:
  void advanceFrom(bool skipped);
  void markCompleted();
  template <class T>
  void assign(T& field, T value);
  void capture(const std::string& event, const QVariantMap& properties = {});

  bool existingInstall_;
  Step step_ = Step::prepare;
  int seededSkills_ = 0;
  int readyModels_ = 0;
  std::optional<CloudHealth::Status> health_;
  bool isPreparing_ = false;
  bool didPrepare_ = false;
  QStringList supportedLocales_;
  std::optional<QString> captionLocale_;
  Permissions::State microphone_ = Permissions::State::unknown;
  Permissions::State speech_ = Permissions::State::unknown;
  bool isRequestingPermissions_ = false;
  int preparationRuns_ = 0;
};

}  // namespace tremvalo
