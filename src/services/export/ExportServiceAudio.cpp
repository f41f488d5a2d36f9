// Processed voice audio for export, and the audio-only path: a timeline's
// mix as MP3, M4A, WAV or Ogg Vorbis at the project's output loudness.
#include <cmath>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/base/Uuid.h"
#include "engine/audio/DenoiseProgressStore.h"
#include "engine/audio/OutputLoudness.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "engine/audio/RadioVoiceProcessor.h"
#include "engine/audio/VoiceChainWalker.h"
#include "services/export/AudioFileEncoder.h"
#include "services/export/ExportService.h"
#include "services/export/ExportServiceSupport.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using namespace export_support;

// Follows one bake's fraction in the progress store into the job's share.
QCoro::Task<> watchBake(QPointer<ExportService> service, std::string mediaRef, double start, double span,
                        std::shared_ptr<bool> stop, std::function<void(double)> set) {
  // The flag is shared with the baking loop, which sets it once its bake returns. Nobody awaits
  // this coroutine, so the flag, or the service going away, is what ends it.
  while (!*stop) {
    co_await async::sleepFor(std::chrono::milliseconds(150));
    // Checked again after the sleep because the bake may have ended in those 150 ms, and a late
    // write would pull the bar back from the finished job's value.
    if (*stop || !service) co_return;
    const auto& fractions = DenoiseProgressStore::shared().fractions();
    // No entry for the ref leaves the bar where it is. With two jobs, the second has start 0.5 and
    // span 0.5, so a fraction of 0.4 shows as 0.7.
    if (auto it = fractions.find(mediaRef); it != fractions.end()) set(start + it->second * span);
  }
}

// Carries one of three outcomes out of the worker: an error, an empty optional when the file was
// encoded without a target, or the settled loudness.
struct Encoded {
  // With a target: the loudness the encoded file settled at.
  Expected<std::optional<export_support::SettledLoudness>, ErrorInfo> result;
};

}  // namespace

// Bakes the voice chains in use one after another and reports which kinds of processing succeeded.
// A failed bake sets no flag and does not stop the export, so the flags describe what was really
// baked, not what the timeline asked for.
QCoro::Task<ExportService::BakedFlags> ExportService::bakeEnhancedAudio(Timeline timeline,
                                                                         std::map<std::string, std::string> mediaFiles,
                                                                         std::set<std::string> missingMediaRefs,
                                                                         ResolveTimeline resolveTimeline) {
  QPointer<ExportService> self(this);
  struct Job {
    std::string mediaRef;
    std::string source;
    VoiceChain chain;
  };
  std::vector<Job> jobs;
  for (const auto& active : VoiceChainWalker::activeChains(timeline, resolveTimeline)) {
    if (missingMediaRefs.count(active.mediaRef)) continue;
    auto file = mediaFiles.find(active.mediaRef);
    if (file == mediaFiles.end()) continue;
    // The job owns copies of its ref, path and chain, so the loop below can suspend without
    // leaning on the walker's result.
    jobs.push_back({active.mediaRef, file->second, active.chain});
  }
  BakedFlags flags;
  // Leaves before the stage or the progress is touched, so a timeline without voice processing
  // shows no sound stage.
  if (jobs.empty()) co_return flags;
  setStage(std::string("Обробка звуку…"));
  const double n = double(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    auto stop = std::make_shared<bool>(false);
    // Started but not awaited, so it runs beside the bake awaited below. Each job gets an equal
    // share of the bar whatever its length.
    watchBake(self, job.mediaRef, double(i) / n, 1.0 / n, stop, [self](double p) {
      if (self) self->setProgress(p);
    });
    // A chain that needs the voice processor goes through it whole, denoising included; any other
    // chain is denoised only.
    const bool radioRoad = job.chain.needsVoiceProcessor();
    QFuture<AudioEnhancer::BakeResult> baking = radioRoad
                                                    ? RadioVoice::processedAudio(job.source, job.mediaRef, job.chain)
                                                    : AudioEnhancer::denoisedAudio(job.source, job.mediaRef);
    AudioEnhancer::BakeResult result = co_await baking;
    *stop = true;
    // The stop flag is already set here, so the watcher ends too. No member may be touched past
    // this point once the service is gone, and the caller makes the same check after its await.
    if (!self) co_return flags;
    if (result) {
      if (radioRoad) {
        // Flags add up over the jobs: one success is enough, and a later job without the effect
        // does not clear it.
        flags.radioBaked = flags.radioBaked || job.chain.radio;
        flags.dynamicsBaked =
            flags.dynamicsBaked || job.chain.deess > VoiceChain::kPresent || job.chain.comp > VoiceChain::kPresent;
      }
      // The denoise-only road counts as denoised by its nature. On the processor road, denoising
      // counts only when its mix is above the threshold, so a radio chain without it claims none.
      if (!radioRoad || job.chain.denoiseMix > VoiceChain::kPresent) {
        // The road is read from the result itself, not from the request. Two jobs may take
        // different roads, and then both denoise flags end up set.
        if (AudioEnhancer::bakedRoad(*result) == AudioEnhancer::Road::spectral)
          flags.spectralDenoiseBaked = true;
        else
          flags.denoiseBaked = true;
      }
    } else {
      Log::exportLog().error("audio bake failed — exporting original audio. mediaRef=" + job.mediaRef + ": " +
                             Log::detail(errorInfo(result.error())));
    }
    // Counts failed jobs as well, so the bar still reaches the end of the share: after the second
    // of four jobs it stands at 0.5.
    setProgress(double(i + 1) / n);
  }
  setStage(std::nullopt);
  // The bar starts over, because the steps after the bake count their own progress from zero.
  setProgress(0);
  co_return flags;
}

// Lists the parts in a fixed order, whatever order the jobs ran in, so equal flags give equal
// chains. Nothing baked gives an empty list.
std::vector<std::string> ExportService::BakedFlags::chain() const {
  std::vector<std::string> parts;
  if (radioBaked) parts.push_back("radio");
  if (denoiseBaked) parts.push_back(ProcessedAudioProvenance::kDenoisePart);
  if (spectralDenoiseBaked) parts.push_back(ProcessedAudioProvenance::kSpectralDenoisePart);
  if (dynamicsBaked) parts.push_back("dynamics");
  return parts;
}

void ExportService::recordAudioProvenance(const BakedFlags& baked, std::optional<double> target,
                                          const std::string& outputPath) {
  std::vector<std::string> chain = baked.chain();
  if (target) chain.push_back(loudnormPart(*target));
  // A file with neither baked voice audio nor a set loudness gets no ledger entry.
  if (chain.empty()) return;
  ProcessedAudioLedger::shared().record(outputPath, chain);
}

// Runs as bake, build, mix render, mastering and encode, with the heavy steps on workers and the
// service checked after every await. A usable preview master skips the render and the mastering.
QCoro::Task<> ExportService::exportAudioOnly(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                             ResolveTimeline resolveTimeline, ExportFormat format,
                                             std::set<std::string> missingMediaRefs, std::string outputPath,
                                             std::optional<double> target, std::optional<std::string> prebuilt,
                                             ExportAnalyticsRun analytics) {
  QPointer<ExportService> self(this);
  const std::string ext = export_format::fileExtension(format);
  const std::string display = export_format::displayName(format);
  const std::string encodeStep = "кодування " + display;
  const std::string encodeLabel = "Кодування " + display + "…";
  std::string step = "збірка композиції";
  std::vector<std::string> workFiles;
  // Stays false until the build has passed its checks, so an earlier failure does not clear a
  // stage this path never set.
  bool stageTouched = false;

  // Captures by reference, so it reports the value `step` has at the moment of failure; each new
  // phase must set `step` before it can fail. It also touches members, so call it only after
  // `self` was checked.
  const auto failWith = [&](const ErrorInfo& error) {
    for (const std::string& f : workFiles) removeQuietly(f);
    if (stageTouched) setStage(std::nullopt);
    const std::string detail = Log::detail(error);
    setError("[" + step + "] " + detail);
    Log::exportLog().error("audio export failed at step=" + step + ": " + detail, std::string("Export failed"),
                           LogData{{"format", ext}, {"mode", "audio"}, {"step", step}, {"error", detail}});
    captureExportEvent("export failed", analytics.timedPayload());
  };

  // Done before the first suspension, so the bake, the build and the check for unreadable clips
  // all see the same nested timelines, even if the user edits meanwhile.
  resolveTimeline = snapshotResolver(timeline, resolveTimeline);
  const auto files = expectedMediaFiles(timeline, resolveTimeline, *resolver);
  const BakedFlags baked = co_await bakeEnhancedAudio(timeline, files, missingMediaRefs, resolveTimeline);
  if (!self) co_return;

  const auto args = CompositionBuilder::withFiles(files, resolveTimeline, missingMediaRefs,
                                   {double(timeline.width), double(timeline.height)});
  auto building = async::runDetached([timeline, args] { return CompositionBuilder::build(timeline, args); });
  auto built = co_await building;
  if (!self) co_return;
  if (!built) {
    failWith(errorInfo(built.error()));
    co_return;
  }
  // A build can succeed with clips left out. Those the editor did not list as missing stop the
  // export here, rather than leave silent gaps in the file.
  if (auto unread = unexpectedlyUnreadable(timeline, resolveTimeline, *resolver, files, missingMediaRefs, *built)) {
    failUnreadable(unread->place, unread->detail, ext, "audio", analytics);
    co_return;
  }
  std::shared_ptr<Composition> composition = built->composition;
  const AudioMix audioMix = built->audioMix;
  stageTouched = true;

  // Set only when a master at the target is what gets encoded. It stays empty when a target was
  // asked for but the mix gave no loudness, and the correction, the provenance and the shortfall
  // all go by it.
  std::optional<double> appliedTarget;
  // Left empty for a preview master; the settling step then measures that file itself.
  std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured;
  // Made again from the mix when the encoded file misses; a preview
  // master is its own source, limited to the held ceiling.
  std::optional<export_support::MasterSource> masterSource;
  const bool lossy = format != ExportFormat::wav;
  // Holds for a preview master as it stands. A master made here takes its own ceiling below, lower
  // for a lossy format.
  double masterCeiling = OutputLoudness::kHeldCeilingDBTP;
  bool reusedMaster = false;
  std::string toEncode;
  std::error_code ec;
  // All three must hold. The error code form does not throw, so a preview master that has vanished
  // just leads to a fresh render.
  if (prebuilt && target && fs::is_regular_file(*prebuilt, ec)) {
    // The preview's master is this mix at this target: encode it directly.
    step = encodeStep;
    setStage(encodeLabel);
    Log::exportLog().notice("audio export: reusing preview master");
    // Not added to the work files, so the cleanup leaves the preview's master in place.
    toEncode = *prebuilt;
    appliedTarget = target;
    reusedMaster = true;
  } else {
    step = "рендер міксу";
    setStage(std::string("Рендер міксу…"));
    const auto folder = exportAudioFolder();
    if (!folder) {
      failWith(message("tremvalo.ExportService", 0, "No private folder for the mix"));
      co_return;
    }
    const std::string mixPath = *folder + "/mix-" + uuid::make() + ".caf";
    const std::string masterPath = *folder + "/master-" + uuid::make() + ".caf";
    const std::string sessionPath = *folder + "/mix-" + uuid::make() + ".m4a";
    // Listed before anything is written, so a failure at any later step also clears half-written
    // files. The session path is used by the second road only.
    workFiles = {mixPath, masterPath, sessionPath};

    auto rendering = async::runDetached([composition, audioMix, mixPath, self] {
      return LoudnessNormalizer::renderMix(composition, audioMix, mixPath, [self](double f) {
        // The callback comes from the worker, so the update is posted and the service checked
        // again on arrival. The render fills the first 0.7 of the bar: half rendered shows 0.35.
        async::post(self.data(), [self, f] {
          if (self) self->setProgress(0.7 * f);
        });
      });
    });
    auto rendered = co_await rendering;
    if (!self) co_return;
    // A source that ran out stops the export as a damaged one does; the
    // other road would mix the same file.
    if (auto place = !rendered ? endedEarlyPlace(rendered.error(), timeline, resolveTimeline, *resolver, files)
                               : std::nullopt) {
      for (const std::string& f : workFiles) removeQuietly(f);
      setStage(std::nullopt);
      failUnreadable(*place, rendered.error().message, ext, "audio", analytics);
      co_return;
    }
    std::optional<LoudnessNormalizer::LoudnessMeasurement> measured;
    if (rendered) {
      // Two layers: the outer one says the render ran without error, the inner one is empty when
      // there was no audio to render.
      if (!*rendered) {
        failWith(ExportServiceError{ExportServiceError::Code::noAudio}.errorInfo());
        co_return;
      }
      measured = **rendered;
    } else {
      Log::exportLog().error("mix reader failed, falling back to export session: " +
                             Log::detail(errorInfo(rendered.error())));
      // Second road: the media engine's M4A session renders the mix.
      step = "рендер міксу (запасний шлях)";
      setStage(std::string("Рендер міксу (запасний шлях)…"));
      auto session = Exporter::create(composition, kExportPresetM4A);
      if (!session) {
        failWith(ExportServiceError{ExportServiceError::Code::unsupportedPreset}.errorInfo());
        co_return;
      }
      (*session)->setAudioMix(audioMix);
      (*session)->setOutputPath(sessionPath);
      (*session)->setOutputFileType(ExportFileType::m4a);
      (*session)->exportAsynchronously();
      // The session is polled every 200 ms, which also gives a regular point to notice that the
      // service is gone.
      while ((*session)->status() == Exporter::Status::waiting ||
             (*session)->status() == Exporter::Status::exporting) {
        co_await async::sleepFor(std::chrono::milliseconds(200));
        // Cancelled and waited for, so the session is no longer working when this coroutine lets
        // go of it.
        if (!self) {
          (*session)->cancelExport();
          (*session)->waitUntilFinished();
          co_return;
        }
        // Stops at 0.6, short of the render's 0.7, because the conversion to CAF is still to come.
        setProgress(0.6 * double((*session)->progress()));
      }
      (*session)->waitUntilFinished();
      if ((*session)->status() != Exporter::Status::completed) {
        const auto e = (*session)->error();
        failWith(e ? e->errorInfo() : message("MediaExport", 0, "The mix could not be rendered"));
        co_return;
      }
      // Puts the mix at the same path and in the same form as the first road, so the steps below
      // need not know which road ran.
      auto converting = async::runDetached(
          [sessionPath, mixPath] { return LoudnessNormalizer::transcodeToMixCAF(sessionPath, mixPath); });
      auto converted = co_await converting;
      if (!self) co_return;
      if (!converted) {
        failWith(errorInfo(converted.error()));
        co_return;
      }
      measured = *converted;
    }
    toEncode = mixPath;
    // Without a target or a measured loudness the mix is encoded as it is.
    if (target && measured) {
      step = "обробка гучності";
      setStage(std::string("Обробка гучності…"));
      // Gain and limit, measured again until the master meets the target.
      masterCeiling = masterCeilingDB(lossy);
      auto limiting = async::runDetached([mixPath, masterPath, lufs = measured->lufs, t = *target, masterCeiling] {
        return LoudnessNormalizer::writeMastered(mixPath, masterPath, lufs, t, masterCeiling);
      });
      auto limited = co_await limiting;
      if (!self) co_return;
      if (!limited) {
        failWith(errorInfo(limited.error()));
        co_return;
      }
      const double gain = limited->gainDB;
      masterMeasured = limited->measured;
      // Points at the mix, not the master, so a correction starts from unlimited audio. The mix
      // file must therefore stay until encoding is over.
      masterSource = export_support::MasterSource{mixPath, measured->lufs};
      Log::exportLog().notice("audio export mastered measured=" + oneDecimal(measured->lufs) + " LUFS gain=" +
                              signedOneDecimal(gain) + " dB + limiter → target " + targetText(*target) + " LUFS");
      toEncode = masterPath;
      appliedTarget = target;
    }
    step = encodeStep;
    setStage(encodeLabel);
  }

  // A reused master has no render behind it, so encoding fills the whole bar. Otherwise it takes
  // the last 0.3: half encoded shows 0.7 + 0.3 × 0.5 = 0.85.
  const double offset = reusedMaster ? 0.0 : 0.7;
  const double scale = reusedMaster ? 1.0 : 0.3;
  std::string corrected;
  if (appliedTarget) {
    const auto folder = exportAudioFolder();
    // A path of its own, since the first master is still being read while a corrected one may be
    // needed.
    corrected = folder.value_or(fs::temp_directory_path().string()) + "/master-" + uuid::make() + ".caf";
    workFiles.push_back(corrected);
  }
  const int sourceBits = composition->sourceAudioBitDepth();
  auto encoding = async::runDetached([toEncode, outputPath, format, self, offset, scale, appliedTarget,
                                      masterMeasured, masterSource, masterCeiling, corrected,
                                      sourceBits]() -> Encoded {
    // Lives for the whole worker run. Each encode copies its value into the progress callback
    // before setting it, so the first encode reports and later ones stay quiet.
    bool again = false;
    const export_support::EncodeMaster encode = [&](const std::string& master) -> Expected<void, ErrorInfo> {
      // A second encode after a correction no longer moves the bar.
      const auto progress = [self, offset, scale, again](double f) {
        if (again) return;
        async::post(self.data(), [self, f, offset, scale] {
          if (self) self->setProgress(offset + scale * f);
        });
      };
      // Every encode writes to the same output path, so the file left there is that of the last
      // one.
      auto written = AudioFileEncoder::encode(master, outputPath, format, progress, sourceBits);
      again = true;
      if (!written) return unexpected(written.error().errorInfo());
      return Ok{};
    };
    if (!appliedTarget) {
      if (auto e = encode(toEncode); !e) return Encoded{unexpected(e.error())};
      return Encoded{std::optional<export_support::SettledLoudness>()};
    }
    auto settled = export_support::settleEncodedLoudness(masterSource, toEncode, masterMeasured, masterCeiling,
                                                         corrected, *appliedTarget, encode, outputPath);
    if (!settled) return Encoded{unexpected(settled.error())};
    return Encoded{std::optional(std::move(*settled))};
  });
  Encoded encoded = co_await encoding;
  if (!self) co_return;
  if (!encoded.result) {
    failWith(encoded.result.error());
    co_return;
  }
  std::optional<std::string> shortfall;
  // A settled loudness comes back only when a target was applied, which makes reading the target
  // here valid.
  if (const auto& settled = *encoded.result) shortfall = shortfallOf(*appliedTarget, *settled);
  // A missed target is no failure: the file is kept, and the text goes to the log and the run
  // report.
  if (shortfall) Log::exportLog().warning("audio export loudness short of its target: " + *shortfall);
  // Only a mix whose level was set carries the loudness part.
  recordAudioProvenance(baked, appliedTarget, outputPath);
  setLastReport(ExportRunReport{SizeF{0, 0}, built->offlineMediaRefs, built->unprocessableMediaRefs, shortfall});
  setProgress(1);
  LogData data{{"format", ext}, {"mode", "audio"}};
  if (reusedMaster) data["reusedMaster"] = "true";
  Log::exportLog().notice("audio export ok format=" + ext, std::string("Export finished"), data);
  captureExportEvent("export finished", analytics.timedPayload());
  reportActivation();
  // Only now may the mix and masters go, since the settling could read them up to its last encode.
  for (const std::string& f : workFiles) removeQuietly(f);
  setStage(std::nullopt);
}

}  // namespace tremvalo
