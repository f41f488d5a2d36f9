/*
 * Checks an agent's export request, settles where the output may go, has the destination confirmed
 * and then starts the export. A single export goes from argument decoding through mode, format and
 * timeline to a destination, and picks a free name only after the confirmation. Video and audio
 * become entries in the shared ExportQueue and are answered at once, while xml, fcpxml and
 * tremvalo are awaited to their end. The bulk export turns names into timeline ids and hands them
 * to the same queue. Both judge folders by the same path rules, and the last functions read the
 * queue back as text.
 */
#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <map>
#include <system_error>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/ExportConsent.h"
#include "services/agent/tools/ExportTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/batch/ExportQueue.h"
#include "services/export/ExportService.h"
#include "services/export/UnreadableMedia.h"
#include "session/document/PackageLock.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::export_tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRenderNote =
    "Rendering in the background export queue — progress lives in the «Черга» tab of the media panel. A system "
    "notification will report completion or failure, and batch_status tells how it ended. For several timelines at "
    "once prefer export_all_timelines.";

// Being [[noreturn]] lets functions such as videoCodec end on a refusal without a return value.
[[noreturn]] void refuse(const std::string& message) { throw ToolError{"export_project: " + message}; }

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Goes through QString so that Cyrillic letters are lowered as well; normalizedExtension compares
// against lower-case Cyrillic and would miss them otherwise.
std::string lowerText(const std::string& text) { return s(q(text).toLower()); }

// Only a lone "~" and a leading "~/" are expanded: "~/Videos" keeps its slash and becomes the home
// path plus "/Videos". A form such as "~name/x" comes back unchanged.
std::string expandTilde(const std::string& text) {
  if (text == "~") return s(QDir::homePath());
  if (text.rfind("~/", 0) == 0) return s(QDir::homePath()) + text.substr(1);
  return text;
}

std::string trimmed(const std::string& text) { return s(q(text).trimmed()); }

// The extension after the last full stop of the last component.
std::string extensionOf(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  // The dot is not part of the result: "film.mp4" gives "mp4", while "film" and "film." both give
  // an empty string. A name that starts with its only dot, such as ".mp4", counts as all
  // extension.
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}


// Empty while the project has no URL, that is, before it has a place on disk. Callers then fall
// back to the downloads folder and a fixed file name.
std::optional<fs::path> packageOf(const EditorViewModel& editor) {
  if (!editor.projectURL()) return std::nullopt;
  return fs::path(filename::localPath(*editor.projectURL()));
}

// Sorted keys keep the text the same for the same content. A failed write becomes a tool error, so
// a caller does not receive an empty report.
std::string encodeResult(const Json& object) {
  json::WriteOptions options;
  options.sortedKeys = true;
  auto bytes = json::write(object, options);
  if (!bytes) refuse("failed to encode export report");
  return *bytes;
}

// Expects text that has been through normalizedName, since the keys are lower case without spaces,
// hyphens or underscores: "FCP-XML" arrives as "fcpxml" and matches.
std::optional<Mode> modeFromName(const std::string& normalized) {
  static const std::map<std::string, Mode> modes{{"video", Mode::video},
                                                 {"audio", Mode::audio},
                                                 {"xml", Mode::xml},
                                                 {"fcpxml", Mode::fcpxml},
                                                 {"tremvalo", Mode::tremvalo}};
  auto it = modes.find(normalized);
  return it == modes.end() ? std::nullopt : std::optional(it->second);
}

std::string modeName(Mode m) {
  switch (m) {
    case Mode::video: return "video";
    case Mode::audio: return "audio";
    case Mode::xml: return "xml";
    case Mode::fcpxml: return "fcpxml";
    case Mode::tremvalo: return "tremvalo";
  }
  return "video";
}

const ArgType& exportProjectArgs() {
  static const ArgType type{"ExportProjectArgs",
                            {{"mode", ArgKind::string},
                             {"codec", ArgKind::string},
                             {"resolution", ArgKind::string},
                             {"outputPath", ArgKind::string},
                             {"overwrite", ArgKind::boolean},
                             {"fcpxmlTarget", ArgKind::string},
                             {"timelineId", ArgKind::string}}};
  return type;
}

// A value that is absent, null or of another type is treated alike, as not given.
std::optional<std::string> stringArg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

double seconds(const Timeline& t) {
  // The floor of 1 keeps a timeline with fps 0 from dividing by zero. 90 frames at 30 fps give 3.0
  // seconds.
  return static_cast<double>(t.totalFrames()) / static_cast<double>(std::max<int64_t>(1, t.fps));
}

// Placed nested timelines (not their linked sound) whose timeline is gone
// or empty.
std::vector<std::string> nestExportWarnings(const EditorViewModel& editor, const Timeline& timeline) {
  int64_t count = 0;
  for (const Track& track : timeline.tracks)
    for (const Clip& clip : track.clips) {
      if (clip.sourceClipType != ClipType::sequence || clip.mediaType == ClipType::audio) continue;
      auto nested = editor.timeline(clip.mediaRef);
      // Counts placed clips, not timelines: two clips that point at the same empty timeline add
      // two.
      if (!nested || nested->totalFrames() == 0) ++count;
    }
  if (count < 1) return {};
  return {std::to_string(count) + " nested timeline clip(s) were skipped — their timelines are empty or missing."};
}

// Puts one entry in the queue and answers without waiting for the render, so the report describes
// what was asked for and not a finished file. The exportId in it is what renderOutcome later uses
// to find the entry.
ToolResult exportRender(EditorViewModel& editor, const Timeline& timeline, ExportFormat format,
                        ExportResolution resolution, const fs::path& output, Mode mode, bool outsideClient) {
  ExportQueue& queue = ExportQueue::shared();
  // Must be read before the entry is appended and the queue is run; afterwards the queue may be
  // busy with this very entry, and a fresh start would be reported as "queued".
  const bool waits = ExportCoordinator::exportActive() || queue.isRunning();
  ExportQueue::Entry entry;
  entry.id = uuid::make();
  // Copied out because the entry is moved into the queue before the report is built.
  const std::string exportId = entry.id;
  entry.timelineId = timeline.id;
  // Looks the timeline up again for its present name and falls back to the file name when the
  // editor no longer has it.
  auto live = editor.timeline(timeline.id);
  entry.name = live ? live->name : output.filename().string();
  entry.outputURL = output.string();
  entry.format = format;
  entry.resolution = resolution;
  entry.notifyPerItem = true;
  entry.startedBy = outsideClient ? ExportQueue::Entry::StartedBy::mcpClient : ExportQueue::Entry::StartedBy::agent;
  queue.append(std::move(entry));
  queue.runIfNeeded(editor);
  Json result{{"status", waits ? "queued" : "started"},
              {"mode", modeName(mode)},
              {"path", output.string()},
              {"codec", export_format::displayName(format)},
              {"timeline", timeline.name},
              {"durationFrames", timeline.totalFrames()},
              {"durationSeconds", seconds(timeline)},
              {"fps", timeline.fps},
              {"note", kRenderNote},
              {"exportId", exportId}};
  if (mode == Mode::video) result["resolution"] = export_resolution::rawValue(resolution);
  // Clips whose media the editor knows to be offline are left out of the
  // render: said now, as the file will not show where.
  if (editor.mediaResolver()) {
    Json warnings = Json::array();
    for (const auto& place : unreadable_media::placesOf(timeline,
                                                        ExportService::copyingResolver(editor.timelineResolver()),
                                                        *editor.mediaResolver(), editor.missingMediaRefs()))
      warnings.push_back("Clip «" + place.name + "» at " + unreadable_media::clockText(place.seconds) +
                         ": its media is offline and is left out of the render.");
    if (!warnings.empty()) result["warnings"] = std::move(warnings);
  }
  return ToolResult::text(encodeResult(result));
}

// Everything is taken by value because the coroutine suspends: copies live in its frame, whereas
// references to a caller's locals could dangle by the time it resumes.
QCoro::Task<ToolResult> exportInterchange(QPointer<EditorViewModel> editor, Timeline timeline, Mode mode,
                                          FCPXMLTarget target, fs::path output) {
  ExportService service;
  // Stays empty when loudness normalization is off, so the export is given no target level.
  std::optional<double> lufs;
  if (editor->loudnessNormalizationEnabled()) lufs = editor->outputLoudnessTargetLUFS();
  const auto resolveTimeline = ExportService::copyingResolver(editor->timelineResolver());
  ExportAnalyticsContext context{"agent", editor->projectId()};
  const ExportFormat format = mode == Mode::xml ? ExportFormat::xml : ExportFormat::fcpxml;
  auto exporting = service.exportTimeline(timeline, editor->mediaResolver(), resolveTimeline, format,
                                          ExportResolution::matchTimeline, FCPXMLVersion::v1_10, target, {},
                                          output.string(), true, lufs, std::nullopt, std::move(context));
  co_await std::move(exporting);
  std::error_code ec;
  // Success needs both no reported error and a file on disk. The service's own message is
  // preferred, with a general one per mode when it has none.
  if (service.error() || !fs::exists(output, ec))
    refuse(service.error() ? *service.error() : (mode == Mode::xml ? "XML export failed" : "FCPXML export failed"));
  // The editor may have been destroyed during the wait, and the QPointer is then null;
  // nestExportWarnings below would dereference it. By this point the file has been written, even
  // though the call reports an error.
  if (!editor) refuse("project was closed");
  Json warnings = Json::array();
  for (std::string& w : nestExportWarnings(*editor, timeline)) warnings.push_back(std::move(w));
  co_return ToolResult::text(encodeResult(Json{{"status", "exported"},
                                               {"mode", modeName(mode)},
                                               {"path", output.string()},
                                               {"timeline", timeline.name},
                                               {"width", timeline.width},
                                               {"height", timeline.height},
                                               {"durationFrames", timeline.totalFrames()},
                                               {"durationSeconds", seconds(timeline)},
                                               {"fps", timeline.fps},
                                               {"warnings", std::move(warnings)}}));
}

// Holds the export slot for the package writer and gives it back on
// every way out.
struct SlotHold {
  // The slot is set and cleared with a plain bool and no earlier value is restored, so two holds
  // must not overlap: the first to end would free the slot under the other. exportTremvalo tests
  // the slot before it creates one.
  SlotHold() { ExportCoordinator::setExportActive(true); }
  ~SlotHold() { ExportCoordinator::setExportActive(false); }
};

QCoro::Task<ToolResult> exportTremvalo(QPointer<EditorViewModel> editor, fs::path output) {
  // Nothing suspends between this test and the hold, so no other coroutine on the same thread can
  // slip in between them. The hold then lives in the coroutine frame and lasts through the wait.
  if (ExportCoordinator::exportActive()) refuse("Another export is already in progress.");
  SlotHold hold;
  ExportService service;
  std::optional<std::string> source;
  if (auto package = packageOf(*editor)) source = package->string();
  ExportAnalyticsContext context{"agent", editor->projectId()};
  auto exporting = service.exportTremvaloProject(editor->projectFileSnapshot(), editor->mediaManifest(),
                                                 editor->generationLog(), source, output.string(), false,
                                                 std::move(context), editor->outsideMediaRefs());
  // All that is needed from the editor was passed in above, and it is not touched after this wait.
  // Code added below that uses the editor has to test the pointer first.
  const auto report = co_await std::move(exporting);
  if (!report) refuse(service.error() ? *service.error() : "Tremvalo project export failed");
  Json missing = Json::array();
  for (const auto& m : report->missing) missing.push_back(Json{{"id", m.id}, {"name", m.name}});
  Json outside = Json::array();
  for (const auto& m : report->outside) outside.push_back(Json{{"id", m.id}, {"name", m.name}});
  Json warnings = Json::array();
  const size_t n = report->missing.size();
  if (n >= 1)
    warnings.push_back("Exported, but " + std::to_string(n) + " media file" + (n == 1 ? "" : "s") +
                       " were missing and could not be included.");
  if (const size_t o = report->outside.size(); o >= 1)
    warnings.push_back("Left out " + std::to_string(o) + " media file" + (o == 1 ? "" : "s") +
                       " outside the project package that the user has not accepted (listed in outsideMedia); "
                       "only the user can accept them, in the media library.");
  Json collected = Json::array();
  for (const std::string& c : report->collected) collected.push_back(c);
  // The pairs are evaluated from left to right, so the status reads `warnings` before the last
  // pair moves it away. Missing or left-out media does not fail the export: the status becomes
  // "exportedWithWarnings".
  Json result{{"status", warnings.empty() ? "exported" : "exportedWithWarnings"},
              {"mode", "tremvalo"},
              {"path", output.string()},
              {"collectedMediaRefs", std::move(collected)},
              {"copiedInternalMediaCount", report->copiedInternal},
              {"missingMedia", std::move(missing)},
              {"totalBytes", report->totalBytes},
              {"warnings", std::move(warnings)}};
  // This key appears only when something was left out, whereas missingMedia is present even when
  // it is empty.
  if (!outside.empty()) result["outsideMedia"] = std::move(outside);
  co_return ToolResult::text(encodeResult(std::move(result)));
}

// Sends the checked request to the exporter for its mode. For video and audio `format` is
// dereferenced without a test, so the caller must have set it; exportProject does so for exactly
// these two modes and leaves it empty for the rest.
QCoro::Task<ToolResult> exportTo(QPointer<EditorViewModel> editor, Json args, Timeline timeline, Mode mode,
                                 std::optional<ExportFormat> format, ExportResolution resolution, fs::path output,
                                 bool outsideClient) {
  switch (mode) {
    case Mode::fcpxml: {
      FCPXMLTarget target = FCPXMLTarget::resolve;
      if (args.contains("fcpxmlTarget")) {
        // The default applies only when the key is absent. A key whose value stringArg cannot read
        // gives an empty optional, which equals neither name and is refused.
        const auto t = stringArg(args, "fcpxmlTarget");
        if (t == "fcp")
          target = FCPXMLTarget::fcp;
        else if (t != "resolve")
          refuse("fcpxmlTarget must be 'resolve' or 'fcp'");
      }
      auto exporting = exportInterchange(editor, timeline, mode, target, output);
      co_return co_await std::move(exporting);
    }
    case Mode::xml: {
      auto exporting = exportInterchange(editor, timeline, mode, FCPXMLTarget::resolve, output);
      co_return co_await std::move(exporting);
    }
    case Mode::tremvalo: {
      auto exporting = exportTremvalo(editor, output);
      co_return co_await std::move(exporting);
    }
    case Mode::video:
    case Mode::audio:
      // Only the rendering modes insist on at least one frame; an interchange or project export of
      // an empty timeline goes through.
      if (timeline.totalFrames() < 1) refuse("timeline is empty");
      co_return exportRender(*editor, timeline, *format, resolution, output, mode, outsideClient);
  }
  co_return ToolResult::error("export_project: unknown mode");
}

// Says where the export went instead of the name that was taken.
void noteRenamed(ToolResult& result, const std::string& asked, const fs::path& output) {
  if (result.isError || result.content.empty()) return;
  // Parsing without exceptions gives a discarded value for text that is not JSON. The object test
  // below then leaves the answer as it was instead of failing an export that has already
  // succeeded.
  Json report = Json::parse(result.content.front().text, nullptr, false);
  if (!report.is_object()) return;
  report["notice"] = "«" + asked + "» already exists and was left as it is; exported to «" + output.string() +
                     "» instead.";
  result.content.front().text = encodeResult(report);
}

bool isLink(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself and not at its target, so a dangling link counts too.
  // A path that does not exist gives false.
  return fs::is_symlink(fs::symlink_status(path, ec));
}

std::string hiddenFolderRefusal(const std::string& folder) {
  return "«" + folder +
         "» — прихована тека в домашній теці (налаштування й ключі програм), експорт туди не пише. Обери видиму "
         "теку, наприклад ~/Videos, або не передавай шлях: файл ляже поруч із проєктом.";
}

}  // namespace

// Lets loosely typed names match one spelling: "Match Timeline" becomes "matchtimeline" and
// "Ogg_Vorbis" becomes "oggvorbis". Full stops stay, which is why the codec functions list both
// "h.264" and "h264".
std::string normalizedName(const std::string& text) {
  QString n = q(text).trimmed().toLower();
  QString out;
  for (QChar c : n)
    if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('_')) out += c;
  return s(out);
}

// No name means H.264, but an unknown name throws. exportAllTimelines relies on that throw to go
// on and try the name as an audio codec.
ExportFormat videoCodec(const std::optional<std::string>& name) {
  if (!name) return ExportFormat::h264;
  const std::string n = normalizedName(*name);
  if (n == "h.264" || n == "h264") return ExportFormat::h264;
  if (n == "h.265" || n == "h265" || n == "hevc") return ExportFormat::h265;
  if (n == "prores") return ExportFormat::prores;
  refuse("codec must be H.264, H.265, or ProRes");
}

// The same contract as videoCodec, with MP3 as the default. Container and codec names are both
// accepted, so "AAC" selects m4a and "Vorbis" selects ogg.
ExportFormat audioCodec(const std::optional<std::string>& name) {
  if (!name) return ExportFormat::mp3;
  const std::string n = normalizedName(*name);
  if (n == "mp3") return ExportFormat::mp3;
  if (n == "m4a" || n == "aac") return ExportFormat::m4a;
  if (n == "wav" || n == "wave") return ExportFormat::wav;
  if (n == "ogg" || n == "oggvorbis" || n == "vorbis") return ExportFormat::ogg;
  refuse("audio codec must be MP3, M4A, WAV, or OGG");
}

// With no name it gives matchTimeline, so exportAllTimelines can call it for audio as well, where
// it has already refused a given resolution. "2K" selects the 1440p preset.
ExportResolution exportPreset(const std::optional<std::string>& name) {
  if (!name) return ExportResolution::matchTimeline;
  const std::string n = normalizedName(*name);
  if (n == "720p") return ExportResolution::r720p;
  if (n == "1080p") return ExportResolution::r1080p;
  if (n == "2k") return ExportResolution::r1440p;
  if (n == "4k") return ExportResolution::r4k;
  if (n == "matchtimeline") return ExportResolution::matchTimeline;
  refuse("resolution must be 720p, 1080p, 2K, 4K, or Match Timeline");
}

// The result has no leading dot. An empty format is fine in every mode: audio falls back to MP3,
// and for video an empty optional is unequal to prores and gives "mp4".
std::string fileExtension(Mode mode, std::optional<ExportFormat> format) {
  switch (mode) {
    case Mode::xml: return "xml";
    case Mode::fcpxml: return "fcpxml";
    case Mode::tremvalo: return "tremvalo";
    case Mode::audio: return export_format::fileExtension(format.value_or(ExportFormat::mp3));
    case Mode::video: return format == ExportFormat::prores ? "mov" : "mp4";
  }
  return "mp4";
}

std::string label(Mode mode, std::optional<ExportFormat> format) {
  switch (mode) {
    case Mode::xml: return "XML";
    case Mode::fcpxml: return "FCPXML";
    case Mode::tremvalo: return "Tremvalo Project";
    case Mode::audio: return export_format::displayName(format.value_or(ExportFormat::mp3));
    case Mode::video: return export_format::displayName(format.value_or(ExportFormat::h264));
  }
  return {};
}

// Gives the «Експорт» folder beside the package and creates nothing. A trailing slash leaves the
// file name empty and takes one more step up: "/a/Film.tremvalo/" and "/a/Film.tremvalo" both lead
// to "/a/Експорт".
std::optional<fs::path> packageExportFolder(const EditorViewModel& editor) {
  auto package = packageOf(editor);
  if (!package) return std::nullopt;
  if (package->filename().empty()) return package->lexically_normal().parent_path().parent_path() / "Експорт";
  return package->lexically_normal().parent_path() / "Експорт";
}

// The default folder is held to every check a given one is: a package
// shared with its folder may carry a link named «Експорт» that points
// anywhere, and the link is never followed.
fs::path defaultExportBase(const EditorViewModel& editor, const std::string& tool) {
  // Puts the name of the calling tool in front of the message, as both the single and the bulk
  // export come through here.
  const auto refuseAs = [&tool](const std::string& message) { throw ToolError{tool + ": " + message}; };
  fs::path base;
  // A saved project exports beside its package; an unsaved one goes to the first standard
  // downloads folder.
  if (auto folder = packageExportFolder(editor)) {
    base = *folder;
    if (isLink(base))
      refuseAs("«" + base.string() +
               "» — посилання, а не тека, і експорт за ним не йде. Нічого не записано. Передай outputPath у звичну "
               "теку або прибери посилання.");
  } else {
    const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) refuse("no destination — save the project or pass outputPath");
    base = fs::path(s(downloads.first()));
  }
  if (isSystemDestination(base)) refuseAs("«" + base.string() + "» — системний шлях. Передай outputPath у звичну теку.");
  if (isHiddenHomeDestination(base)) refuseAs(hiddenFolderRefusal(base.string()));
  std::error_code ec;
  // An existing folder is no error here and leaves `ec` clear, so repeated exports pass.
  fs::create_directories(base, ec);
  if (ec) throw ToolError{ec.message() + ": " + base.string()};
  return base;
}

std::string defaultFilename(Mode mode, std::optional<ExportFormat> format, const EditorViewModel& editor) {
  std::string stem = "Untitled Project";
  if (auto package = packageOf(editor)) {
    // A trailing slash would leave an empty file name and so an empty stem, hence the step up.
    // "/a/Film.tremvalo" in H.264 video mode gives "Film.mp4".
    fs::path p = package->lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    stem = p.stem().string();
  }
  return stem + "." + fileExtension(mode, format);
}

// Returns the path itself when it is free, otherwise the first free numbered name, counting from
// 2: "film.mp4", "film 2.mp4", "film 3.mp4". The strings in `reserved` must be lexically normal
// paths, since that is the form they are compared in. Nothing is created, so the name is not held
// for the caller.
fs::path uniqueExportURL(const fs::path& path, const std::set<std::string>& reserved) {
  // A link, dangling or not, is taken: writing would follow it.
  const auto taken = [&reserved](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) || reserved.count(p.lexically_normal().string()) > 0;
  };
  if (!taken(path)) return path;
  const std::string ext = extensionOf(path);
  std::string stem = path.filename().string();
  // Cuts the extension and its dot: "film.mp4" has 8 characters, and 8 - 3 - 1 leaves the 4 of
  // "film".
  if (!ext.empty()) stem = stem.substr(0, stem.size() - ext.size() - 1);
  for (int64_t n = 2;; ++n) {
    const fs::path candidate = path.parent_path() / (stem + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext));
    if (!taken(candidate)) return candidate;
  }
}

// Collects the destinations of exports that may not have a file on disk yet, which uniqueExportURL
// could not see by looking at the folder. Finished, failed and cancelled entries are left out, so
// their names are free again unless a file is there.
std::set<std::string> pendingQueueDestinations() {
  std::set<std::string> out;
  for (const ExportQueue::Entry& e : ExportQueue::shared().entries()) {
    if (e.status != ExportQueue::Entry::Status::queued && e.status != ExportQueue::Entry::Status::running) continue;
    if (e.outputURL) out.insert(fs::path(*e.outputURL).lexically_normal().string());
    if (!e.outputPath.empty()) out.insert(fs::path(e.outputPath).lexically_normal().string());
  }
  return out;
}

// Undoes an extension typed in Cyrillic letters; the input must already be lower case. Whole words
// are tried first because letter by letter would miss them: "вав" would turn into "vav" and not
// "wav". Other text is mapped by letter, so "мкв" becomes "mkv", and letters outside the table
// stay as they are.
std::string normalizedExtension(const std::string& lowerExtension) {
  static const std::map<std::string, std::string> lookalikes{
      {"мр4", "mp4"}, {"мп4", "mp4"}, {"ьз4", "mp4"}, {"мов", "mov"}, {"м4а", "m4a"},
      {"хмл", "xml"}, {"мр3", "mp3"}, {"мп3", "mp3"}, {"огг", "ogg"}, {"вав", "wav"}};
  if (auto it = lookalikes.find(lowerExtension); it != lookalikes.end()) return it->second;
  static const std::map<char16_t, char> letters{{u'а', 'a'}, {u'е', 'e'}, {u'і', 'i'}, {u'о', 'o'},
                                                {u'р', 'p'}, {u'с', 'c'}, {u'у', 'y'}, {u'х', 'x'},
                                                {u'к', 'k'}, {u'м', 'm'}, {u'т', 't'}, {u'в', 'v'}};
  QString out;
  for (QChar c : q(lowerExtension)) {
    auto it = letters.find(c.unicode());
    out += it == letters.end() ? c : QChar::fromLatin1(it->second);
  }
  return s(out);
}

namespace {

// Drops the root and the empty part that a trailing slash leaves, so "/var/tmp/" gives {"var",
// "tmp"} and index 0 is the top-level folder.
std::vector<std::string> componentsOf(const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p.lexically_normal())
    if (!part.empty() && part != "/") parts.push_back(part.string());
  return parts;
}

std::vector<fs::path> homeFolders() {
  const fs::path home = QDir::homePath().toStdString();
  // A home that is empty or "/" counts as no home. Otherwise every absolute path would lie under
  // home, and isSystemPlace would let the system trees through.
  if (home.empty() || componentsOf(home).empty()) return {};
  return spellingsOf(home);
}

bool underHome(const fs::path& p) {
  for (const fs::path& home : homeFolders())
    if (files::isWithin(p, home)) return true;
  return false;
}

// Judges one spelling of a path, purely by its text apart from looking up the home folder.
// isSystemDestination calls it for each spelling, so links are dealt with there.
bool isSystemPlace(const fs::path& p) {
  const std::vector<std::string> parts = componentsOf(p);
  if (parts.empty()) return true;
  // A folder directly under the root is refused whatever its name, "/home" and "/data" included;
  // "/tmp" is the one exception.
  if (parts.size() == 1) return parts[0] != "tmp";
  // Has to come before the list of trees, because a home can lie inside one: with the home at
  // /root, "/root/Videos" is accepted here although "root" is listed.
  if (underHome(p)) return false;
  // The system's own trees, where a new file may be run or read as
  // configuration; /var/tmp and removable drives under /run/media are not.
  static const std::set<std::string> trees{"bin", "boot", "dev",  "etc", "lib", "lib32", "lib64", "libx32", "opt",
                                           "proc", "root", "run", "sbin", "srv", "sys",  "usr",   "var"};
  if (!trees.count(parts[0])) return false;
  // Index 1 exists, since paths with fewer than two parts have returned above. "/var/tmp/x" is
  // allowed while "/var/log" is not.
  if (parts[0] == "var" && parts[1] == "tmp") return false;
  if (parts[0] == "run" && parts[1] == "media") return false;
  return true;
}

bool isHiddenHomePlace(const fs::path& p) {
  for (const fs::path& home : homeFolders()) {
    if (!files::isWithin(p, home)) continue;
    // Only the part below home is examined, so a dot folder in the path of home itself does not
    // count. "~/.config/app" yields {".config", "app"} and is hidden. Home itself yields ".",
    // which the length test below skips.
    const std::vector<std::string> inside = componentsOf(p.lexically_normal().lexically_relative(home));
    for (const std::string& part : inside)
      if (part.size() > 1 && part[0] == '.' && part != "..") return true;
  }
  return false;
}

}  // namespace

// Gives the path as written and, when it differs, the path with links resolved, so that a rule can
// be tested on both. weakly_canonical also accepts a path whose last parts do not exist yet. If
// resolving fails, only the written form is returned, so the list has at least one element.
std::vector<fs::path> spellingsOf(const fs::path& path) {
  std::vector<fs::path> out{path.lexically_normal()};
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (!ec && real != out.front()) out.push_back(real);
  return out;
}

// One bad spelling is enough. A link "~/out" that leads to "/etc/app" passes as written, being
// under home, but its resolved form is refused.
bool isSystemDestination(const fs::path& folder) {
  for (const fs::path& p : spellingsOf(folder))
    if (isSystemPlace(p)) return true;
  return false;
}

// Tests both spellings too, so a visible link that leads into a dot folder of the home is caught.
bool isHiddenHomeDestination(const fs::path& folder) {
  for (const fs::path& p : spellingsOf(folder))
    if (isHiddenHomePlace(p)) return true;
  return false;
}

// Turns the caller's text into a normalized absolute path with the right extension, or throws. The
// path may already exist: finding a free name is left to uniqueExportURL. A bare file name goes
// through defaultExportBase, which creates the default folder if needed.
fs::path directExportURL(const std::string& text, Mode mode, std::optional<ExportFormat> format,
                         const EditorViewModel& editor) {
  std::string path = expandTilde(trimmed(text));
  // Three cases: an absolute path is taken as it is, a bare name goes into the default folder, and
  // a relative path with a slash, such as "out/film.mp4", is refused because there is no clear
  // folder to start from. "~name/film.mp4" falls in the last case too.
  if (path.empty() || path[0] != '/') {
    if (path.empty() || path.find('/') != std::string::npos)
      refuse("outputPath must be an absolute path or a bare filename (saved next to the project)");
    path = (defaultExportBase(editor) / path).string();
  }
  // Kept apart from `url` for the directory test below. For "/home/u/Videos" the extension step
  // makes "/home/u/Videos.mp4", which is no directory, and the missing file name would go
  // unnoticed.
  const fs::path asGiven(path);
  fs::path url = asGiven;
  const std::string expected = fileExtension(mode, format);
  const std::string given = lowerText(extensionOf(url));
  if (given.empty()) {
    url = fs::path(url.string() + "." + expected);
  } else if (given != expected) {
    // A look-alike extension is accepted and rewritten, so "film.мр4" in Cyrillic becomes
    // "film.mp4". A real mismatch, such as "film.mov" for H.264, is refused. Text after any last
    // dot counts as the extension, so "cut v1.2" is refused as well.
    if (normalizedExtension(given) != expected) refuse(label(mode, format) + " exports must use ." + expected);
    const std::string name = url.filename().string();
    url = url.parent_path() / (name.substr(0, name.rfind('.')) + "." + expected);
  }
  std::error_code ec;
  // A project package is itself a directory, so an existing one may be named in tremvalo mode.
  if (fs::is_directory(asGiven, ec) && !(mode == Mode::tremvalo && given == "tremvalo"))
    refuse("outputPath must include a filename");
  // Normalized before the parent is taken, so ".." steps are folded first:
  // "/home/u/../../etc/app/f.mp4" is judged as "/etc/app".
  const fs::path parent = url.lexically_normal().parent_path();
  if (isSystemDestination(parent))
    refuse("«" + parent.string() +
           "» — системний шлях. «Коренева папка / папка проєкту» = тека поруч із файлом проєкту: просто передай голе "
           "ім'я файлу або взагалі омини outputPath.");
  if (isHiddenHomeDestination(parent)) refuse(hiddenFolderRefusal(parent.string()));
  // Unlike the default folder, a folder named by the caller is not created here.
  if (!fs::is_directory(parent, ec)) refuse("output directory does not exist");
  // Writing over or into the open package would destroy the project.
  if (auto package = packageOf(editor); package && files::isWithin(url, *package))
    refuse("outputPath lies inside the open project package — choose a place outside it");
  return url.lexically_normal();
}

// Tries an exact id, then a whole name, then part of a name, ignoring case in names; within a pass
// the first timeline wins. The passes are separate so that an exact name beats an earlier partial
// one: with "Intro long" before "Intro", the text "intro" picks "Intro".
std::string resolveTimelineId(const EditorViewModel& editor, const std::string& ref) {
  if (editor.timeline(ref)) return ref;
  const QString wanted = q(ref);
  for (const Timeline& t : editor.timelines())
    if (q(t.name).compare(wanted, Qt::CaseInsensitive) == 0) return t.id;
  for (const Timeline& t : editor.timelines())
    if (q(t.name).contains(wanted, Qt::CaseInsensitive)) return t.id;
  throw ToolError{"Таймлайн «" + ref + "» не знайдено. get_timeline покаже список таймлайнів проєкту."};
}

// Runs one export from raw arguments to the report. The order matters: arguments and path are
// checked first, then the destination is confirmed, and only then is the output name chosen, as
// the disk and the queue can change while the confirmation is pending.
QCoro::Task<ToolResult> exportProject(QPointer<EditorViewModel> editor, Json args, bool outsideClient) {
  if (!editor) throw ToolError{"Editor not available"};
  decodeToolArgs(args, exportProjectArgs(), "export_project");
  Mode mode = Mode::video;
  if (auto m = stringArg(args, "mode")) {
    auto parsed = modeFromName(normalizedName(*m));
    if (!parsed) refuse("mode must be video, audio, xml, fcpxml, or tremvalo");
    mode = *parsed;
  }
  const auto codec = stringArg(args, "codec");
  const auto resolutionName = stringArg(args, "resolution");
  std::optional<ExportFormat> format;
  ExportResolution resolution = ExportResolution::matchTimeline;
  // An option that does not fit the mode is refused instead of ignored, so the caller learns that
  // it would have had no effect.
  if (mode == Mode::video) {
    format = videoCodec(codec);
    resolution = exportPreset(resolutionName);
  } else if (mode == Mode::audio) {
    if (resolutionName) refuse("resolution only applies to video mode");
    format = audioCodec(codec);
  } else {
    if (codec) refuse("codec only applies to video and audio modes");
    if (resolutionName) refuse("resolution only applies to video mode");
  }

  // A copy, because the timeline is used after several waits during which the project may be
  // edited. The name and length in the report are therefore those of this moment.
  Timeline timeline;
  if (auto id = stringArg(args, "timelineId")) {
    if (mode == Mode::tremvalo)
      refuse("timelineId doesn't apply to tremvalo mode — the package carries every timeline");
    auto found = editor->timeline(*id);
    if (!found) refuse("no timeline with id '" + *id + "'. get_timeline lists the project's timelines.");
    timeline = *found;
  } else {
    timeline = editor->timeline();
  }

  fs::path output;
  std::optional<std::string> renamedFrom;
  if (auto path = stringArg(args, "outputPath")) {
    // The agent never replaces what is there: the file or package may be
    // the user's work. `overwrite: false` refuses; otherwise, like the export
    // queue, it writes to the next free name instead.
    const fs::path asked = directExportURL(*path, mode, format, *editor);
    // Everything the call can check is checked before the user is asked.
    auto confirming = export_consent::confirm(editor, asked.parent_path(), asked.string(), "export_project",
                                              outsideClient);
    co_await confirming;
    // The project can be closed while the confirmation is pending, so the pointer is tested again
    // before it is used.
    if (!editor) throw ToolError{"Editor not available"};
    std::error_code ec;
    if (args.contains("overwrite") && args["overwrite"].is_boolean() && !args["overwrite"].get<bool>() &&
        fs::exists(fs::symlink_status(asked, ec)))
      refuse("output file already exists — pass overwrite: true to replace it, or a different name");
    if (mode == Mode::tremvalo && fs::is_directory(asked, ec) && package::PackageLock::isHeld(asked.string()))
      refuse(package::PackageLock::lockedError(asked.string()).description);
    // Destinations still in the queue count as taken. Two requests for "film.mp4" made in a row
    // thus get "film.mp4" and "film 2.mp4", even if the first render has not created its file yet.
    output = uniqueExportURL(asked, pendingQueueDestinations());
    if (output != asked) renamedFrom = asked.string();
  } else {
    const fs::path base = defaultExportBase(*editor);
    auto confirming = export_consent::confirm(editor, base, base.string(), "export_project", outsideClient);
    co_await confirming;
    if (!editor) throw ToolError{"Editor not available"};
    // No rename notice is recorded on this path, because the caller gave no name that could have
    // been taken; the report still carries the real path.
    output = uniqueExportURL(base / defaultFilename(mode, format, *editor), pendingQueueDestinations());
  }

  ToolResult result = co_await exportTo(editor, args, timeline, mode, format, resolution, output, outsideClient);
  if (renamedFrom) noteRenamed(result, *renamedFrom, output);
  co_return result;
}

// Queues many timelines into one folder and answers with a text summary. Scope, codec and folder
// are settled before the confirmation, and nothing joins the queue until it is over.
QCoro::Task<ToolResult> exportAllTimelines(QPointer<EditorViewModel> session, Json args, bool outsideClient) {
  if (!session) throw ToolError{"Editor not available"};
  // Valid after the wait only because `session` is tested again there; the reference by itself
  // cannot tell that the editor is gone.
  EditorViewModel& editor = *session;
  BatchJobController* batch = BatchJobController::of(editor);
  if (batch) batch->attach(editor);
  std::string folder;
  if (auto given = argString(args, "folder")) {
    folder = filename::bytesOf(expandTilde(*given));
    if (isSystemDestination(fs::path(folder)))
      throw ToolError{"export_all_timelines: «" + folder +
                      "» — системний шлях, а не тека для файлів. Якщо користувач сказав «коренева папка / папка "
                      "проєкту» — просто НЕ передавай folder: файли ляжуть у теку «Експорт» поруч із проєктом."};
    if (isHiddenHomeDestination(fs::path(folder))) throw ToolError{"export_all_timelines: " + hiddenFolderRefusal(folder)};
  } else {
    folder = defaultExportBase(editor, "export_all_timelines").string();
  }
  std::error_code ec;
  // A folder that does not exist yet passes this check and is created after the confirmation. Only
  // a path taken by something other than a directory is refused.
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
    throw ToolError{"«" + folder + "» — це файл, а не тека."};

  ExportFormat format = ExportFormat::h264;
  const auto codec = argString(args, "codec");
  const auto resolutionName = argString(args, "resolution");
  if (codec) {
    // There is no mode argument here, so the codec name alone decides between video and audio:
    // "mp3" makes videoCodec throw, and audioCodec then accepts it. Both inner messages are
    // replaced by one that lists every choice.
    try {
      format = videoCodec(codec);
    } catch (const ToolError&) {
      try {
        format = audioCodec(codec);
      } catch (const ToolError&) {
        throw ToolError{"codec must be H.264, H.265, ProRes, MP3, M4A, WAV, or OGG"};
      }
    }
    if (export_format::isAudio(format) && resolutionName)
      throw ToolError{"export_all_timelines: resolution не застосовується до аудіо-форматів."};
  }
  const ExportResolution resolution = exportPreset(resolutionName);

  // An empty array counts as not given, so `"timelines": []` leads to the default scope and not to
  // an error about an empty one.
  const auto texts = [&args](const char* key) -> std::optional<std::vector<std::string>> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_array() || it->empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& v : *it) {
      if (!v.is_string()) return std::nullopt;
      out.push_back(v.get<std::string>());
    }
    return out;
  };
  // Named timelines win. Without them the scope is what the batch job has finished, and if that
  // gives none, every timeline with at least one frame.
  std::vector<std::string> scope;
  if (auto named = texts("timelines")) {
    for (const std::string& ref : *named) scope.push_back(resolveTimelineId(editor, ref));
  } else {
    if (batch && batch->job())
      for (const BatchItem& item : batch->job()->items)
        if (item.status == BatchItemStatus::done && item.timelineId) scope.push_back(*item.timelineId);
    if (scope.empty())
      for (const Timeline& t : editor.timelines())
        if (t.totalFrames() > 0) scope.push_back(t.id);
  }
  if (auto excluded = texts("exclude")) {
    std::set<std::string> out;
    // Resolved by the same rules as the scope, so partial names work, and a name that matches
    // nothing throws instead of quietly excluding nothing.
    for (const std::string& ref : *excluded) out.insert(resolveTimelineId(editor, ref));
    std::erase_if(scope, [&out](const std::string& id) { return out.count(id) > 0; });
  }
  // Needed even though the fallback above skips empty timelines: named ones and those from the
  // batch job can be empty, and a batch item can refer to a timeline that has since been deleted.
  std::erase_if(scope, [&editor](const std::string& id) {
    auto t = editor.timeline(id);
    return !t || t->totalFrames() <= 0;
  });
  if (scope.empty()) throw ToolError{"Немає непорожніх таймлайнів для експорту (після виключень)."};

  // Everything the call can check is checked before the user is asked.
  auto confirming = export_consent::confirm(session, folder, folder, "export_all_timelines", outsideClient);
  co_await confirming;
  if (!session) throw ToolError{"Editor not available"};
  // create_directories also returns false when there was nothing to create, so the error code
  // decides whether it failed.
  if (!fs::exists(folder, ec) && !fs::create_directories(folder, ec) && ec)
    throw ToolError{"Не вдалося створити теку «" + folder + "»: " + ec.message()};

  ExportQueue& queue = ExportQueue::shared();
  // Read before start, which may set the queue running itself; the answer uses it to tell "added
  // to a running queue" from "started".
  const bool running = queue.isRunning();
  const int64_t queued = queue.start(*session, folder, scope, format, resolution,
                                     outsideClient ? ExportQueue::Entry::StartedBy::mcpClient
                                                   : ExportQueue::Entry::StartedBy::agent);
  if (queued < 1) throw ToolError{"Жоден таймлайн не став у чергу — всі порожні або зникли."};

  std::string answer = std::string(running ? "Додано в чергу експорту (вона вже виконується): "
                                           : "Масовий експорт запущено: ") +
                       std::to_string(queued) + " таймлайн(ів) → " + folder + ".\n" +
                       "Файли назвуться як таймлайни. Прогрес і керування — вкладка «Черга» медіа-панелі; підсумок "
                       "прийде системним сповіщенням.";
  // Offline media does not keep a timeline out of the queue. The affected ones are only listed in
  // the answer, with the id standing in for the name if the timeline is gone.
  const auto unresolved = ExportQueue::unresolvedMediaCounts(editor);
  std::string warned;
  for (const std::string& id : scope) {
    auto it = unresolved.find(id);
    if (it == unresolved.end()) continue;
    auto t = editor.timeline(id);
    if (!warned.empty()) warned += ", ";
    warned += "«" + (t ? t->name : id) + "» (" + std::to_string(it->second) + " посилань)";
  }
  if (!warned.empty())
    answer += "\nУВАГА: у цих таймлайнах медіа недоступне — ділянки будуть чорними/німими: " + warned +
              ". Скажи про це користувачу.";
  co_return ToolResult::text(answer);
}

namespace {

// Builds one line for an entry, shared by the queue listing and renderOutcome so that both word a
// state alike. The path is outputPath when set, otherwise outputURL, and with neither the arrow is
// left out.
std::string rowText(const ExportQueue::Entry& e) {
  using S = ExportQueue::Entry::Status;
  const std::string path = !e.outputPath.empty() ? e.outputPath : e.outputURL.value_or(std::string());
  // The id export_project returned and who started it: two callers'
  // exports of one timeline are told apart.
  using By = ExportQueue::Entry::StartedBy;
  const char* by = e.startedBy == By::agent ? "агент" : e.startedBy == By::mcpClient ? "MCP-клієнт" : "користувач";
  std::string out = "«" + e.name + "» (exportId " + e.id + ", запустив " + by + ")" +
                    (path.empty() ? std::string() : " → " + path) + ": ";
  switch (e.status) {
    case S::queued: return out + "у черзі";
    case S::running: return out + "рендериться";
    case S::done: return out + "готово" + (e.warning.empty() ? std::string() : " (" + e.warning + ")");
    case S::failed: return out + "помилка — " + (e.error.empty() ? std::string("причину не названо") : e.error);
    case S::cancelled: return out + "скасовано";
  }
  return out;
}

}  // namespace

// An empty queue gives an empty string with no heading. With 25 entries the rows start at index 15
// and run from older to newer; the size test keeps the unsigned subtraction from wrapping when
// there are fewer than ten.
std::string queuedExportsText() {
  const std::vector<ExportQueue::Entry>& entries = ExportQueue::shared().entries();
  if (entries.empty()) return {};
  std::string out = "Експорти:";
  // The newest ten: what a caller just started is among them.
  for (size_t i = entries.size() > 10 ? entries.size() - 10 : 0; i < entries.size(); ++i)
    out += "\n• " + rowText(entries[i]);
  return out;
}

// Takes the text of an earlier answer and reports how that export ended. The result is empty when
// the text is not a JSON object, has no exportId, or its entry is still queued, running or no
// longer in the queue.
std::optional<std::string> renderOutcome(const std::string& answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  // The object test comes first because value() throws on other JSON types, including the
  // discarded value that a failed parse leaves.
  const Json id = parsed.is_object() ? parsed.value("exportId", Json()) : Json();
  if (!id.is_string()) return std::nullopt;
  using S = ExportQueue::Entry::Status;
  for (const ExportQueue::Entry& e : ExportQueue::shared().entries())
    if (e.id == id.get<std::string>() && e.status != S::queued && e.status != S::running)
      return "This export has since ended: " + rowText(e);
  return std::nullopt;
}

}  // namespace tremvalo::export_tools
