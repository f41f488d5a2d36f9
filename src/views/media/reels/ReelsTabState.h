#pragma once
// What the reels tab remembers and what it derives from that, the
// library, the account and the controller: the source video (the longest
// by default), why a run cannot start, the cost key, the request a press
// of "Згенерувати рілси" sends and the texts the bar shows. Plain code;
// the tab only draws it. Main thread (library items are read).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/editor/SessionTypes.h"
#include "engine/reels/ReelRecords.h"

namespace tremvalo {

struct ReelsAccountView {
  bool signedIn = false;  // a token and a user
  std::optional<int64_t> budgetCredits;
  int64_t spentCredits = 0;
};

struct ReelsLanguage {
  const char* name;
  const char* code;  // null: detect
};
// "Авто", "Українська", "English", ... in menu order.
const std::vector<ReelsLanguage>& reelsLanguages();

struct ReelsTabState {
  std::optional<std::string> assetId;
  std::string focus;
  int64_t count = 3;
  ReelDurationPreset duration = ReelDurationPreset::automatic;
  ReelFrameTemplate frameTemplate = ReelFrameTemplate::automatic;
  std::optional<std::string> locale;
  bool captionsEnabled = true;
  std::optional<std::string> captionTemplateId;
  TextStyle captionStyle;
  CaptionCase captionTextCase = CaptionCase::automatic;
  TextAnimation::Preset captionPreset = TextAnimation::Preset::none;
  TextStyle::RGBA captionHighlight = kDefaultReelCaptionHighlight;
  double captionCenterX = 0.5;
  double captionCenterY = 0.74;
  std::optional<int> captionMaxWords = 3;
  bool hookTitleEnabled = true;
  std::optional<int64_t> estimatedCost;
  std::optional<std::string> note;

  // Starts from the default caption look.
  ReelsTabState();
  void applyCaptionLook(const CaptionTemplate& look);

  // Videos longer than 1 s, longest first (equal lengths in library order).
  static std::vector<MediaAssetRef> videoAssets(const std::vector<MediaAssetRef>& library);
  MediaAssetRef selectedAsset(const std::vector<MediaAssetRef>& library) const;
  std::optional<std::string> unavailableMessage(const std::vector<MediaAssetRef>& library,
                                                const ReelsAccountView& account) const;
  bool canGenerate(const std::vector<MediaAssetRef>& library, const ReelsAccountView& account,
                   bool controllerIdle) const;
  // Identifies the cost estimate: "<asset id>|<locale or auto>".
  std::string costEstimateKey(const std::vector<MediaAssetRef>& library) const;
  std::string costHelpText() const;
  std::string languageLabel() const;
  // What the bar's message line shows: the note, else the run's error.
  std::optional<std::string> message(const std::optional<std::string>& controllerError) const;

  // A press of the button: the request to start, or none with `note` set.
  std::optional<ReelsRequest> generate(const std::vector<MediaAssetRef>& library);

  // "0 с", "45 с", "1:00", "62:05".
  static std::string durationLabel(double seconds);
  // A result's score badge is drawn in the AI gradient from 70 up.
  static bool scoreUsesGradient(int64_t score) { return score >= 70; }
  // A result row's second line: the length, then " · " and the reason.
  static std::string resultDetail(const ReelResult& result);
};

}  // namespace tremvalo
