#pragma once
// The captions tab without its widgets: the tab's view state (look, source,
// provider, language, words per caption, censoring, cost estimate, status
// note), the texts and switches derived from it and the session, the cost
// estimate, the generation run and the hand-off of caption tasks to the
// agent. The tab's widgets draw it and call it; tests drive it directly.
//
// State starts from its defaults each time the tab is made (the language
// from the stored preference, the provider "cloud" where the cloud can
// run: signed in, or through the user's own transcription server; else
// "local"). Every change emits
// changed(). The cost estimate restarts whenever costEstimateKey() changes:
// a new key drops the running estimate, waits 0.15 s and asks the session.
// A generation captures its request at the click and runs as a main-thread
// task holding the model and the session weakly: a tab closed meanwhile
// hears nothing, while the captions still reach the timeline of a live
// session. Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "session/editor/EditorViewModel.h"
#include "views/media/captions/CaptionDesignSections.h"

namespace tremvalo {

class AccountService;
class Debouncer;

class CaptionTabModel : public QObject {
  Q_OBJECT
 public:
  struct Language {
    const char* code;
    const char* name;
  };
  // The 17 languages offered in cloud mode, and the label's names.
  static const std::vector<Language>& cloudLanguages();
  // The translate submenu: its title and the English name for the prompt.
  static const std::vector<std::pair<const char*, const char*>>& translationLanguages();
  struct AgentTask {
    const char* title;
    const char* symbol;
    const char* sentence;
  };
  static const std::vector<AgentTask>& agentTasks();
  static const char* agentPreamble();
  // The look generated captions start with: Helvetica-Bold 48, white,
  // centred, without shadow, background or outline.
  static TextStyle defaultCaptionStyle();
  // "кліп", "кліпи", "кліпів" by n.
  static QString clipsWord(int64_t n);

  // `supportedLocales`: the on-device recogniser's, read once (none: read
  // from the recogniser).
  CaptionTabModel(EditorViewModel& editor, AccountService& account,
                  std::optional<std::vector<std::string>> supportedLocales = std::nullopt, QObject* parent = nullptr);
  ~CaptionTabModel() override;

  // ---- State ----
  CaptionDesign design;
  std::optional<std::string> selectedTrackId;
  std::vector<std::string> selectedClipTargets;
  TranscriptionProvider provider = TranscriptionProvider::cloud;
  bool censorProfanity = false;
  std::optional<int> maxWords;
  std::optional<std::string> locale;  // BCP-47; none: automatic
  std::vector<std::string> supportedLocales;
  bool isGenerating = false;
  std::optional<int64_t> estimatedCloudCost;
  std::optional<std::string> note;
  std::optional<std::string> selectedTemplateId;
  bool templatesExpanded = true;
  bool sourceExpanded = true;
  bool settingsExpanded = true;

  // ---- Derived ----
  bool isAutoSource() const;
  std::vector<std::string> sourceClipIds() const;
  std::vector<std::string> liveTargets() const;
  QString automaticSourceSummary() const;
  QString sourceSummary() const;
  std::vector<int64_t> captionTrackIndices() const;
  // "<label> · <n> кліп…" of a track index.
  QString trackItemTitle(int64_t index) const;
  std::optional<int64_t> remainingCloudCredits() const;
  std::optional<QString> cloudModeUnavailableMessage() const;
  bool canGenerateCaptions() const;
  std::string costEstimateKey() const;
  QString costHelpText() const;
  QString languageLabelText() const;
  QString maxWordsLabelText() const;
  // The generate button: its title, its badge (none: no badge) and tooltip.
  QString generateTitle() const;
  std::optional<int64_t> costBadge() const;
  QString generateTooltip() const;
  // The "Хмара" option's tooltip for the road the settings choose.
  static QString cloudOptionTooltip();
  // A locale's name in the current locale's language (ICU), else its id.
  static QString localeDisplayName(const std::string& locale);
  static std::string languageCode(const std::string& locale);
  // A failed run's text as the tab shows it: the on-device recogniser's
  // English failures in the interface's language (the log keeps them as
  // they are); every other text unchanged.
  static std::string shownFailure(const std::string& text);

  // ---- Operations (each ends in changed()) ----
  void rememberSelectedClipTargets();
  void forgetGoneClipTargets();
  void chooseTemplate(const CaptionTemplate& look);
  void setDesign(const CaptionDesign& d);
  void chooseAutomaticSource();
  void chooseTrack(const std::string& trackId);
  void setProvider(TranscriptionProvider p);
  void setLocale(std::optional<std::string> l);
  // "Українська — через хмару (ElevenLabs)": cloud, Ukrainian.
  void chooseUkrainianThroughCloud();
  void setMaxWords(std::optional<int> n);
  void setCensorProfanity(bool on);
  void setSectionExpanded(int section, bool on);  // 0 templates, 1 source, 2 settings

  // The request the generate button sends, as the tab stands now.
  EditorViewModel::CaptionRequest request() const;
  // The generate button's action; refuses at once, or starts the run.
  void generate();
  // The endpoint road's own refusal (no usable address), and what it is.
  static std::optional<QString> endpointProblem();
  static QString endpointText();
  // Why a cloud run of `cost` credits cannot go ahead; none when it can.
  std::optional<QString> cloudUnavailableMessage(std::optional<int64_t> cost,
                                                 std::optional<TranscriptionProvider> p = std::nullopt) const;
  // Leaves the task in a new agent chat's composer and shows the panel.
  void captionTask(const std::string& sentence);
  static std::string translateSentence(const std::string& englishName);

  // The estimate task now waiting or running (tests).
  bool costPending() const;
  int64_t costRequests() const { return costRequests_; }

 signals:
  void changed();

 private:
  void touch();
  void restartCost();
  static QCoro::Task<> runCost(QPointer<CaptionTabModel> self, QPointer<EditorViewModel> editor,
                               EditorViewModel::CaptionRequest request, int64_t generation);
  static QCoro::Task<> runGeneration(QPointer<CaptionTabModel> self, QPointer<EditorViewModel> editor,
                                     EditorViewModel::CaptionRequest request);
  std::vector<std::string> candidateSources() const;

  EditorViewModel& editor_;
  AccountService& account_;
  Debouncer* costDebounce_;
  std::string costKey_;
  int64_t costGeneration_ = 0;
  bool costRunning_ = false;
  int64_t costRequests_ = 0;
};

}  // namespace tremvalo
