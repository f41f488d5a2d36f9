// The video path: H.264, H.265 and ProRes through the media engine's
// exporter, with processed voices and mastered loudness.
#include <cmath>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/media/Asset.h"
#include "engine/audio/OutputLoudness.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "services/export/AudioFileEncoder.h"
#include "services/export/ExportService.h"
#include "services/export/ExportServiceSupport.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using namespace export_support;

struct Mastered {
  double gainDB = 0;
  SettledLoudness settled;
};

// A movie's AAC sound track moves the master's loudness a little and
// overshoots its true peak: the master is encoded on trial, as the movie
// will be, and corrected for it. A PCM sound track is the master as it is.
Expected<SettledLoudness, ErrorInfo> settleForMovie(const std::optional<MasterSource>& source,
                                                    const std::string& master,
                                                    std::optional<LoudnessNormalizer::LoudnessMeasurement> measured,
                                                    double ceilingDB, bool lossy, double target,
                                                    const std::string& corrected, const std::string& trialPath) {
  if (!lossy) {
    if (!measured) {
      auto m = LoudnessNormalizer::measureFile(master);
      if (!m) return unexpected(errorInfo(m.error()));
      measured = *m;
    }
    return SettledLoudness{master, measured, measured, ceilingDB};
  }
  const EncodeMaster trial = [&](const std::string& file) -> Expected<void, ErrorInfo> {
    auto e = AudioFileEncoder::encode(file, trialPath, ExportFormat::m4a);
    if (!e) return unexpected(e.error().errorInfo());
    return Ok{};
  };
  auto settled = settleEncodedLoudness(source, master, measured, ceilingDB, corrected, target, trial, trialPath);
  removeQuietly(trialPath);
  if (!settled || settled->master != corrected) removeQuietly(corrected);
  return settled;
}

struct Built {
  Expected<CompositionResult, CompositionBuilder::BuildError> result;
};

Expected<std::unique_ptr<Exporter>, ErrorInfo> createExporter(const CompositionResult& result,
                                                              const std::string& preset,
                                                              const std::vector<std::string>& chain,
                                                              std::optional<AudioMix> audioMix) {
  auto session = Exporter::create(result.composition, preset);
  if (!session) return unexpected(ExportServiceError{ExportServiceError::Code::unsupportedPreset}.errorInfo());
  if (!chain.empty()) (*session)->setMetadata({ProcessedAudioProvenance::metadataItem(chain)});
  (*session)->setAudioMix(std::move(audioMix));
  (*session)->setVideoComposition(result.videoComposition);
  return std::move(*session);
}

}  // namespace

double ExportService::staticGainDB(double target, double measuredLUFS, double peakDB) {
  return std::clamp(std::min(target - measuredLUFS, OutputLoudness::kCeilingDBTP - peakDB), -24.0, 24.0);
}

float ExportService::mixGain(double gainDB) {
  return std::clamp(float(std::pow(10.0, gainDB / 20.0)), 0.02f, 8.0f);
}

void ExportService::cancel() {
  if (runningSession_) runningSession_->cancelExport();
}

std::string ExportService::exportPresetName(ExportFormat format, ExportResolution resolution) {
  using R = ExportResolution;
  switch (format) {
    case ExportFormat::h264:
      switch (resolution) {
        case R::r720p: return std::string(kExportPreset1280x720);
        case R::r1080p: return std::string(kExportPreset1920x1080);
        case R::r4k: return std::string(kExportPreset3840x2160);
        default: return std::string(kExportPresetHighestQuality);
      }
    case ExportFormat::h265:
      switch (resolution) {
        case R::r1080p: return std::string(kExportPresetHEVC1920x1080);
        case R::r4k: return std::string(kExportPresetHEVC3840x2160);
        default: return std::string(kExportPresetHEVCHighestQuality);
      }
    case ExportFormat::prores: return std::string(kExportPresetProRes422LPCM);
    default: return std::string(kExportPresetPassthrough);
  }
}

std::optional<SizeF> ExportService::encodedVideoSize(const std::string& path) {
  auto asset = Asset::probe(path);
  if (!asset) return std::nullopt;
  const AssetTrack* track = asset->firstTrack(TrackKind::video);
  if (!track) return std::nullopt;
  const SizeF shown = displaySize(*track);
  return SizeF{std::fabs(shown.width), std::fabs(shown.height)};
}

QCoro::Task<Expected<ExportService::PreparedSession, ErrorInfo>> ExportService::makeExportSession(
    Timeline timeline, std::map<std::string, std::string> mediaFiles, ResolveTimeline resolveTimeline,
    ExportFormat format, ExportResolution resolution, std::set<std::string> missingMediaRefs,
    std::optional<double> target, std::optional<std::string> prebuiltMaster) {
  QPointer<ExportService> self(this);
  const SizeF renderSize =
      export_resolution::renderSize(resolution, {double(timeline.width), double(timeline.height)});
  const BakedFlags baked = co_await bakeEnhancedAudio(timeline, mediaFiles, missingMediaRefs, resolveTimeline);
  if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));

  auto building = async::runDetached([timeline, args = CompositionBuilder::withFiles(mediaFiles, resolveTimeline,
                                                                      missingMediaRefs, renderSize)] {
    return Built{CompositionBuilder::build(timeline, args)};
  });
  Built built = co_await building;
  if (!built.result) co_return unexpected(errorInfo(built.result.error()));
  if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
  PreparedSession prepared;
  prepared.result = std::move(*built.result);
  prepared.renderSize = renderSize;
  const std::string preset = exportPresetName(format, resolution);
  const std::vector<std::string> chain = baked.chain();

  auto finish = [&](std::vector<std::string> finalChain,
                    std::optional<AudioMix> mix) -> Expected<PreparedSession, ErrorInfo> {
    auto session = createExporter(prepared.result, preset, finalChain, std::move(mix));
    if (!session) return unexpected(session.error());
    prepared.session = std::move(*session);
    prepared.audioChain = std::move(finalChain);
    return std::move(prepared);
  };

  if (!target) co_return finish(chain, prepared.result.audioMix);
  const double T = *target;
  std::vector<std::string> normalized = chain;
  normalized.push_back(loudnormPart(T));
  setStage(std::string("Обробка гучності…"));
  std::shared_ptr<Composition> composition = prepared.result.composition;

  const auto folder = exportAudioFolder();
  const std::string base = folder.value_or(fs::temp_directory_path().string());
  const std::string correctedPath = base + "/master-" + uuid::make() + ".caf";
  const std::string trialPath = base + "/trial-" + uuid::make() + ".m4a";
  const bool lossy = format != ExportFormat::prores;

  // The preview's master, when it is still there.
  std::error_code ec;
  if (prebuiltMaster && fs::is_regular_file(*prebuiltMaster, ec)) {
    auto settling = async::runDetached([file = *prebuiltMaster, lossy, T, correctedPath, trialPath] {
      return settleForMovie(std::nullopt, file, std::nullopt, OutputLoudness::kHeldCeilingDBTP, lossy, T,
                            correctedPath, trialPath);
    });
    auto settled = co_await settling;
    if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
    std::string file = *prebuiltMaster;
    if (settled) {
      file = settled->master;
      prepared.loudnessShortfall = shortfallOf(T, *settled);
    } else {
      Log::exportLog().error("preview master not settled for the encoder: " + Log::detail(settled.error()));
    }
    auto swapping = async::runDetached([composition, file] {
      return LoudnessNormalizer::replaceAudioTracks(*composition, file);
    });
    auto swapped = co_await swapping;
    if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
    if (swapped) {
      Log::exportLog().notice("loudness master reused from preview → target " + targetText(T) + " LUFS");
      auto session = createExporter(prepared.result, preset, normalized, std::nullopt);
      if (session) {
        if (file != *prebuiltMaster) prepared.cleanupURLs.push_back(file);
        setStage(std::nullopt);
        setProgress(0);
        prepared.session = std::move(*session);
        prepared.audioChain = normalized;
        co_return std::move(prepared);
      }
      Log::exportLog().error("preview master reuse failed, re-rendering: " + Log::detail(session.error()));
    } else {
      Log::exportLog().error("preview master reuse failed, re-rendering: " +
                             Log::detail(errorInfo(swapped.error())));
    }
    if (file != *prebuiltMaster) removeQuietly(file);
    prepared.loudnessShortfall.reset();
    // The swap may have dropped the mix's tracks: build afresh.
    auto rebuilding = async::runDetached([timeline, args = CompositionBuilder::withFiles(mediaFiles, resolveTimeline,
                                                                          missingMediaRefs, renderSize)] {
      return Built{CompositionBuilder::build(timeline, args)};
    });
    Built again = co_await rebuilding;
    if (!again.result) co_return unexpected(errorInfo(again.result.error()));
    if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
    prepared.result = std::move(*again.result);
    composition = prepared.result.composition;
  }

  // Render, measure, gain and limit.
  const std::string mixPath = base + "/mix-" + uuid::make() + ".caf";
  const std::string masterPath = base + "/master-" + uuid::make() + ".caf";
  std::optional<ErrorInfo> failure;
  if (!folder) failure = message("tremvalo.ExportService", 0, "No private folder for the mix");
  std::optional<LoudnessNormalizer::LoudnessMeasurement> measured;
  if (!failure) {
    auto rendering = async::runDetached([composition, mix = prepared.result.audioMix, mixPath, self] {
      return LoudnessNormalizer::renderMix(composition, mix, mixPath, [self](double f) {
        async::post(self.data(), [self, f] {
          if (self) self->setProgress(f);
        });
      });
    });
    auto rendered = co_await rendering;
    if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
    if (!rendered && rendered.error().code == LoudnessNormalizer::NormalizeError::Code::sourceEndedEarly) {
      removeQuietly(mixPath);
      setStage(std::nullopt);
      prepared.endedEarly = rendered.error();
      co_return std::move(prepared);
    }
    if (!rendered)
      failure = errorInfo(rendered.error());
    else if (!*rendered)
      failure = errorInfo(LoudnessNormalizer::NormalizeError{LoudnessNormalizer::NormalizeError::Code::readFailed, {}});
    else
      measured = **rendered;
  }
  if (!failure) {
    // Gain and limit, measured again until the master meets the target,
    // then settled for the movie's encoder.
    auto limiting = async::runDetached([mixPath, masterPath, correctedPath, trialPath, lossy, lufs = measured->lufs,
                                        T]() -> Expected<Mastered, ErrorInfo> {
      const double ceiling = masterCeilingDB(lossy);
      auto written = LoudnessNormalizer::writeMastered(mixPath, masterPath, lufs, T, ceiling);
      if (!written) return unexpected(errorInfo(written.error()));
      if (!written->measured) return Mastered{written->gainDB, {masterPath, std::nullopt, std::nullopt, ceiling}};
      auto settled = settleForMovie(MasterSource{mixPath, lufs}, masterPath, written->measured, ceiling, lossy, T,
                                    correctedPath, trialPath);
      if (!settled) return unexpected(settled.error());
      return Mastered{written->gainDB, std::move(*settled)};
    });
    auto limited = co_await limiting;
    if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
    if (!limited) failure = limited.error();
    const double gain = limited ? limited->gainDB : 0;
    const std::string master = limited ? limited->settled.master : masterPath;
    if (master != masterPath) removeQuietly(masterPath);
    if (limited) prepared.loudnessShortfall = shortfallOf(T, limited->settled);
    if (!failure) {
      auto swapping = async::runDetached([composition, master] {
        return LoudnessNormalizer::replaceAudioTracks(*composition, master);
      });
      auto swapped = co_await swapping;
      if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
      if (!swapped) failure = errorInfo(swapped.error());
    }
    if (!failure) {
      prepared.cleanupURLs.push_back(master);
      Log::exportLog().notice("loudness mastered measured=" + oneDecimal(measured->lufs) + " LUFS peak=" +
                              oneDecimal(measured->peakDBFS) + " dBFS gain=" + signedOneDecimal(gain) +
                              " dB + limiter → target " + targetText(T) + " LUFS");
      removeQuietly(mixPath);
      setStage(std::nullopt);
      setProgress(0);
      auto session = createExporter(prepared.result, preset, normalized, std::nullopt);
      if (!session) {
        removeQuietly(master);
        co_return unexpected(session.error());
      }
      prepared.session = std::move(*session);
      prepared.audioChain = normalized;
      co_return std::move(prepared);
    }
  }

  // Static gain from a measurement of the mix, when one can be made.
  removeQuietly(masterPath);
  removeQuietly(correctedPath);
  prepared.loudnessShortfall.reset();
  Log::exportLog().error("loudness master failed, falling back to static gain: " + Log::detail(*failure));
  // A failed swap may have left the composition without its own sound.
  if (composition->tracksOf(TrackKind::audio).empty() && !prepared.result.audioMix.inputParameters.empty()) {
    auto rebuilding = async::runDetached([timeline, args = CompositionBuilder::withFiles(mediaFiles, resolveTimeline,
                                                                          missingMediaRefs, renderSize)] {
      return Built{CompositionBuilder::build(timeline, args)};
    });
    Built again = co_await rebuilding;
    if (!again.result) co_return unexpected(errorInfo(again.result.error()));
    prepared.result = std::move(*again.result);
    composition = prepared.result.composition;
  }
  auto measuring = async::runDetached([composition, mix = prepared.result.audioMix] {
    return LoudnessNormalizer::measureLoudness(composition, mix);
  });
  auto measurement = co_await measuring;
  if (!self) co_return unexpected(message("tremvalo.ExportService", 0, "The export was closed"));
  AudioMix mix = prepared.result.audioMix;
  std::vector<std::string> finalChain = chain;
  if (measurement && *measurement) {
    const auto m = **measurement;
    const double gain = staticGainDB(T, m.lufs, m.ceilingPeakDB());
    if (mixGain(gain) != 1.0f) {
      mix = CompositionBuilder::buildVisuals(timeline, prepared.result.trackMappings, prepared.result.clipGeometry, resolveTimeline,
                                             composition->duration(), renderSize, mixGain(gain))
                .audioMix;
    }
    Log::exportLog().notice("loudness measured=" + oneDecimal(m.lufs) + " LUFS gain=" + signedOneDecimal(gain) +
                            " dB → target " + targetText(T) + " LUFS");
    // Only a file whose level was set says so.
    finalChain = normalized;
  }
  removeQuietly(mixPath);
  setStage(std::nullopt);
  setProgress(0);
  co_return finish(finalChain, mix);
}

QCoro::Task<> ExportService::runVideo(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                      ResolveTimeline resolveTimeline, ExportFormat format,
                                      ExportResolution resolution, std::set<std::string> missingMediaRefs,
                                      std::string outputPath, std::optional<double> target,
                                      std::optional<std::string> prebuilt, ExportAnalyticsRun analytics) {
  QPointer<ExportService> self(this);
  const std::string name = export_format::caseName(format);
  const std::string res = export_resolution::rawValue(resolution);
  int64_t clips = 0;
  for (const Track& t : timeline.tracks) clips += int64_t(t.clips.size());
  Log::exportLog().notice("export requested format=" + name + " resolution=" + res, std::string("Export started"),
                          LogData{{"format", name},
                                  {"resolution", res},
                                  {"tracks", std::to_string(timeline.tracks.size())},
                                  {"clips", std::to_string(clips)},
                                  {"totalFrames", std::to_string(timeline.totalFrames())},
                                  {"fps", std::to_string(timeline.fps)}});
  captureExportEvent("export started", analytics.basePayload);

  resolveTimeline = snapshotResolver(timeline, resolveTimeline);
  const auto files = expectedMediaFiles(timeline, resolveTimeline, *resolver);
  auto prepared = co_await makeExportSession(timeline, files, resolveTimeline, format, resolution,
                                             missingMediaRefs, target, std::move(prebuilt));
  if (!self) co_return;
  std::optional<ExportFileType> fileType;
  if (format == ExportFormat::h264 || format == ExportFormat::h265) fileType = ExportFileType::mp4;
  if (format == ExportFormat::prores) fileType = ExportFileType::mov;
  if (prepared && !fileType) {
    for (const std::string& f : prepared->cleanupURLs) removeQuietly(f);
    prepared = unexpected(ExportServiceError{ExportServiceError::Code::invalidFormat}.errorInfo());
  }
  if (!prepared) {
    const std::string detail = Log::detail(prepared.error());
    setError(detail);
    Log::exportLog().error("export setup failed: " + detail, std::string("Export setup failed"),
                           LogData{{"format", name}, {"resolution", res}, {"error", detail}});
    captureExportEvent("export failed", analytics.timedPayload());
    co_return;
  }
  // A clip whose media cannot be read, unknown to the user, stops the
  // export: it would come out black or silent.
  if (auto unread = unexpectedlyUnreadable(timeline, resolveTimeline, *resolver, files, missingMediaRefs,
                                           prepared->result)) {
    for (const std::string& f : prepared->cleanupURLs) removeQuietly(f);
    failUnreadable(unread->place, unread->detail, name, res, analytics);
    co_return;
  }
  if (prepared->endedEarly) {
    for (const std::string& f : prepared->cleanupURLs) removeQuietly(f);
    const std::string detail = prepared->endedEarly->message;
    if (auto place = endedEarlyPlace(*prepared->endedEarly, timeline, resolveTimeline, *resolver, files)) {
      failUnreadable(*place, detail, name, res, analytics);
    } else {
      setError(detail);
      Log::exportLog().error("export failed: " + detail, std::string("Export failed"),
                             LogData{{"format", name}, {"resolution", res}, {"error", detail}});
      captureExportEvent("export failed", analytics.timedPayload());
    }
    co_return;
  }

  // The exporter writes beside the output and renames over it when done,
  // so an old file stays until the new one is complete.
  Exporter& session = *prepared->session;
  session.setOutputPath(outputPath);
  session.setOutputFileType(*fileType);
  runningSession_ = &session;
  session.exportAsynchronously();
  while (session.status() == Exporter::Status::waiting || session.status() == Exporter::Status::exporting) {
    co_await async::sleepFor(std::chrono::milliseconds(200));
    if (!self) {
      session.cancelExport();
      session.waitUntilFinished();
      co_return;
    }
    setProgress(double(session.progress()));
  }
  session.waitUntilFinished();
  runningSession_ = nullptr;
  const auto cleanup = [&] {
    for (const std::string& f : prepared->cleanupURLs) removeQuietly(f);
  };
  if (session.status() == Exporter::Status::completed) {
    if (!prepared->audioChain.empty()) ProcessedAudioLedger::shared().record(outputPath, prepared->audioChain);
    const SizeF size = encodedVideoSize(outputPath).value_or(prepared->renderSize);
    if (prepared->loudnessShortfall)
      Log::exportLog().warning("loudness short of its target: " + *prepared->loudnessShortfall);
    setLastReport(ExportRunReport{size, prepared->result.offlineMediaRefs, prepared->result.unprocessableMediaRefs,
                                  prepared->loudnessShortfall});
    setProgress(1);
    Log::exportLog().notice("export ok", std::string("Export finished"), LogData{{"format", name}, {"resolution", res}});
    captureExportEvent("export finished", analytics.timedPayload());
    reportActivation();
    cleanup();
    co_return;
  }
  const auto failed = session.error();
  if (session.status() == Exporter::Status::cancelled ||
      (failed && failed->code == tremvalo::ExportError::Code::cancelled)) {
    setError(std::string("Export was cancelled"));
    Log::exportLog().notice("export cancelled", std::string("Export cancelled"),
                            LogData{{"format", name}, {"resolution", res}});
  } else if (auto place = failed && failed->code == tremvalo::ExportError::Code::readFailed
                              ? unreadable_media::placeAt(timeline, resolveTimeline, *resolver, files,
                                                          failed->sourcePath, failed->at.seconds())
                              : std::nullopt) {
    failUnreadable(*place, failed->message, name, res, analytics);
  } else {
    const std::string detail =
        failed ? Log::detail(failed->errorInfo()) : std::string("The export ended without a file");
    setError(detail);
    Log::exportLog().error("export failed: " + detail, std::string("Export failed"),
                           LogData{{"format", name}, {"resolution", res}, {"error", detail}});
    captureExportEvent("export failed", analytics.timedPayload());
  }
  cleanup();
}

void ExportService::failUnreadable(const unreadable_media::ClipPlace& place, const std::string& detail,
                                   const std::string& format, const std::string& resolution,
                                   const ExportAnalyticsRun& analytics) {
  setError(unreadable_media::stoppedMessage(place));
  Log::exportLog().error("export failed: mediaRef=" + place.mediaRef + " unreadable from " +
                             unreadable_media::clockText(place.seconds) + ": " + detail,
                         std::string("Export failed"),
                         LogData{{"format", format}, {"resolution", resolution}, {"error", detail}});
  captureExportEvent("export failed", analytics.timedPayload());
}

}  // namespace tremvalo
