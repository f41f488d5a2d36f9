#include "engine/voice/SpeechMaskStore.h"

#include <algorithm>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo {
namespace {

constexpr size_t kMinRunChunks = 32;  // 1.024 s
constexpr size_t kMarginChunks = 9;   // 0.288 s left unmarked at each end
constexpr float kSpeechMargin = 0.24f;
constexpr float kLowestThreshold = 0.44f;
constexpr float kHighestThreshold = 0.80f;
constexpr float kThresholdWithoutSpeech = 0.56f;

float upperMedian(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QCoro::Task<> analyze(QPointer<SpeechMaskStore> store, SpeechMaskStore::Analyzer analyzer, std::string path,
                      std::string mediaRef, int64_t epoch) {
  auto result = co_await analyzer(path, mediaRef);
  if (result) {
    Log::preview().notice("vad ok mediaRef=" + mediaRef + " segments=" + std::to_string(result->segments.size()) +
                          " chunks=" + std::to_string(result->chunkCount));
  } else {
    Log::preview().error("vad failed mediaRef=" + mediaRef + ": " + result.error());
  }
  if (store) store->complete(mediaRef, epoch, std::move(result));
}

}  // namespace

SpeechMaskStore::SpeechMaskStore(QObject* parent) : QObject(parent), analyzer_(VoiceActivity::analysis) {}

int64_t SpeechMaskStore::epochOf(const std::string& ref) const {
  auto it = epoch_.find(ref);
  return it == epoch_.end() ? 0 : it->second;
}

void SpeechMaskStore::countChanged(size_t before) {
  if (inFlight_.size() != before && onAnalyzingCountChange) onAnalyzingCountChange(static_cast<int64_t>(inFlight_.size()));
}

void SpeechMaskStore::generate(const std::string& ref, const QUrl& url) {
  if (speechMasks_.count(ref) || inFlight_.count(ref) || failed_.count(ref)) return;
  const size_t before = inFlight_.size();
  inFlight_.insert(ref);
  countChanged(before);
  const std::string path = filename::localPath(url);
  async::startTask([store = QPointer<SpeechMaskStore>(this), analyzer = analyzer_, path, ref, epoch = epochOf(ref)] {
    return analyze(store, analyzer, path, ref, epoch);
  });
}

void SpeechMaskStore::complete(const std::string& ref, int64_t epoch,
                               Expected<VoiceActivity::Analysis, std::string> result) {
  if (epochOf(ref) != epoch) return;  // invalidated or reset meanwhile
  const size_t before = inFlight_.size();
  inFlight_.erase(ref);
  countChanged(before);
  if (!result) {
    failed_.insert(ref);
    return;
  }
  std::vector<bool> mask = result->mask();
  const bool nonEmpty = !mask.empty();
  speechMasks_[ref] = std::move(mask);
  deadAirMasks_.erase(ref);
  if (nonEmpty && onMaskReady) onMaskReady();
}

void SpeechMaskStore::reset() {
  for (const auto& ref : inFlight_) epoch_[ref] = epochOf(ref) + 1;
  const bool had = !inFlight_.empty();
  inFlight_.clear();
  if (had && onAnalyzingCountChange) onAnalyzingCountChange(0);
  speechMasks_.clear();
  deadAirMasks_.clear();
  failed_.clear();
}

void SpeechMaskStore::invalidate(const std::string& ref) {
  epoch_[ref] = epochOf(ref) + 1;
  const size_t before = inFlight_.size();
  inFlight_.erase(ref);
  countChanged(before);
  speechMasks_.erase(ref);
  deadAirMasks_.erase(ref);
  failed_.erase(ref);
}

const std::vector<bool>* SpeechMaskStore::speechMask(const std::string& ref) const {
  auto it = speechMasks_.find(ref);
  return it == speechMasks_.end() ? nullptr : &it->second;
}

const std::vector<bool>* SpeechMaskStore::deadAirMask(const std::string& ref, const std::vector<float>* samples) {
  if (auto it = deadAirMasks_.find(ref); it != deadAirMasks_.end()) return &it->second;
  auto speech = speechMasks_.find(ref);
  if (speech == speechMasks_.end() || speech->second.empty()) return nullptr;
  if (!samples || samples->empty()) return nullptr;
  return &(deadAirMasks_[ref] = buildDeadAirMask(speech->second, *samples));
}

std::vector<bool> SpeechMaskStore::buildDeadAirMask(const std::vector<bool>& speech, const std::vector<float>& samples) {
  const size_t n = speech.size(), m = samples.size();
  std::vector<float> level(n, 1.0f);
  for (size_t k = 0; k < n; ++k) {
    // Chunk k's buckets [k·m/n, (k+1)·m/n), at least one, within the samples.
    const size_t lo = static_cast<size_t>(static_cast<unsigned __int128>(k) * m / n);
    size_t hi = static_cast<size_t>(static_cast<unsigned __int128>(k + 1) * m / n);
    hi = std::min(std::max(hi, lo + 1), m);
    for (size_t i = lo; i < hi; ++i) level[k] = std::min(level[k], samples[i]);
  }
  std::vector<float> speechLevels;
  for (size_t k = 0; k < n; ++k)
    if (speech[k]) speechLevels.push_back(level[k]);
  const float threshold = speechLevels.empty()
                              ? kThresholdWithoutSpeech
                              : std::clamp(upperMedian(speechLevels) + kSpeechMargin, kLowestThreshold, kHighestThreshold);
  std::vector<bool> dead(n, false);
  for (size_t a = 0; a < n;) {
    if (speech[a]) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b < n && !speech[b]) ++b;
    if (b - a >= kMinRunChunks) {
      const float runLevel = upperMedian(std::vector<float>(level.begin() + a, level.begin() + b));
      if (threshold <= runLevel)
        for (size_t k = a + kMarginChunks; k < b - kMarginChunks; ++k) dead[k] = true;
    }
    a = b;
  }
  return dead;
}

}  // namespace tremvalo
