// Output gain on the preview mix, and the swap to loudness-mastered sound
// while playback is stopped.
#include <QUrl>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/compositing/TremvaloCompositor.h"
#include "services/preview/PreviewVideoEngine.h"
#include "session/editor/PreviewAudioMastering.h"

namespace tremvalo {

float PreviewVideoEngine::outputGain() const {
  return editor_ ? preview_audio::outputGainLinear(*editor_) : 1.0f;
}

std::optional<std::string> PreviewVideoEngine::currentMasterKey() const {
  if (!editor_) return std::nullopt;
  return preview_audio::masterKey(*editor_);
}

AudioMix PreviewVideoEngine::gainedAudioMix(const CompositionResult& result, const Timeline& timeline,
                                            const CompositionBuilder::ResolveTimeline& lookup, float gain) {
  (void)lookup;
  if (gain == 1.0f) return result.audioMix;
  // The sound alone: the instructions are not the gain's business.
  return CompositionBuilder::audioMix(timeline, result.trackMappings, gain);
}

AudioMix PreviewVideoEngine::gainedAudioMix(const CompositionResult& result) {
  if (!editor_) return result.audioMix;
  return gainedAudioMix(result, editor_->activeTimeline(), resolveTimelineSnapshot_, outputGain());
}

void PreviewVideoEngine::handOffToMastering(const CompositionResult& result) {
  if (!editor_) return;
  QPointer<PreviewVideoEngine> self(this);
  preview_audio::masterPreviewAudioIfNeeded(*editor_, result.composition, result.audioMix, [self] {
    if (!self) return;
    self->refreshVisuals();
    self->applyMasteredAudioIfReady();
  });
  applyMasteredAudioIfReady();
}

void PreviewVideoEngine::applyMasteredAudioIfReady() {
  if (!editor_ || !editor_->loudnessNormalizationEnabled() || mediaTabActive() || editor_->isPlaying()) return;
  EditorViewModel& editor = *editor_;
  if (!editor.previewMasterKey || editor.previewMasterKey != currentMasterKey()) return;
  if (masteredAudioKey_ == editor.previewMasterKey) return;
  if (!editor.previewMasterURL || !lastResult_) return;
  masteredAudioKey_ = editor.previewMasterKey;
  runMasterSwap(lastResult_, filename::localPath(*editor.previewMasterURL), *editor.previewMasterKey);
}

QCoro::Task<> PreviewVideoEngine::runMasterSwap(std::shared_ptr<const CompositionResult> result,
                                                std::string masterPath, std::string key) {
  QPointer<PreviewVideoEngine> self(this);
  const std::shared_ptr<const Composition> original = result->composition;
  if (!original) {
    masteredAudioKey_.reset();
    co_return;
  }
  const int64_t serial = ++masterSwapSerial_;
  const auto giveUp = [self, serial] {
    if (self && self->masterSwapSerial_ == serial) self->masteredAudioKey_.reset();
  };
  // The swap lands in a turn of the event loop of its own, never inside the
  // call that asked for it: an edit while playing pauses and then rebuilds
  // in one call, and a copy finished before that call returns would put
  // the plan before the edit back on screen.
  co_await async::sleepFor(std::chrono::milliseconds(0));
  if (!self) co_return;
  auto work = async::runDetached([original, masterPath] {
    auto copy = std::make_shared<Composition>(*original);
    auto replaced = preview_audio::replaceAudioTracks(*copy, masterPath);
    return std::make_pair(copy, replaced);
  });
  auto [copy, replaced] = co_await work;
  if (!self) co_return;
  if (!replaced) {
    Log::editor().error("preview master swap failed: " + Log::detail(replaced.error()));
    giveUp();
    co_return;
  }
  EditorViewModel* editor = self->editor_;
  // Only onto the build it was made from, while the player shows it: an
  // edit since then (its single frame on screen, its plan on the way)
  // would get the picture before the edit back, with sound of another
  // composition. The installed plan asks for the master again.
  const std::shared_ptr<const PlayerItem>& current = self->player_->currentItem();
  const bool stillCurrent = editor && !editor->isPlaying() && editor->previewMasterKey == key &&
                            self->lastResult_ && self->lastResult_->composition == original &&
                            self->rebuildSerial_ == 0 && current && current->composition == original;
  if (!stillCurrent) {
    giveUp();
    co_return;
  }
  auto item = std::make_shared<PlayerItem>();
  item->composition = copy;
  // A picture refresh since the build keeps its plan.
  item->videoComposition = current->videoComposition ? current->videoComposition : result->videoComposition;
  item->audioMix = std::nullopt;
  self->replacePlayerItem(item, "mastered-audio");
  self->seek(editor->currentFrame(), PreviewSeekMode::exact);
}

}  // namespace tremvalo
