/*
 * Holds the state behind the captions tab, derives its labels, tooltips and gates from that state,
 * and runs two coroutines: a debounced cloud cost estimate and caption generation itself. Setters
 * change fields and end in touch(), which restarts the estimate when its inputs differ and then
 * emits changed(). The source comes from a chosen track, else remembered clips, else an automatic
 * choice by the editor; the summaries, the estimate and the request all follow that precedence.
 * Generation works on a request built at the start and reports its outcome through note and
 * isGenerating.
 */
#include "views/media/captions/CaptionTabModel.h"

#include <algorithm>
#include <chrono>

#include <QLocale>
#include <QStringList>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/platform/async/Debouncer.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/speech/SpeechRecognizer.h"
#include "engine/account/AccountService.h"
#include "engine/generation/CostEstimator.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/Transcription.h"

namespace tremvalo {
namespace {

constexpr const char* kSignInMessage = "Увійдіть, щоб користуватися хмарою.";

QString number(int64_t n) { return QLocale().toString(qlonglong(n)); }

QString credits(int64_t n) { return QString::fromStdString(CostEstimator::format(n)); }

// Keeps the order of the clips. The ids end up in the cost key, so a different order of the same
// clips counts as a different key.
std::vector<std::string> idsOf(const std::vector<Clip>& clips) {
  std::vector<std::string> ids;
  ids.reserve(clips.size());
  for (const Clip& c : clips) ids.push_back(c.id);
  return ids;
}

}  // namespace

// The codes are bare language subtags without a region, because languageLabelText() compares them
// with the output of languageCode(). An entry such as "pt-BR" would never match there.
const std::vector<CaptionTabModel::Language>& CaptionTabModel::cloudLanguages() {
  static const std::vector<Language> table = {
      {"uk", "Українська"}, {"en", "Англійська"},    {"pl", "Польська"},   {"de", "Німецька"}, {"es", "Іспанська"},
      {"fr", "Французька"}, {"it", "Італійська"},    {"pt", "Португальська"}, {"cs", "Чеська"}, {"ro", "Румунська"},
      {"tr", "Турецька"},   {"nl", "Нідерландська"}, {"ja", "Японська"},   {"ko", "Корейська"}, {"zh", "Китайська"},
      {"hi", "Гінді"},      {"ar", "Арабська"}};
  return table;
}

// Each pair holds the Ukrainian name first and the English name second. translateSentence() needs
// the English one, since it builds an English prompt.
const std::vector<std::pair<const char*, const char*>>& CaptionTabModel::translationLanguages() {
  static const std::vector<std::pair<const char*, const char*>> table = {
      {"Іспанська", "Spanish"},   {"Французька", "French"},       {"Німецька", "German"}, {"Італійська", "Italian"},
      {"Португальська", "Portuguese"}, {"Японська", "Japanese"}, {"Корейська", "Korean"}, {"Китайська", "Chinese"},
      {"Гінді", "Hindi"},         {"Арабська", "Arabic"},         {"Англійська", "English"}, {"Українська", "Ukrainian"}};
  return table;
}

// Each prompt sentence starts in lower case and ends with a full stop because captionTask()
// appends it directly to agentPreamble(), which ends in "Then ".
const std::vector<CaptionTabModel::AgentTask>& CaptionTabModel::agentTasks() {
  static const std::vector<AgentTask> table = {
      {"Прибрати слова-паразити", "text.badge.minus",
       "remove filler words (um, uh, er, like, you know) from the captions, keeping each caption's timing "
       "unchanged."},
      {"Виправити імена й терміни", "checkmark.bubble",
       "fix any misspelled names, brand names, or technical jargon in the captions using the surrounding context, "
       "keeping timing unchanged."},
      {"Додати емодзі", "face.smiling",
       "add relevant emoji to the captions, keeping the text and timing otherwise unchanged."}};
  return table;
}

// The trailing space is part of the contract: the task sentence is concatenated with no separator.
// With translateSentence("Spanish") the text reads "... first. Then translate the captions to
// Spanish, keeping each caption's timing unchanged."
const char* CaptionTabModel::agentPreamble() {
  return "If the timeline has no captions yet, transcribe the spoken audio and add captions on word boundaries "
         "first. Then ";
}

std::string CaptionTabModel::translateSentence(const std::string& englishName) {
  return "translate the captions to " + englishName + ", keeping each caption's timing unchanged.";
}

TextStyle CaptionTabModel::defaultCaptionStyle() {
  TextStyle s;
  s.fontName = "Helvetica-Bold";
  s.fontSize = 48;
  s.shadow.enabled = false;
  s.background.enabled = false;
  s.border.enabled = false;
  return s;
}

// Ukrainian plural of "clip" for a count. The 11 to 14 test looks at the last two digits and must
// come first, otherwise 12 would take the form for 2. So 1 and 21 give "кліп", 3 and 22 give
// "кліпи", while 5, 12, 20 and 112 give "кліпів".
QString CaptionTabModel::clipsWord(int64_t n) {
  const int64_t m100 = n % 100;
  const int64_t m10 = n % 10;
  if (m100 >= 11 && m100 <= 14) return QStringLiteral("кліпів");
  if (m10 == 1) return QStringLiteral("кліп");
  if (m10 >= 2 && m10 <= 4) return QStringLiteral("кліпи");
  return QStringLiteral("кліпів");
}

// A list passed as supported replaces the query for the device's speech locales. The design,
// provider and locale are set before the signals are connected, and the closing call to
// rememberSelectedClipTargets() adopts the selection that already exists, which would otherwise be
// missed until the next change.
CaptionTabModel::CaptionTabModel(EditorViewModel& editor, AccountService& account,
                                 std::optional<std::vector<std::string>> supported, QObject* parent)
    : QObject(parent), editor_(editor), account_(account) {
  design.style = defaultCaptionStyle();
  design.center = QPointF(0.5, 0.9);
  // The road that can work: the cloud needs a signed-in account or a
  // transcription server of the user's own; else this machine.
  provider = CloudTranscription::chosenProvider(account_);
  locale = TranscriptionDefaults::preferredLocale();
  // The debouncer merges quick successive changes, so a cost request goes out only after the state
  // has been left alone for 150 ms.
  costDebounce_ = new Debouncer(std::chrono::milliseconds(150), this);

  // The on-device list, sorted by display name (plain string order).
  supportedLocales = supported ? std::move(*supported) : speech::supportedLocales();
  std::stable_sort(supportedLocales.begin(), supportedLocales.end(), [](const std::string& a, const std::string& b) {
    return localeDisplayName(a) < localeDisplayName(b);
  });

  connect(&editor_, &EditorViewModel::selectedClipIdsChanged, this, [this] { rememberSelectedClipTargets(); });
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::activeTimelineIdChanged,
                      &EditorViewModel::timelineRenderRevisionChanged})
    connect(&editor_, signal, this, [this] { forgetGoneClipTargets(); });
  // A token or user change can alter whether the cloud is usable and how many credits remain.
  // Those answers are computed on demand, so listeners only need changed() to read them again.
  connect(&account_, &AccountService::tokenChanged, this, [this] { touch(); });
  connect(&account_, &AccountService::userChanged, this, [this] { touch(); });
  rememberSelectedClipTargets();
}

CaptionTabModel::~CaptionTabModel() = default;

// ---- Derived ----

bool CaptionTabModel::isAutoSource() const { return !selectedTrackId && selectedClipTargets.empty(); }

// A chosen track is resolved to clips on every call, so the result follows edits to the timeline.
// It wins over remembered clips, and it may be empty if the track has no caption targets. In
// automatic mode the list is empty too; isAutoSource() tells the two cases apart.
std::vector<std::string> CaptionTabModel::sourceClipIds() const {
  if (selectedTrackId) return idsOf(editor_.captionTargetsOnTracks({*selectedTrackId}));
  return selectedClipTargets;
}

std::vector<std::string> CaptionTabModel::liveTargets() const {
  const std::set<std::string>& selected = editor_.selectedClipIds();
  // An empty selection has to stop here: an empty list passed to captionTargets() is how the
  // automatic source is queried elsewhere in this class, so passing it on would turn "nothing
  // selected" into the editor's automatic targets.
  if (selected.empty()) return {};
  return idsOf(editor_.captionTargets(std::vector<std::string>(selected.begin(), selected.end())));
}

// The clips that would really be used, with the automatic choice resolved. Use this to ask whether
// there is anything to caption, since sourceClipIds() is empty in automatic mode even when audio
// exists.
std::vector<std::string> CaptionTabModel::candidateSources() const {
  return isAutoSource() ? idsOf(editor_.captionTargets({})) : sourceClipIds();
}

QString CaptionTabModel::automaticSourceSummary() const {
  if (!selectedClipTargets.empty())
    return QStringLiteral("Вибрані кліпи · ") + QString::number(qlonglong(selectedClipTargets.size()));
  return editor_.captionTargets({}).empty() ? QStringLiteral("Немає аудіо") : QStringLiteral("Авто");
}

// The chosen track is looked up by id, so its label and count stay right when tracks are
// reordered. If the id is not in the active timeline, the summary says there is no such track and
// the choice itself is left as it is.
QString CaptionTabModel::sourceSummary() const {
  if (!selectedTrackId) return automaticSourceSummary();
  const auto& tracks = editor_.activeTimeline().tracks;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].id == *selectedTrackId)
      return QString::fromStdString(editor_.timelineTrackDisplayLabel(int64_t(i))) + QStringLiteral(" · ") +
             QString::number(qlonglong(sourceClipIds().size()));
  return QStringLiteral("Немає доріжки");
}

// Lists the tracks with at least one caption target. The values are positions in the active
// timeline and go stale when its tracks change; chooseTrack() therefore takes an id.
std::vector<int64_t> CaptionTabModel::captionTrackIndices() const {
  std::vector<int64_t> out;
  const auto& tracks = editor_.activeTimeline().tracks;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (!editor_.captionTargetsOnTracks({tracks[i].id}).empty()) out.push_back(int64_t(i));
  return out;
}

QString CaptionTabModel::trackItemTitle(int64_t index) const {
  const auto& tracks = editor_.activeTimeline().tracks;
  if (index < 0 || size_t(index) >= tracks.size()) return {};
  const int64_t n = int64_t(editor_.captionTargetsOnTracks({tracks[size_t(index)].id}).size());
  return QString::fromStdString(editor_.timelineTrackDisplayLabel(index)) + QStringLiteral(" · ") +
         QString::number(qlonglong(n)) + QLatin1Char(' ') + clipsWord(n);
}

// An empty result means the budget is unknown, which callers treat differently from zero.
// Overspending is clamped: a budget of 100 with 120 spent leaves 0, not -20.
std::optional<int64_t> CaptionTabModel::remainingCloudCredits() const {
  const std::optional<int64_t> budget = account_.budgetCredits();
  if (!budget) return std::nullopt;
  return std::max<int64_t>(*budget - account_.spentCredits(), 0);
}

// The check behind the generate button, made before any price is known. It covers sign-in and the
// user's own server but not credits; a shortage of credits is found by cloudUnavailableMessage()
// once runGeneration() has the cost.
std::optional<QString> CaptionTabModel::cloudModeUnavailableMessage() const {
  if (provider == TranscriptionProvider::local) return std::nullopt;
  if (CloudTranscription::chosenProvider(account_) == TranscriptionProvider::local)
    return QString::fromUtf8(kSignInMessage);
  return endpointProblem();
}

bool CaptionTabModel::canGenerateCaptions() const {
  return !candidateSources().empty() && !isGenerating && !cloudModeUnavailableMessage();
}

// Fingerprint of the inputs that make touch() restart the estimate. Cloud with clips a and b and
// Ukrainian gives "cloud|a,b|false|uk"; automatic source and language give "cloud||true|". A new
// setting that affects the price must be added here, or changing it would leave the old estimate
// on show.
std::string CaptionTabModel::costEstimateKey() const {
  std::string key = provider == TranscriptionProvider::local ? "local" : "cloud";
  key += "|";
  const std::vector<std::string> ids = sourceClipIds();
  for (size_t i = 0; i < ids.size(); ++i) key += (i ? "," : "") + ids[i];
  key += "|";
  key += isAutoSource() ? "true" : "false";
  key += "|";
  if (locale) key += *locale;
  return key;
}

// Cases run from least to most known: no estimate yet, nothing to charge, unknown balance, too
// small a balance, enough. With 20 credits left, a cost of 30 reports the shortage, while a cost
// of 15 says 5 will remain.
QString CaptionTabModel::costHelpText() const {
  if (!estimatedCloudCost) return QStringLiteral("Орієнтовна вартість. Фактичне списання може трохи відрізнятися.");
  const int64_t c = *estimatedCloudCost;
  if (c <= 0) return QStringLiteral("З кешу — кредити не списуються.");
  const std::optional<int64_t> r = remainingCloudCredits();
  if (!r) return QStringLiteral("Орієнтовно ") + credits(c) + QStringLiteral(". Фактичне списання може відрізнятися.");
  if (*r < c) return QStringLiteral("Потрібно ") + credits(c) + QStringLiteral(". Лишилося тільки ") + number(*r) + ".";
  return credits(c) + QStringLiteral(". Після цієї генерації лишиться ") + number(*r - c) + ".";
}

// Cuts at the first hyphen or underscore, so "uk-UA" and "uk_UA" both give "uk". An id without a
// separator comes back whole.
std::string CaptionTabModel::languageCode(const std::string& l) {
  const size_t cut = l.find_first_of("-_");
  return cut == std::string::npos ? l : l.substr(0, cut);
}

// Names the language in the application's current locale. An id that ICU cannot parse as a
// language tag, or that yields an empty name, is shown as it stands, so a menu entry is not blank
// for a non-empty id.
QString CaptionTabModel::localeDisplayName(const std::string& l) {
  const icu::Locale current(QLocale().name().toLatin1().constData());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale target = icu::Locale::forLanguageTag(l, status);
  icu::UnicodeString out;
  if (U_SUCCESS(status) && !target.isBogus()) target.getDisplayName(current, out);
  if (out.isEmpty()) return QString::fromStdString(l);
  // Both types hold UTF-16, so the buffer is reinterpreted, not converted. This constructor copies
  // the characters, which matters because out is destroyed on return.
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Translates by matching literal prefixes, so these strings must stay identical to the ones the
// transcription layer produces. "Transcription failed: timeout" becomes the Ukrainian prefix
// followed by "timeout". Text that matches nothing is returned unchanged, so an unfamiliar error
// is still shown.
std::string CaptionTabModel::shownFailure(const std::string& text) {
  // The transcription layer's English texts: prefix and the tab's words,
  // the detail after the prefix kept. (A language the device lacks is
  // refused in Ukrainian already.)
  struct Known {
    std::string_view prefix;
    const char* shown;
  };
  static const Known known[] = {
      {"Could not install the on-device speech model: ", "Не вдалося встановити локальну модель мовлення: "},
      {"Audio extraction failed: ", "Не вдалося видобути аудіо: "},
      {"Transcription failed: ", "Транскрибування не вдалося: "},
  };
  for (const Known& k : known)
    if (text.starts_with(k.prefix)) return k.shown + text.substr(k.prefix.size());
  if (text == "Could not parse transcription result.") return "Не вдалося прочитати результат транскрибування.";
  if (const auto name = async::media_reads::notAnsweredFileName(text))
    return "Файл «" + *name + "» не відповідає " + std::to_string(async::media_reads::kBound.count()) +
           " с: його диск або мережеве сховище, можливо, зупинилося. Субтитри не створено; спробуйте знову, коли "
           "сховище відповідатиме.";
  return text;
}

// Tries the fixed table by bare language code first, so "en-US" and "en-GB" share one label. Only
// languages outside the table get the ICU name, which can include the region.
QString CaptionTabModel::languageLabelText() const {
  if (!locale) return QStringLiteral("Авто");
  const std::string code = languageCode(*locale);
  for (const Language& l : cloudLanguages())
    if (code == l.code) return QString::fromUtf8(l.name);
  return localeDisplayName(*locale);
}

QString CaptionTabModel::maxWordsLabelText() const {
  return maxWords ? QString::number(*maxWords) : QStringLiteral("Немає");
}

QString CaptionTabModel::generateTitle() const {
  return cloudModeUnavailableMessage().value_or(QStringLiteral("Згенерувати субтитри"));
}

// Empty means no badge. That covers a blocked cloud mode, on-device work and also an estimate that
// has not arrived yet; costPending() distinguishes that last case.
std::optional<int64_t> CaptionTabModel::costBadge() const {
  if (cloudModeUnavailableMessage() || provider != TranscriptionProvider::cloud) return std::nullopt;
  if (!CloudTranscription::needsAccount()) return std::nullopt;  // the user's own server charges no credits
  return estimatedCloudCost;
}

QString CaptionTabModel::generateTooltip() const {
  if (provider != TranscriptionProvider::cloud) return QString();
  if (!CloudTranscription::needsAccount()) return endpointText();
  return costHelpText();
}

std::optional<QString> CaptionTabModel::endpointProblem() {
  if (auto problem = CloudTranscription::endpointProblem()) return QString::fromStdString(*problem);
  return std::nullopt;
}

QString CaptionTabModel::endpointText() {
  return QStringLiteral("Через ваш сервер транскрипції (") +
         QString::fromStdString(TranscriptionEndpointSettings::stored().shownAddress()) +
         QStringLiteral(") — кредити не списуються, спікерів він не розрізняє.");
}

QString CaptionTabModel::cloudOptionTooltip() {
  if (!CloudTranscription::needsAccount()) return QStringLiteral("Хмара: ") + endpointText();
  return QStringLiteral("Хмара сама визначає мову, дає точніший транскрипт, розрізняє спікерів і списує 25 кредитів/год, "
                        "якщо транскрипта ще немає в кеші.");
}

// ---- Operations ----

void CaptionTabModel::touch() {
  if (costEstimateKey() != costKey_) restartCost();
  emit changed();
}

void CaptionTabModel::forgetGoneClipTargets() {
  // A remembered clip that was deleted is no source: when none is left the
  // tab falls back to the automatic choice.
  std::erase_if(selectedClipTargets, [this](const std::string& id) { return !editor_.clipFor(id); });
  touch();
}

// If the selection holds no caption targets while the media panel has focus, the remembered clips
// are kept, so working in the panel does not lose the source. With focus elsewhere, an empty
// selection clears them and the source becomes automatic unless a track is chosen.
void CaptionTabModel::rememberSelectedClipTargets() {
  std::vector<std::string> live = liveTargets();
  if (live.empty() && editor_.focusedPanel() == EditorViewModel::FocusedPanel::media) return touch();
  selectedClipTargets = std::move(live);
  touch();
}

// A template replaces the whole style, animation and letter case, including manual edits, but
// leaves the caption position in design.center alone. A look without a highlight colour gets the
// default one, so the colour of the previous template does not linger.
void CaptionTabModel::chooseTemplate(const CaptionTemplate& look) {
  selectedTemplateId = look.id;
  design.style = look.style;
  design.animationPreset = look.preset;
  design.animationHighlight = look.highlight.value_or(TextAnimation::kDefaultHighlight);
  design.textCase = look.textCase;
  touch();
}

void CaptionTabModel::setDesign(const CaptionDesign& d) {
  design = d;
  touch();
}

// Dropping the track does not clear the remembered clips. If there are any, they become the source
// again; the editor's own choice applies only when there are none.
void CaptionTabModel::chooseAutomaticSource() {
  selectedTrackId.reset();
  touch();
}

void CaptionTabModel::chooseTrack(const std::string& trackId) {
  selectedTrackId = trackId;
  touch();
}

void CaptionTabModel::setProvider(TranscriptionProvider p) {
  if (p == provider) return touch();
  provider = p;
  // The device may lack a language that the cloud offers. Only the language part is compared, so
  // "uk" survives if the device lists "uk-UA"; with no match the locale falls back to automatic.
  // Switching to the cloud keeps the locale.
  if (p == TranscriptionProvider::local && locale) {
    const std::string code = languageCode(*locale);
    const bool supported = std::any_of(supportedLocales.begin(), supportedLocales.end(),
                                       [&](const std::string& s) { return languageCode(s) == code; });
    if (!supported) locale.reset();
  }
  touch();
}

void CaptionTabModel::setLocale(std::optional<std::string> l) {
  locale = std::move(l);
  touch();
}

// Sets both fields directly so that one touch() covers them, and listeners do not see the new
// provider with the old language.
void CaptionTabModel::chooseUkrainianThroughCloud() {
  provider = TranscriptionProvider::cloud;
  locale = "uk";
  touch();
}

void CaptionTabModel::setMaxWords(std::optional<int> n) {
  maxWords = n;
  touch();
}

void CaptionTabModel::setCensorProfanity(bool on) {
  censorProfanity = on;
  touch();
}

// Section 0 is templates, 1 is source, and any other number means settings. Expansion has no
// effect on cost, so this emits changed() without going through touch().
void CaptionTabModel::setSectionExpanded(int section, bool on) {
  (section == 0 ? templatesExpanded : section == 1 ? sourceExpanded : settingsExpanded) = on;
  emit changed();
}

// ---- Cost estimate ----

bool CaptionTabModel::costPending() const { return costDebounce_->isPending() || costRunning_; }

// Drops the old estimate at once and then decides whether a new one is needed. The key is stored
// first so that later touch() calls with the same inputs do not restart it. Cancelling stops a
// request still waiting in the debouncer; raising the generation makes one already sent return
// unused. On-device work, an empty source and the user's own server end here with no estimate.
void CaptionTabModel::restartCost() {
  costKey_ = costEstimateKey();
  ++costGeneration_;
  costDebounce_->cancel();
  costRunning_ = false;
  estimatedCloudCost.reset();
  if (provider == TranscriptionProvider::local || candidateSources().empty()) return;
  if (!CloudTranscription::needsAccount()) return;
  EditorViewModel::CaptionRequest r;
  r.sourceClipIds = sourceClipIds();
  r.autoDetect = isAutoSource();
  r.center = QPointF(0.5, 0.9);
  r.locale = locale;
  r.provider = TranscriptionProvider::cloud;
  // Copied by value so that the delayed call carries the generation it was scheduled for, not
  // whatever the member holds when the answer comes.
  const int64_t generation = costGeneration_;
  costDebounce_->schedule([this, r, generation] {
    costRunning_ = true;
    ++costRequests_;
    runCost(this, &editor_, r, generation);
  });
}

// Static with guarded pointers because the tab and its model can be destroyed while the request is
// in flight. After the await, self must be tested before any member is read.
QCoro::Task<> CaptionTabModel::runCost(QPointer<CaptionTabModel> self, QPointer<EditorViewModel> editor,
                                       EditorViewModel::CaptionRequest request, int64_t generation) {
  if (!editor) co_return;
  const int64_t cost = co_await editor->captionCloudCreditCost(std::move(request));
  // A stale answer must leave costRunning_ alone too: by then the flag belongs to a newer
  // generation.
  if (!self || self->costGeneration_ != generation) co_return;
  self->costRunning_ = false;
  self->estimatedCloudCost = cost;
  emit self->changed();
}

// ---- Generation ----

EditorViewModel::CaptionRequest CaptionTabModel::request() const {
  EditorViewModel::CaptionRequest r;
  r.sourceClipIds = sourceClipIds();
  r.autoDetect = isAutoSource();
  r.style = design.style;
  r.center = design.center;
  r.textCase = design.textCase;
  // The profanity switch applies to on-device transcription only. The user's choice stays in the
  // field and takes effect again after switching back.
  r.censorProfanity = provider == TranscriptionProvider::cloud ? false : censorProfanity;
  r.locale = locale;
  r.maxWords = maxWords;
  r.provider = provider;
  r.animation.preset = design.animationPreset;
  r.animation.perWordFrames = 6;
  r.animation.highlight = design.animationHighlight;
  return r;
}

// The full check, usable with or without a price. Without a cost, only sign-in and the server are
// checked. With one, a cost of 0 passes even on an empty balance, and an unknown balance passes as
// well. A cost of 30 is refused with a top-up message at 0 credits left, and with both numbers at
// 20 left.
std::optional<QString> CaptionTabModel::cloudUnavailableMessage(std::optional<int64_t> cost,
                                                                std::optional<TranscriptionProvider> p) const {
  if (p.value_or(provider) == TranscriptionProvider::local) return std::nullopt;
  if (CloudTranscription::chosenProvider(account_) == TranscriptionProvider::local)
    return QString::fromUtf8(kSignInMessage);
  if (!CloudTranscription::needsAccount()) return endpointProblem();
  const std::optional<int64_t> r = remainingCloudCredits();
  if (cost && *cost > 0 && r) {
    if (*r < 1) return QStringLiteral("Поповніть кредити, щоб користуватися хмарою.");
    if (*r < *cost)
      return QStringLiteral("Потрібно ") + credits(*cost) + QStringLiteral(". Лишилося тільки ") + number(*r) + ".";
  }
  return std::nullopt;
}

// Clears the previous note first so an old error does not stay beside a new run. A chosen track
// with no usable clips is refused here, before isGenerating is raised.
void CaptionTabModel::generate() {
  note.reset();
  if (selectedTrackId && sourceClipIds().empty()) {
    note = "Аудіо не вибрано.";
    emit changed();
    return;
  }
  runGeneration(this, &editor_, request());
}

QCoro::Task<> CaptionTabModel::runGeneration(QPointer<CaptionTabModel> self, QPointer<EditorViewModel> editor,
                                             EditorViewModel::CaptionRequest request) {
  if (!self || !editor) co_return;
  // The note and the flag are both set before touch(), so listeners see the result and the end of
  // the run together. It dereferences self, so after each co_await it may be called only once self
  // has been tested.
  const auto finish = [&](std::optional<std::string> message) {
    self->note = std::move(message);
    self->isGenerating = false;
    self->touch();
  };
  self->isGenerating = true;
  self->touch();
  if (request.provider == TranscriptionProvider::cloud) {
    // Two checks around the price request: this one refuses early what can be known without a
    // price, and the one after the await compares the fresh cost with the balance. The price is
    // asked for again because the shown estimate may be absent or still pending.
    if (auto refusal = self->cloudUnavailableMessage(std::nullopt, TranscriptionProvider::cloud))
    {
      finish(refusal->toStdString());
      co_return;
    }
    const int64_t cost = co_await editor->captionCloudCreditCost(request);
    if (!self || !editor) co_return;
    if (auto refusal = self->cloudUnavailableMessage(cost, TranscriptionProvider::cloud))
    {
      finish(refusal->toStdString());
      co_return;
    }
  }
  auto result = co_await editor->generateCaptions(std::move(request));
  if (!self) co_return;
  if (!result)
    finish(shownFailure(result.error()));
  else if (result->clipIds.empty())
    finish(std::optional<std::string>("Мовлення не виявлено."));
  else if (result->languageWarnings.empty())
    finish(std::nullopt);
  else {
    // Each source's doubt is its own (its share, its language): all of them.
    std::string warnings;
    for (const std::string& w : result->languageWarnings) warnings += (warnings.empty() ? "" : "\n") + w;
    finish(std::move(warnings));
  }
}

// Only prepares a draft in a new chat and opens the agent panel; nothing here sends it. The
// preamble goes first so the task also makes sense on a timeline without captions.
void CaptionTabModel::captionTask(const std::string& sentence) {
  AgentService& agent = editor_.agentService();
  agent.newChat();
  agent.setDraftText(std::string(agentPreamble()) + sentence);
  editor_.setAgentPanelVisible(true);
}

}  // namespace tremvalo
