// Voice switches and their background bakes. The voice effects are plain
// entries of a clip's effect list; their sound is rendered once per source
// medium and chain into the per-user disk cache (baked), and compositions
// play the baked file when it exists.
//
// Bake keys ("<media ref>|<chain suffix>") move from none to in flight to
// baked or failed; a failed key waits until a switch turns an effect on
// again. Threading: bakes run on the audio chain's workers; results come
// back to the main thread and reach only a live session.
#include <algorithm>
#include <cmath>

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "core/models/Effect.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/RadioVoiceProcessor.h"
#include "engine/audio/VoiceChainWalker.h"
#include "engine/compositing/CompositionBuilder.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFileLook.h"

namespace tremvalo {
namespace {

constexpr double kDefaultDenoise = 0.6;

Effect* firstOfType(std::vector<Effect>& effects, const std::string& type) {
  auto it = std::find_if(effects.begin(), effects.end(), [&](const Effect& e) { return e.type == type; });
  return it == effects.end() ? nullptr : &*it;
}

// An amount is a number only: any text or keyframes it had go.
void setAmount(Effect& e, double amount) { e.params["amount"] = EffectParam{amount, std::nullopt, std::nullopt}; }

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The session's walk of voice chains, remembered from one notify to the
// next so that the walk after an edit reads only what the edit replaced.
// It lives beside the session as a child object and ends with it. A live
// gesture writes its clips where they are stored: the memo lets go of the
// tracks it holds when one begins, so that the gesture copies nothing, and
// the walk at its commit reads the timeline afresh.
class VoiceChainMemo : public QObject {
 public:
  explicit VoiceChainMemo(EditorViewModel* session) : QObject(session) {
    connect(session, &EditorViewModel::dragBeforeChanged, this, [this, session] {
      if (!session->dragBefore().empty()) memo.clear();
    });
  }
  VoiceChainWalker::Memo memo;
};

VoiceChainWalker::Memo& voiceChainMemo(EditorViewModel& session) {
  for (QObject* child : session.children())
    if (auto* held = dynamic_cast<VoiceChainMemo*>(child)) return held->memo;
  return (new VoiceChainMemo(&session))->memo;
}

// Runs on the effect list (empty when absent) and stores it back.
template <class F>
void withEffects(Clip& clip, F f) {
  std::vector<Effect> effects = clip.effects.value_or(std::vector<Effect>{});
  f(effects);
  clip.effects = effects.empty() ? std::nullopt : std::optional(std::move(effects));
}

void dropInFlight(EditorViewModel& session, const std::string& key) {
  std::set<std::string> inFlight = session.denoiseInFlight();
  inFlight.erase(key);
  session.setDenoiseInFlight(std::move(inFlight));
}

// The source and any bake of it are looked at first on the media reads: a
// file on a mount that stopped answering must not hold the window, which
// asks again after every edit. One that does not answer fails its key
// until a switch turns an effect on again, and says so.
QCoro::Task<> runBake(QPointer<EditorViewModel> self, std::string mediaRef, VoiceChain chain, std::string key) {
  auto looking = lookAtMediaFiles(*self, {mediaRef});
  const MediaFileLook look = co_await std::move(looking);
  if (!self) co_return;
  std::optional<std::string> words = look.notAnswered();
  auto found = look.paths.find(mediaRef);
  std::optional<std::optional<std::string>> existing;
  if (found != look.paths.end()) {
    QFuture<std::optional<std::optional<std::string>>> checking = async::media_reads::run(
        [mediaRef, chain, source = found->second] {
          return CompositionBuilder::processedVoiceFile(mediaRef, chain, source);
        },
        async::media_reads::kBound);
    existing = co_await checking;
    if (!self) co_return;
    if (!existing) words = async::media_reads::notAnsweredText(filename::nameOf(found->second));
  }
  if (words) {
    dropInFlight(*self, key);
    std::set<std::string> failed = self->denoiseFailed();
    failed.insert(key);
    self->setDenoiseFailed(std::move(failed));
    self->setMediaPanelToast(MediaPanelToast::warning(*words));
    co_return;
  }
  if (found == look.paths.end()) {
    dropInFlight(*self, key);  // nothing recorded: a later call tries again
    co_return;
  }
  if (*existing) {
    // The preview's build found it already: nothing to rebuild.
    dropInFlight(*self, key);
    std::set<std::string> baked = self->denoiseBaked();
    baked.insert(key);
    self->setDenoiseBaked(std::move(baked));
    co_return;
  }
  const std::string& source = found->second;
  auto bake = chain.needsVoiceProcessor() ? RadioVoice::processedAudio(source, mediaRef, chain)
                                          : AudioEnhancer::denoisedAudio(source, mediaRef);
  const AudioEnhancer::BakeResult result = co_await bake;
  if (!result) Log::preview().error("audio bake failed mediaRef=" + mediaRef + ": " + result.error().description());
  if (!self) co_return;
  dropInFlight(*self, key);
  if (!result) {
    std::set<std::string> failed = self->denoiseFailed();
    failed.insert(key);
    self->setDenoiseFailed(std::move(failed));
    co_return;
  }
  std::set<std::string> baked = self->denoiseBaked();
  baked.insert(key);
  self->setDenoiseBaked(std::move(baked));
  if (const std::shared_ptr<VideoEngine>& engine = self->videoEngine()) engine->rebuild();
}

}  // namespace

void EditorViewModel::clearBakeFailures(const std::set<std::string>& clipIds) {
  std::set<std::string> failed = denoiseFailed_;
  for (const std::string& id : clipIds) {
    const std::optional<Clip> c = clipFor(id);
    if (!c) continue;
    const std::string prefix = c->mediaRef + "|";
    std::erase_if(failed, [&](const std::string& key) { return key.rfind(prefix, 0) == 0; });
  }
  if (failed != denoiseFailed_) setDenoiseFailed(std::move(failed));
}

void EditorViewModel::setDenoise(const std::set<std::string>& clipIds, bool enabled, std::optional<double> amount,
                                 const std::string& actionName) {
  if (enabled) clearBakeFailures(clipIds);
  if (amount) amount = unit(*amount);
  mutateClips(clipIds, actionName, [&](Clip& clip) {
    withEffects(clip, [&](std::vector<Effect>& effects) {
      if (Effect* e = firstOfType(effects, "audio.denoise")) {
        e->enabled = enabled;
        if (amount) setAmount(*e, *amount);
      } else if (enabled) {
        effects.push_back(Effect::make("audio.denoise", {{"amount", amount.value_or(kDefaultDenoise)}}));
      }
    });
  });
}

void EditorViewModel::setVoiceDynamics(const std::set<std::string>& clipIds, std::optional<double> deesser,
                                       std::optional<double> compressor, bool enabled,
                                       const std::string& actionName) {
  if (enabled) clearBakeFailures(clipIds);
  mutateClips(clipIds, actionName, [&](Clip& clip) {
    withEffects(clip, [&](std::vector<Effect>& effects) {
      const std::pair<const char*, std::optional<double>> parts[] = {{"audio.deesser", deesser},
                                                                     {"audio.compressor", compressor}};
      for (const auto& [type, amount] : parts) {
        Effect* e = firstOfType(effects, type);
        if (!enabled) {
          if (e) e->enabled = false;
          continue;
        }
        if (!amount) continue;
        if (e) {
          e->enabled = true;
          setAmount(*e, unit(*amount));
        } else {
          effects.push_back(Effect::make(type, {{"amount", unit(*amount)}}));
        }
      }
    });
  });
}

void EditorViewModel::setRadioVoice(const std::set<std::string>& clipIds, bool enabled,
                                    const std::string& actionName) {
  if (enabled) clearBakeFailures(clipIds);
  mutateClips(clipIds, actionName, [&](Clip& clip) {
    withEffects(clip, [&](std::vector<Effect>& effects) {
      if (Effect* e = firstOfType(effects, "audio.radioVoice")) e->enabled = enabled;
      else if (enabled) effects.push_back(Effect::make("audio.radioVoice", {}));
    });
  });
}

void EditorViewModel::enhanceAudioIfNeeded(const std::string& mediaRef, const VoiceChain& chain) {
  if (!chain.isActive() || !mediaResolver_) return;
  // By the record alone here; the file is looked at in runBake.
  const std::optional<QUrl> named = mediaResolver_->namedURL(mediaRef);
  if (!named || !named->isLocalFile()) return;  // nothing recorded: a later call tries again
  const std::string key = mediaRef + "|" + chain.cacheSuffix();
  if (denoiseBaked_.contains(key) || denoiseInFlight_.contains(key) || denoiseFailed_.contains(key)) return;
  std::set<std::string> inFlight = denoiseInFlight_;
  inFlight.insert(key);
  setDenoiseInFlight(std::move(inFlight));
  runBake(QPointer<EditorViewModel>(this), mediaRef, chain, key);
}

void EditorViewModel::enhancePendingDenoises() {
  const auto resolve = [this](const std::string& id) { return timeline(id); };
  for (const VoiceChainWalker::ActiveChain& a : voiceChainMemo(*this).activeChains(activeTimeline(), resolve))
    enhanceAudioIfNeeded(a.mediaRef, a.chain);
}

}  // namespace tremvalo
