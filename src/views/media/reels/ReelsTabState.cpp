/*
 * Derives what the reels tab shows and sends from its remembered choices, the library and the
 * account. The availability check, the cost key and the request all resolve the source through
 * selectedAsset, so they agree on one video. The cost arrives from outside in estimatedCost and
 * feeds both the credit check and the help text. A press goes through generate, which either
 * returns a request or leaves its reason in note for message to show.
 */
#include "views/media/reels/ReelsTabState.h"

#include <algorithm>

#include <QLocale>
#include <QString>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/utilities/Timecode.h"
#include "engine/generation/CostEstimator.h"

namespace tremvalo {

namespace {
// Checked only on a press in generate: a 30 s video can still be selected and leave canGenerate
// true, and the press then answers with a note.
constexpr double kMinSourceSeconds = 45;
}

const std::vector<ReelsLanguage>& reelsLanguages() {
  static const std::vector<ReelsLanguage> languages = {
      {"Авто", nullptr},    {"Українська", "uk"}, {"English", "en"}, {"Polski", "pl"},
      {"Deutsch", "de"},    {"Español", "es"},    {"Français", "fr"}, {"Čeština", "cs"},
  };
  return languages;
}

ReelsTabState::ReelsTabState() {
  const CaptionTemplate& look = ReelsRequest::defaultCaptionTemplate();
  applyCaptionLook(look);
}

// Replaces the whole look at once. A look with no highlight gets the default colour, so the
// previous look's colour never lingers. The caption position and the word limit are left as the
// user set them.
void ReelsTabState::applyCaptionLook(const CaptionTemplate& look) {
  captionTemplateId = look.id;
  captionStyle = look.style;
  captionPreset = look.preset;
  captionHighlight = look.highlight.value_or(kDefaultReelCaptionHighlight);
  captionTextCase = look.textCase;
}

// Null entries are skipped, and a clip of exactly 1.0 s is left out.
std::vector<MediaAssetRef> ReelsTabState::videoAssets(const std::vector<MediaAssetRef>& library) {
  std::vector<MediaAssetRef> videos;
  for (const MediaAssetRef& a : library)
    if (a && a->type() == ClipType::video && a->duration() > 1.0) videos.push_back(a);
  // The stable sort keeps ties in library order, so the default pick does not jump between videos
  // of equal length.
  std::stable_sort(videos.begin(), videos.end(),
                   [](const MediaAssetRef& a, const MediaAssetRef& b) { return a->duration() > b->duration(); });
  return videos;
}

// An assetId that is no longer among the usable videos falls back to the longest one. The stored
// id is not cleared, so the choice returns if that video does.
MediaAssetRef ReelsTabState::selectedAsset(const std::vector<MediaAssetRef>& library) const {
  const auto videos = videoAssets(library);
  if (assetId)
    for (const MediaAssetRef& a : videos)
      if (a->id() == *assetId) return a;
  return videos.empty() ? nullptr : videos.front();
}

// The first obstacle wins: sign-in, then a video, then credits. An estimate that is unknown or
// zero does not block a run.
std::optional<std::string> ReelsTabState::unavailableMessage(const std::vector<MediaAssetRef>& library,
                                                             const ReelsAccountView& account) const {
  if (!account.signedIn) return "Увійдіть, щоб генерувати рілси.";
  if (!selectedAsset(library)) return "Додайте відео в медіатеку.";
  if (estimatedCost && *estimatedCost > 0) {
    // An unset budget counts as 0, and an overspent account reads as 0 left, not a negative
    // number. With budget 100, spent 70 and cost 50, 30 remain and the message appears.
    const int64_t remaining = std::max<int64_t>(checked::subSat(account.budgetCredits.value_or(0), account.spentCredits), 0);
    if (remaining < *estimatedCost)
      return "Потрібно " + CostEstimator::format(*estimatedCost) + ". Лишилося тільки " +
             QLocale().toString(static_cast<qlonglong>(remaining)).toStdString() + ".";
  }
  return std::nullopt;
}

bool ReelsTabState::canGenerate(const std::vector<MediaAssetRef>& library, const ReelsAccountView& account,
                                bool controllerIdle) const {
  return selectedAsset(library) && controllerIdle && account.signedIn && !unavailableMessage(library, account);
}

// Only the video and the language are in the key, so changing the count, length or focus does not
// call for another estimate. With no usable video and no locale it is "|auto".
std::string ReelsTabState::costEstimateKey(const std::vector<MediaAssetRef>& library) const {
  const MediaAssetRef asset = selectedAsset(library);
  return (asset ? asset->id() : std::string()) + "|" + locale.value_or("auto");
}

std::string ReelsTabState::costHelpText() const {
  if (!estimatedCost) return {};
  if (*estimatedCost == 0) return "Транскрипт уже в кеші — кредити не списуються. План ідей безкоштовний.";
  return CostEstimator::format(*estimatedCost) + " за транскрипцію. План ідей безкоштовний.";
}

std::string ReelsTabState::languageLabel() const {
  // The null code is tested first because comparing a std::string with a null pointer is
  // undefined. A locale outside the list is labelled as automatic.
  for (const ReelsLanguage& l : reelsLanguages())
    if ((!l.code && !locale) || (l.code && locale && *locale == l.code)) return l.name;
  return "Авто";
}

// The note hides the run's error until generate clears it on the next press.
std::optional<std::string> ReelsTabState::message(const std::optional<std::string>& controllerError) const {
  return note ? note : controllerError;
}

// Looks only at the video; sign-in, credits and an idle controller are canGenerate's conditions.
std::optional<ReelsRequest> ReelsTabState::generate(const std::vector<MediaAssetRef>& library) {
  note.reset();
  const MediaAssetRef asset = selectedAsset(library);
  if (!asset) {
    note = "Додайте відео в медіатеку.";
    return std::nullopt;
  }
  if (asset->duration() < kMinSourceSeconds) {
    note = "Відео закоротке для нарізки — потрібно бодай 45 секунд розмови.";
    return std::nullopt;
  }
  ReelsRequest r;
  r.assetId = asset->id();
  // Only the request gets the trimmed text, so the user's own typing stays untouched. A focus of
  // spaces alone is sent as empty.
  r.focus = QString::fromStdString(focus).trimmed().toStdString();
  r.count = count;
  r.duration = duration;
  r.frameTemplate = frameTemplate;
  r.captionsEnabled = captionsEnabled;
  r.captionStyle = captionStyle;
  r.captionTextCase = captionTextCase;
  r.captionPreset = captionPreset;
  r.captionHighlight = captionHighlight;
  r.captionCenterX = captionCenterX;
  r.captionCenterY = captionCenterY;
  r.captionMaxWords = captionMaxWords;
  r.hookTitleEnabled = hookTitleEnabled;
  r.locale = locale;
  return r;
}

std::string ReelsTabState::resultDetail(const ReelResult& result) {
  std::string line = durationLabel(result.duration);
  if (!result.reason.empty()) line += " · " + result.reason;
  return line;
}

// Minutes do not roll over into hours: 3725 s gives 62:05. A length with no whole-second value
// shows as zero.
std::string ReelsTabState::durationLabel(double seconds) {
  const auto whole = wholeSeconds(seconds);
  if (!whole) return "0 с";
  if (*whole < 60) return std::to_string(*whole) + " с";
  return QString::asprintf("%lld:%02lld", static_cast<long long>(*whole / 60), static_cast<long long>(*whole % 60))
      .toStdString();
}

}  // namespace tremvalo
