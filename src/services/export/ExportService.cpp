/*
 * Drives an export from request to outcome and holds the helpers its stages share. exportTimeline
 * resets the published state, sends interchange formats straight to runInterchange, and takes the
 * export slot when asked before it picks the HDR, audio or video path. exportTremvaloProject
 * follows the same frame around a worker that writes the package. Both keep a QPointer to the
 * service across their awaits, because it can be destroyed while they are suspended, and both give
 * the slot back themselves. The export_support functions walk nested timelines and turn build
 * results or errors into something that can be reported.
 */
#include "services/export/ExportService.h"

#include <atomic>
#include <cmath>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/QtFileName.h"
#include "core/telemetry/Analytics.h"
#include "services/export/ExportServiceSupport.h"
#include "services/export/interchange/InterchangeWriter.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;

// A function-local static is constructed on first use, so installing a reporter during program
// start does not depend on initialisation order across source files. The reference lets the setter
// and reportActivation share one object; no lock guards it, so both belong on the same thread.
std::function<void()>& activationReporter() {
  static std::function<void()> reporter;
  return reporter;
}

// The interchange formats return their own names, which lets runInterchange log this value as the
// format too. Whatever is neither interchange nor audio counts as video, so hevcHDR gives "video",
// and a new non-video format needs its own case here.
std::string modeOf(ExportFormat format) {
  if (format == ExportFormat::xml) return "xml";
  if (format == ExportFormat::fcpxml) return "fcpxml";
  if (export_format::isAudio(format)) return "audio";
  return "video";
}

// Counts the clips lying directly on this timeline's tracks: tracks with 3 and 2 clips give 5. A
// nested sequence counts as one clip, its contents are not entered.
int64_t clipCount(const Timeline& timeline) {
  int64_t clips = 0;
  for (const Track& track : timeline.tracks) clips += int64_t(track.clips.size());
  return clips;
}

}  // namespace

// --- Errors, analytics, the slot ---------------------------------------------

std::string ExportServiceError::localizedDescription() const {
  // There is no default case, so compilers that check enum switches can point out a code added
  // without a text. The empty string after the switch is reached only by a value outside the enum.
  switch (code) {
    case Code::unsupportedPreset: return "Export preset not supported on this system";
    case Code::invalidFormat: return "Invalid export format";
    case Code::xmlEncodingFailed: return "Couldn't encode the timeline as XML";
    case Code::noAudio: return "У таймлайні немає звуку — аудіо-експорт неможливий";
  }
  return {};
}

ErrorInfo ExportServiceError::errorInfo() const {
  ErrorInfo info;
  info.domain = "tremvalo.ExportError";
  // The number is the enumerator's position: unsupportedPreset is 0, noAudio is 3. Reordering the
  // enum changes the codes that are reported, so new ones belong at the end.
  info.code = long(code);
  info.description = localizedDescription();
  return info;
}

// The clock starts when the run object is created, through the default value of its started field.
// exportTimeline creates it before waiting for the slot, so the reported duration includes the
// time spent in the queue.
ExportAnalyticsRun ExportAnalyticsRun::forTimeline(const ExportAnalyticsContext& context, ExportFormat format,
                                                   ExportResolution resolution) {
  ExportAnalyticsRun run;
  run.basePayload.insert("source", QString::fromStdString(context.source));
  run.basePayload.insert("project_id", QString::fromStdString(context.projectId.value_or("unknown")));
  run.basePayload.insert("mode", QString::fromStdString(modeOf(format)));
  run.basePayload.insert("format", QString::fromStdString(export_format::displayName(format)));
  // Interchange and audio files have no rendered picture size, so the resolution passed in is
  // ignored for them and the key stays present with "n/a".
  const bool noResolution = export_format::isInterchange(format) || export_format::isAudio(format);
  run.basePayload.insert("resolution",
                         noResolution ? QStringLiteral("n/a")
                                      : QString::fromStdString(export_resolution::rawValue(resolution)));
  return run;
}

// A package holds a whole project rather than one rendering, so mode and format are fixed and the
// payload carries no "resolution" key.
ExportAnalyticsRun ExportAnalyticsRun::forPackage(const ExportAnalyticsContext& context) {
  ExportAnalyticsRun run;
  run.basePayload.insert("source", QString::fromStdString(context.source));
  run.basePayload.insert("project_id", QString::fromStdString(context.projectId.value_or("unknown")));
  run.basePayload.insert("mode", QStringLiteral("tremvalo"));
  run.basePayload.insert("format", QStringLiteral("Tremvalo"));
  return run;
}

// Works on a copy, so basePayload stays as it was sent with the start event and the method can be
// called again for a later reading. The steady clock keeps the duration right when the system time
// is changed during an export.
QVariantMap ExportAnalyticsRun::timedPayload() const {
  QVariantMap payload = basePayload;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  payload.insert("export_duration_seconds", elapsed.count());
  return payload;
}

void captureExportEvent(const std::string& event, const QVariantMap& payload) {
  AnalyticsService& analytics = AnalyticsService::shared();
  // An event that arrives before analytics has started, or while it is switched off, is dropped
  // here and not kept for later.
  if (!analytics.didStart() || !analytics.isEnabled()) return;
  analytics.capture(event, AnalyticsService::cleanedPayload(payload));
}

// --- The service ------------------------------------------------------------

ExportService::ExportService(QObject* parent) : QObject(parent) {}
ExportService::~ExportService() = default;

// Turns a lookup that returns pointers into one that returns values, so a caller can keep the
// result after the source timelines change. The copy is taken at each call, not when the resolver
// is made. An empty lookup or an unknown id both give nullopt.
ExportService::ResolveTimeline ExportService::copyingResolver(Timeline::Resolve resolve) {
  return [resolve = std::move(resolve)](const std::string& id) {
    const Timeline* found = resolve ? resolve(id) : nullptr;
    return found ? std::optional<Timeline>(*found) : std::nullopt;
  };
}

// Replaces the previous reporter; an empty function switches the report off, since
// reportActivation tests it before the call.
void ExportService::setActivationReporter(std::function<void()> reporter) {
  activationReporter() = std::move(reporter);
}

// Signals only on a real change, so repeated progress values cause no extra updates. The value is
// stored before the signal, so a slot that reads progress() sees the new one. The setters for
// isExporting, error and stage follow the same pattern.
void ExportService::setProgress(double v) {
  if (progress_ == v) return;
  progress_ = v;
  emit progressChanged();
}
void ExportService::setIsExporting(bool v) {
  if (isExporting_ == v) return;
  isExporting_ = v;
  emit isExportingChanged();
}
void ExportService::setError(std::optional<std::string> v) {
  if (error_ == v) return;
  error_ = std::move(v);
  emit errorChanged();
}
// Unlike the other setters this one signals even when the report equals the last one, so two
// exports with identical results are both announced.
void ExportService::setLastReport(std::optional<ExportRunReport> v) {
  lastReport_ = std::move(v);
  emit lastReportChanged();
}
void ExportService::setStage(std::optional<std::string> v) {
  if (stage_ == v) return;
  stage_ = std::move(v);
  emit stageChanged();
}

// Rounds to whole units, halves away from zero: -14.2 gives "loudnorm-14" and -13.5 gives it as
// well. The clamp comes first because converting a double outside the int64_t range is undefined.
std::string ExportService::loudnormPart(double target) {
  const double rounded = std::round(std::clamp(target, -1e6, 1e6));
  return "loudnorm" + std::to_string(int64_t(rounded));
}

namespace export_support {

void reportActivation() {
  if (activationReporter()) activationReporter()();
}

// Decides whether a finished build may be exported. Media in `missing` was known to be absent and
// is only logged; a file that was expected to be there but could not be read, or that ends too
// soon, gives the place to stop at. Unreadable files are looked at before short ones, so they win
// when both occur. nullopt means nothing here stops the export.
std::optional<Unreadable> unexpectedlyUnreadable(
    const Timeline& timeline, const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline,
    const MediaResolver& resolver, const std::map<std::string, std::string>& files,
    const std::set<std::string>& missing, const CompositionResult& built) {
  std::set<std::string> unexpected, known;
  for (const auto* refs : {&built.offlineMediaRefs, &built.unprocessableMediaRefs})
    for (const std::string& ref : *refs) {
      // `files` holds only references with a local file, as expectedMediaFiles collects them.
      if (!files.count(ref)) continue;  // nested timelines and entries without a file
      (missing.count(ref) ? known : unexpected).insert(ref);
    }
  for (const unreadable_media::ClipPlace& p : unreadable_media::placesOf(timeline, resolveTimeline, resolver, known))
    Log::exportLog().notice("export leaves out a clip with offline media: mediaRef=" + p.mediaRef + " at " +
                            unreadable_media::clockText(p.seconds));
  if (auto place = unreadable_media::firstPlaceOf(timeline, resolveTimeline, resolver, unexpected))
    return Unreadable{*place, "the build could not read it"};
  // A file shorter than its clip would leave the rest black or silent.
  const std::pair<const std::string, MediaTime>* earliest = nullptr;
  // Finds the entry with the smallest time: with files ending at 4 s and 9 s, the 4 s one is
  // reported. On a tie the first one met stays. References already known as missing are passed
  // over. The pointer stays valid because it points into `built`, which outlives the loop.
  for (const auto& entry : built.shortMediaRefs)
    if (files.count(entry.first) && !missing.count(entry.first) && (!earliest || entry.second < earliest->second))
      earliest = &entry;
  if (!earliest) return std::nullopt;
  const double seconds = earliest->second.seconds();
  // files.at cannot throw here, since the loop above accepted only references found in `files`.
  auto place = unreadable_media::placeAt(timeline, resolveTimeline, resolver, files, files.at(earliest->first), seconds);
  if (!place) return std::nullopt;
  return Unreadable{*place, "the file ends before its clip does"};
}

// Maps a mix failure back to the clip that caused it, using the source path and time the error
// carries. Any other error code gives nullopt, so the caller has to report it as a plain error
// through errorInfo.
std::optional<unreadable_media::ClipPlace> endedEarlyPlace(
    const LoudnessNormalizer::NormalizeError& e, const Timeline& timeline,
    const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline, const MediaResolver& resolver,
    const std::map<std::string, std::string>& files) {
  if (e.code != LoudnessNormalizer::NormalizeError::Code::sourceEndedEarly) return std::nullopt;
  return unreadable_media::placeAt(timeline, resolveTimeline, resolver, files, e.sourcePath, e.atSeconds);
}

ErrorInfo message(const std::string& domain, long code, const std::string& text) {
  ErrorInfo info;
  info.domain = domain;
  info.code = code;
  info.description = text;
  return info;
}

ErrorInfo errorInfo(const CompositionBuilder::BuildError& e) {
  return message("tremvalo.CompositionBuilder.BuildError", long(e.code), e.message);
}
// An error without a message gets a general sentence, so the log and the interface never show an
// empty reason.
ErrorInfo errorInfo(const LoudnessNormalizer::NormalizeError& e) {
  return message("tremvalo.LoudnessNormalizer.NormalizeError", long(e.code),
                 e.message.empty() ? "The mix could not be read" : e.message);
}
ErrorInfo errorInfo(const VoiceBakeError& e) { return message("tremvalo.VoiceBakeError", long(e.code), e.description()); }

// Can be called before each export: an existing folder is reused. The permissions are replaced,
// not added to, which leaves access to the owner alone. The error code from creating the folder is
// not examined; the final is_directory check decides, so nullopt means there is no usable
// directory at that path.
std::optional<std::string> exportAudioFolder() {
  const auto base = privateTemporaryFolder();
  if (!base) return std::nullopt;
  const fs::path folder = fs::path(*base) / "TremvaloExportAudio";
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder.string();
}

// Meant for cleanup, where a failure must not hide the real outcome: errors are discarded, a file
// that is already gone is fine, and an empty path is skipped.
void removeQuietly(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) fs::remove(path, ignored);
}

std::string targetText(double target) { return describeDouble(target); }

std::string oneDecimal(double value) {
  return cFixed(value, 1);
}
// The plus flag prints the sign for positive values too, so a gain reads as a change: 2.34 becomes
// "+2.3" and 0 becomes "+0.0".
std::string signedOneDecimal(double value) {
  char buf[64];
  cSnprintf(buf, sizeof buf, "%+.1f", value);
  return buf;
}

// Breadth-first walk that returns the timelines reachable from the root, keyed by id, without the
// root itself. If A holds B twice and B holds A, the result is just B: the second B and the way
// back to A are already in `visited`, which is also what ends a cycle.
std::map<std::string, Timeline> nestedTimelines(const Timeline& timeline,
                                                const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline) {
  std::map<std::string, Timeline> found;
  if (!resolveTimeline) return found;
  std::vector<const Timeline*> queue{&timeline};
  std::set<std::string> visited{timeline.id};
  // The loop goes by index because push_back can reallocate the queue and would invalidate
  // iterators. The queued pointers lead into `found`, whose map nodes do not move when more are
  // inserted; a vector or other relocating container would break this.
  for (size_t i = 0; i < queue.size(); ++i)
    for (const Track& track : queue[i]->tracks)
      for (const Clip& clip : track.clips) {
        const bool nested = clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence;
        // The id is marked before it is resolved, so one that cannot be resolved is asked for only
        // once and then left out.
        if (!nested || !visited.insert(clip.mediaRef).second) continue;
        if (auto child = resolveTimeline(clip.mediaRef))
          queue.push_back(&found.emplace(clip.mediaRef, std::move(*child)).first->second);
      }
  return found;
}

// Resolves the nested timelines now, so later lookups see this state even if the project is edited
// meanwhile, and the original resolver is not needed any more. Copies of the returned function
// share one map, and each hit returns its own copy of the timeline. The root's id is not in the
// map and gives nullopt.
std::function<std::optional<Timeline>(const std::string&)> snapshotResolver(
    const Timeline& timeline, const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline) {
  auto found = std::make_shared<std::map<std::string, Timeline>>(nestedTimelines(timeline, resolveTimeline));
  return [found](const std::string& id) -> std::optional<Timeline> {
    auto it = found->find(id);
    if (it == found->end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace export_support

std::map<std::string, std::string> expectedMediaFiles(const Timeline& timeline,
                                                      const ExportService::ResolveTimeline& resolveTimeline,
                                                      const MediaResolver& resolver) {
  std::map<std::string, std::string> files;
  // Must live as long as `walked`, which holds pointers into it.
  const std::map<std::string, Timeline> nested = export_support::nestedTimelines(timeline, resolveTimeline);
  std::vector<const Timeline*> walked{&timeline};
  for (const auto& [id, t] : nested) walked.push_back(&t);
  for (const Timeline* t : walked)
    for (const Track& track : t->tracks)
      for (const Clip& clip : track.clips) {
        // A sequence clip refers to a timeline, not a file; its contents are covered because that
        // timeline is in `walked` itself.
        if (clip.mediaType == ClipType::sequence || clip.sourceClipType == ClipType::sequence) continue;
        if (files.count(clip.mediaRef)) continue;
        // By the record alone: this runs on the main thread, and a file on a
        // mount that stopped answering would hold it (the library's check
        // has marked such a file missing, and the build leaves it out).
        if (auto url = resolver.namedURL(clip.mediaRef); url && url->isLocalFile())
          files.emplace(clip.mediaRef, filename::localPath(*url));
      }
  return files;
}

// The arguments are taken by value because the coroutine can outlive the call that started it.
// After an await the members may be reached only through `self`.
QCoro::Task<> ExportService::exportTimeline(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                            ResolveTimeline resolveTimeline, ExportFormat format,
                                            ExportResolution resolution, FCPXMLVersion fcpxmlVersion,
                                            FCPXMLTarget fcpxmlTarget, std::set<std::string> missingMediaRefs,
                                            std::string outputPath, bool acquireSlot,
                                            std::optional<double> target, std::optional<std::string> prebuilt,
                                            ExportAnalyticsContext analyticsContext) {
  QPointer<ExportService> self(this);
  setError(std::nullopt);
  setLastReport(std::nullopt);
  setIsExporting(true);
  setProgress(0);
  ExportAnalyticsRun analytics = ExportAnalyticsRun::forTimeline(analyticsContext, format, resolution);
  // The paths below can then use the resolver without testing for null.
  if (!resolver) resolver = std::make_shared<MediaResolver>(nullptr, nullptr);

  // Returns before the slot is touched, so a long render does not hold up an XML export.
  // runInterchange clears isExporting itself.
  if (export_format::isInterchange(format)) {
    co_await runInterchange(std::move(timeline), resolver, std::move(resolveTimeline), format, fcpxmlVersion,
                            fcpxmlTarget, std::move(outputPath), std::move(analytics));
    co_return;
  }
  if (acquireSlot) co_await ExportCoordinator::acquire();
  // The service may have been destroyed while this waited its turn. The slot is already held at
  // this point and has to be given back, or the next export would wait for it forever.
  if (!self) {
    if (acquireSlot) ExportCoordinator::release();
    co_return;
  }
  // Counted before the branches below move the timeline away.
  const std::string tracks = std::to_string(timeline.tracks.size());
  const std::string clips = std::to_string(clipCount(timeline));
  // The HDR path gets neither the loudness target nor the prebuilt master; the audio and video
  // paths receive both.
  if (format == ExportFormat::hevcHDR) {
    captureExportEvent("export started", analytics.basePayload);
    co_await exportHDR(std::move(timeline), resolver, std::move(resolveTimeline), resolution,
                       std::move(missingMediaRefs), std::move(outputPath), std::move(analytics));
  } else if (export_format::isAudio(format)) {
    const std::string ext = export_format::fileExtension(format);
    Log::exportLog().notice("export requested format=" + ext + " (audio)", std::string("Export started"),
                            LogData{{"format", ext}, {"mode", "audio"}, {"tracks", tracks}, {"clips", clips}});
    captureExportEvent("export started", analytics.basePayload);
    co_await exportAudioOnly(std::move(timeline), resolver, std::move(resolveTimeline), format,
                             std::move(missingMediaRefs), std::move(outputPath), target, std::move(prebuilt),
                             std::move(analytics));
  } else {
    co_await runVideo(std::move(timeline), resolver, std::move(resolveTimeline), format, resolution,
                      std::move(missingMediaRefs), std::move(outputPath), target, std::move(prebuilt),
                      std::move(analytics));
  }
  // Depends on the flag in the coroutine's own frame, not on the service, so the slot is returned
  // even when the service is gone. It is released before isExporting drops, so a listener reacting
  // to that signal finds it already given back.
  if (acquireSlot) ExportCoordinator::release();
  if (self) self->setIsExporting(false);
}

// Once started, the package is written to the end even if the service goes away: the worker owns
// its inputs, and only progress and error need `self`. The report is returned on success, nullopt
// on failure with the reason in error().
QCoro::Task<std::optional<TremvaloProjectExporter::Report>> ExportService::exportTremvaloProject(
    ProjectFile projectFile, MediaManifest manifest, GenerationLog generationLog,
    std::optional<std::string> sourceProjectPath, std::string outputPath, bool acquireSlot,
    ExportAnalyticsContext analyticsContext, std::set<std::string> withheldMediaRefs) {
  QPointer<ExportService> self(this);
  setIsExporting(true);
  setProgress(0);
  setError(std::nullopt);
  setLastReport(std::nullopt);
  ExportAnalyticsRun analytics = ExportAnalyticsRun::forPackage(analyticsContext);
  if (acquireSlot) co_await ExportCoordinator::acquire();
  captureExportEvent("export started", analytics.basePayload);
  int64_t clips = 0;
  // The clip, timeline and media counts have to be taken here, because the worker's capture moves
  // the project, manifest and log out of this frame.
  for (const Timeline& t : projectFile.timelines) clips += clipCount(t);
  Log::exportLog().notice("tremvalo export start url=" + fs::path(outputPath).filename().string(),
                          std::string("Tremvalo project export started"),
                          LogData{{"timelines", std::to_string(projectFile.timelines.size())},
                                  {"clips", std::to_string(clips)},
                                  {"media", std::to_string(manifest.entries.size())},
                                  {"generationLogEntries", std::to_string(generationLog.entries.size())}});
  auto work = async::runDetached([projectFile = std::move(projectFile), manifest = std::move(manifest),
                                  generationLog = std::move(generationLog), sourceProjectPath, outputPath, self,
                                  withheld = std::move(withheldMediaRefs)] {
    return TremvaloProjectExporter::exportPackage(
        projectFile, manifest, generationLog, sourceProjectPath, outputPath,
        [self](double fraction) {
          // The exporter calls this from the worker, while setProgress emits signals and belongs
          // to the service's thread, so the value is posted there. `self` is tested again inside
          // the posted call, since the service may be gone by the time it runs.
          async::post(self.data(), [self, fraction] {
            if (self) self->setProgress(fraction);
          });
        },
        withheld);
  });
  auto result = co_await work;
  std::optional<TremvaloProjectExporter::Report> report;
  if (result) {
    if (self) self->setProgress(1);
    const std::string collected = std::to_string(result->collected.size());
    const std::string missing = std::to_string(result->missing.size());
    const std::string outside = std::to_string(result->outside.size());
    Log::exportLog().notice(
        "tremvalo export ok collected=" + collected + " missing=" + missing + " outside=" + outside,
        std::string("Tremvalo project export finished"),
        LogData{{"collected", collected}, {"missing", missing}, {"outsideNotAccepted", outside}});
    captureExportEvent("export finished", analytics.timedPayload());
    // Moved out last: the counts and the log line above still read from the result.
    report = std::move(*result);
  } else {
    const std::string detail = Log::detail(result.error().errorInfo());
    if (self) self->setError(detail);
    Log::exportLog().error("tremvalo export failed: " + detail, std::string("Tremvalo project export failed"),
                           LogData{{"error", detail}});
    // A failed run carries its duration as well, so the finished and failed events have the same
    // keys.
    captureExportEvent("export failed", analytics.timedPayload());
  }
  if (acquireSlot) ExportCoordinator::release();
  if (self) self->setIsExporting(false);
  co_return report;
}

}  // namespace tremvalo

namespace tremvalo {

// Writes the document and reports the outcome, with no slot involved. Progress goes from 0
// straight to 1, as nothing is reported while the document is being written.
QCoro::Task<> ExportService::runInterchange(Timeline timeline, std::shared_ptr<MediaResolver> resolver,
                                            ResolveTimeline resolveTimeline, ExportFormat format,
                                            FCPXMLVersion version, FCPXMLTarget target, std::string outputPath,
                                            ExportAnalyticsRun analytics) {
  QPointer<ExportService> self(this);
  const std::string mode = modeOf(format);
  captureExportEvent("export started", analytics.basePayload);
  Log::exportLog().notice("export requested format=" + mode, std::string("Export started"),
                          LogData{{"format", mode},
                                  {"tracks", std::to_string(timeline.tracks.size())},
                                  {"clips", std::to_string(clipCount(timeline))}});
  Expected<void, ErrorInfo> written =
      co_await interchange::writeDocument(std::move(timeline), resolver, std::move(resolveTimeline), format, version,
                                          target, outputPath);
  // Nothing below suspends, so after this one check the members are used directly.
  if (!self) co_return;
  if (written) {
    setProgress(1);
    Log::exportLog().notice("export ok format=" + mode, std::string("Export finished"), LogData{{"format", mode}});
    captureExportEvent("export finished", analytics.timedPayload());
  } else {
    const std::string detail = Log::detail(written.error());
    setError(detail);
    Log::exportLog().error("export failed format=" + mode + ": " + detail, std::string("Export failed"),
                           LogData{{"format", mode}, {"error", detail}});
    captureExportEvent("export failed", analytics.timedPayload());
  }
  // Comes last, so a listener that waits for the export to end already finds the final progress or
  // error in place.
  setIsExporting(false);
}

}  // namespace tremvalo
