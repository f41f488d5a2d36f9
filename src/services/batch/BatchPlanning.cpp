// Planning a batch before it starts: the items in name order with their
// paired audio, and what the job covers.
#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <map>

#include "core/models/MediaAsset.h"
#include "services/batch/BatchJobController.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

void BatchJobController::sortByName(std::vector<NamedAsset>& assets) {
  // The C locale's collation knows no numbers; English stands in for it.
  QLocale locale;
  // Applies when the program's default locale is C.
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // With numeric, case-insensitive comparison, "clip 2" comes before "Clip 10". Names that differ
  // only in case compare equal and keep their incoming order.
  std::stable_sort(assets.begin(), assets.end(), [&collator](const NamedAsset& a, const NamedAsset& b) {
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
}

// Only spaces, hyphens and underscores are dropped. "Take-1.mp4" becomes "take1.mp4", and digits
// are compared as text, so "Lesson 1" does not match "Lesson 01".
std::string BatchJobController::matchKey(const std::string& name) {
  QString key = QString::fromStdString(name).toLower();
  key.remove(QLatin1Char(' '));
  key.remove(QLatin1Char('-'));
  key.remove(QLatin1Char('_'));
  return key.toStdString();
}

// Takes both lists by value because it sorts them. The items come out in video name order, which
// is also the order in which they are run.
std::vector<BatchItem> BatchJobController::matchItems(std::vector<NamedAsset> videos, std::vector<NamedAsset> audios,
                                                      AudioMatchRule rule,
                                                      const std::optional<std::string>& singleAudioId) {
  sortByName(videos);
  std::vector<std::optional<std::string>> pairs(videos.size());
  switch (rule) {
    case AudioMatchRule::byName: {
      std::map<std::string, std::string> byKey;
      // When two audios share a key, the later one in the list wins. One audio may serve several
      // videos, and a video without a match gets none.
      for (const NamedAsset& a : audios) byKey[matchKey(a.name)] = a.id;
      for (size_t i = 0; i < videos.size(); ++i)
        if (auto it = byKey.find(matchKey(videos[i].name)); it != byKey.end()) pairs[i] = it->second;
      break;
    }
    case AudioMatchRule::single:
      // Without an id, the items are left with no audio.
      std::fill(pairs.begin(), pairs.end(), singleAudioId);
      break;
    case AudioMatchRule::byOrder:
      sortByName(audios);
      // Pairs up to the shorter list: with three videos and two audios, the third video has no
      // audio, while surplus audios are ignored.
      for (size_t i = 0; i < videos.size() && i < audios.size(); ++i) pairs[i] = audios[i].id;
      break;
  }
  std::vector<BatchItem> items;
  items.reserve(videos.size());
  for (size_t i = 0; i < videos.size(); ++i) {
    BatchItem item = BatchItem::make(videos[i].id, videos[i].name);
    item.audioAssetId = pairs[i];
    items.push_back(std::move(item));
  }
  return items;
}

BatchJobController::Estimate BatchJobController::estimate(const std::vector<BatchItem>& items,
                                                          const BatchRecipe& recipe, const EditorViewModel& editor) {
  const bool transcribes = std::any_of(recipe.steps.begin(), recipe.steps.end(), [](const BatchStep& s) {
    return s.kind == BatchStepKind::transcribe || s.kind == BatchStepKind::cleanPauses;
  });
  Estimate e;
  e.itemCount = static_cast<int64_t>(items.size());
  for (const BatchItem& item : items) {
    // An empty segment list falls through to the video's own duration.
    if (item.segments && !item.segments->empty()) {
      double seconds = 0;
      // Segments of 0 to 90 and 30 to 60 give 120 seconds, so 2 minutes. The clamp stops a
      // reversed segment from reducing the total.
      for (const BatchSegment& s : *item.segments) seconds += std::max(0.0, s.end - s.start);
      e.totalMinutes += seconds / 60;
      continue;
    }
    const auto& byId = editor.mediaAssetsById();
    auto it = byId.find(item.videoAssetId);
    if (it != byId.end() && it->second->duration() > 0)
      e.totalMinutes += it->second->duration() / 60;
    else
      ++e.unknownDurationCount;
  }
  // The total is counted once even when the recipe has both transcribing kinds of step. Items of
  // unknown duration are not in it, so read it together with unknownDurationCount.
  e.transcriptionMinutes = transcribes ? e.totalMinutes : 0;
  return e;
}

}  // namespace tremvalo
