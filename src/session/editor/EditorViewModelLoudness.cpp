// The preview loudness master: while output normalisation is on, the
// preview's raw mix is measured and a copy mastered to the target is
// written, which the preview engine swaps in and export reuses.
//
// A key over everything that shapes the active timeline's mix ties a
// measurement and a master to the edit they were made for; stale work is
// dropped at every step.
//
// Threading: the run is a main-thread task holding the session by
// QPointer; the render and the gain-and-limit write run on workers. Files
// live in this session's own folder inside the user's private temporary
// folder; a master is written under a ".writing-" name and renamed when
// complete, so a failed write leaves nothing behind.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "core/platform/async/Async.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/OutputLoudness.h"
#include "engine/compositing/CompositionBuilder.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace fs = std::filesystem;

namespace {

constexpr auto kDebounce = std::chrono::milliseconds(1500);
constexpr double kReuseToleranceLU = 0.05;

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Renders, measures, masters and commits one mix state; see
// masterPreviewAudioIfNeeded.
QCoro::Task<> runPreviewMaster(QPointer<EditorViewModel> self, std::string key, std::string masterKey,
                               std::shared_ptr<const Composition> composition, AudioMix mix, double target,
                               std::string folder, std::function<void()> onUpdate) {
  co_await QCoro::sleepFor(kDebounce);
  if (!self || self->audioStateKey() != key || !self->loudnessNormalizationEnabled()) co_return;

  const std::string raw = (fs::path(folder) / ("raw-" + uuid::make() + ".caf")).string();
  auto render = async::runDetached(
      [composition, mix, raw] { return LoudnessNormalizer::renderMix(composition, mix, raw); });
  auto rendered = co_await render;
  if (!self) {
    removeQuietly(raw);
    co_return;
  }
  if (!rendered) {
    if (self->audioStateKey() == key) {
      self->setLoudnessMeasurement(std::nullopt);
      if (onUpdate) onUpdate();
    }
    removeQuietly(raw);
    co_return;
  }
  if (self->audioStateKey() != key) {
    removeQuietly(raw);
    co_return;
  }
  std::optional<LoudnessMeasurement> measured;
  if (*rendered) measured = LoudnessMeasurement{(*rendered)->lufs, (*rendered)->peakDBFS};
  self->setLoudnessMeasurement(measured);
  if (onUpdate) onUpdate();
  if (!measured || !self->loudnessNormalizationEnabled()) {
    removeQuietly(raw);
    co_return;
  }

  const std::string name = "master-" + uuid::make() + ".caf";
  const std::string master = (fs::path(folder) / name).string();
  // Gain and limit, measured again until the master meets the target.
  auto write = async::runDetached([raw, master, writing = (fs::path(folder) / (".writing-" + name)).string(),
                                   lufs = measured->lufs, target]() -> std::optional<double> {
    auto written = LoudnessNormalizer::writeMastered(raw, writing, lufs, target, OutputLoudness::kHeldCeilingDBTP);
    std::error_code ec;
    if (written) fs::rename(writing, master, ec);
    if (!written || ec) {
      removeQuietly(writing);
      return std::nullopt;
    }
    return written->gainDB;
  });
  const std::optional<double> written = co_await write;
  removeQuietly(raw);
  if (!written) co_return;
  const double gain = *written;
  if (!self || self->currentMasterKey() != masterKey) {
    removeQuietly(master);
    co_return;
  }

  self->previewMasterKey = masterKey;
  const std::optional<QUrl> previous = self->previewMasterURL;
  self->previewMasterURL = filename::fileUrl(master);
  // Only this session's folder: other sessions' masters are theirs.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string p = entry.path().string();
    const bool kept = p == master || (previous && filename::localPath(*previous) == p);
    // A run still writing keeps its ".writing-" file; it renames or removes it itself.
    if (!kept && entry.path().filename().string().rfind(".writing-", 0) != 0) removeQuietly(p);
  }
  char line[160];
  cSnprintf(line, sizeof line, "preview master ready: measured=%.1f LUFS gain=%+.1f dB + limiter → target ",
                measured->lufs, gain);
  Log::editor().notice(line + describeDouble(target));
  if (onUpdate) onUpdate();
}

}  // namespace

EditorViewModel::PreviewMasterFolder::~PreviewMasterFolder() {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::optional<std::string> EditorViewModel::previewMasterFolder() {
  if (!previewMasterFolder_.path.empty()) return previewMasterFolder_.path;
  const std::optional<std::string> root = privateTemporaryFolder();
  if (!root) return std::nullopt;
  const fs::path folder = fs::path(*root) / "TremvaloPreviewMaster" / uuid::make();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  previewMasterFolder_.path = folder.string();
  return previewMasterFolder_.path;
}

float EditorViewModel::outputGainLinear() const {
  std::optional<LoudnessNormalizer::LoudnessMeasurement> measured;
  if (loudnessMeasurement_) measured = LoudnessNormalizer::LoudnessMeasurement{loudnessMeasurement_->lufs,
                                                                              loudnessMeasurement_->peakDBFS};
  return OutputLoudness::outputGainLinear(loudnessNormalizationEnabled_, outputLoudnessTargetLUFS_, measured);
}

std::optional<std::string> EditorViewModel::bakedChainURL(const std::string& mediaRef, const VoiceChain& chain) const {
  if (!mediaResolver_) return std::nullopt;
  const std::optional<QUrl> url = mediaResolver_->resolveURL(mediaRef);
  if (!url) return std::nullopt;
  return CompositionBuilder::processedVoiceFile(mediaRef, chain, filename::localPath(*url));
}

std::string EditorViewModel::audioStateKey() const {
  const auto resolve = [this](const std::string& id) { return timeline(id); };
  return OutputLoudness::audioStateKey(activeTimeline(), resolve,
                                       [this](const VoiceChainWalker::ActiveChain& a) {
                                         // The bakes this session knows of, not the files: this runs
                                         // on every refresh, and a source on a mount that stopped
                                         // answering would hold the window here.
                                         return denoiseBaked_.contains(a.mediaRef + "|" + a.chain.cacheSuffix());
                                       });
}

std::string EditorViewModel::currentMasterKey() const {
  return OutputLoudness::masterKey(audioStateKey(), outputLoudnessTargetLUFS_);
}

void EditorViewModel::masterPreviewAudioIfNeeded(std::shared_ptr<const Composition> composition,
                                                 const AudioMix& rawMix, std::function<void()> onUpdate) {
  if (!loudnessNormalizationEnabled_ || !composition) return;
  const std::string key = audioStateKey();
  const std::string masterKey = OutputLoudness::masterKey(key, outputLoudnessTargetLUFS_);
  if (loudnessKey == key && loudnessMeasurement_ && previewMasterKey == masterKey) return;
  loudnessKey = key;
  const std::optional<std::string> folder = previewMasterFolder();
  if (!folder) {
    setLoudnessMeasurement(std::nullopt);
    if (onUpdate) onUpdate();
    return;
  }
  runPreviewMaster(QPointer<EditorViewModel>(this), key, masterKey, std::move(composition), rawMix,
                   outputLoudnessTargetLUFS_, *folder, std::move(onUpdate));
}

std::optional<QUrl> EditorViewModel::reusablePreviewMaster(const Timeline& timeline,
                                                           std::optional<double> targetLUFS) const {
  if (!targetLUFS || !std::isfinite(*targetLUFS) || !loudnessNormalizationEnabled_) return std::nullopt;
  if (!(std::abs(outputLoudnessTargetLUFS_ - *targetLUFS) < kReuseToleranceLU)) return std::nullopt;
  if (timeline.id != activeTimeline().id) return std::nullopt;
  if (!previewMasterKey || *previewMasterKey != currentMasterKey()) return std::nullopt;
  if (!previewMasterURL || !files::isRegularFile(filename::localPath(*previewMasterURL))) return std::nullopt;
  return previewMasterURL;
}

void EditorViewModel::applyOutputLoudness() {
  previewMasterKey.reset();
  previewMasterURL.reset();
  if (videoEngine_) videoEngine_->rebuild();
  if (onProjectCheckpointRequired) onProjectCheckpointRequired();
}

}  // namespace tremvalo
