// add_clips and insert_clips: library media and nested timelines onto the
// active timeline, overwriting the landing region (add) or rippling the
// rest of the track to the right (insert).
#include <algorithm>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/FrameCount.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

const ArgType& addEntryType() {
  static const ArgType type{"AddClipsInput.Entry",
                            {{"mediaRef", ArgKind::string, true},
                             {"trackIndex", ArgKind::integer},
                             {"startFrame", ArgKind::integer, true},
                             {"endFrame", ArgKind::integer},
                             {"source", ArgKind::array, false, nullptr, ArgKind::number}}};
  return type;
}
const ArgType& addInputType() {
  static const ArgType type{"AddClipsInput", {{"entries", ArgKind::array, true, &addEntryType()}}};
  return type;
}
const ArgType& insertEntryType() {
  static const ArgType type{"InsertClipsInput.Entry",
                            {{"mediaRef", ArgKind::string, true},
                             {"durationFrames", ArgKind::integer},
                             {"source", ArgKind::array, false, nullptr, ArgKind::number}}};
  return type;
}
const ArgType& insertInputType() {
  static const ArgType type{"InsertClipsInput",
                            {{"trackIndex", ArgKind::integer, true},
                             {"atFrame", ArgKind::integer, true},
                             {"entries", ArgKind::array, true, &insertEntryType()}}};
  return type;
}

// Seconds of source to frames, truncated; what does not fit is refused.
int64_t secondsToFrames(double seconds, int64_t fps, const std::string& path) {
  auto frames = wholeFramesIn(seconds, static_cast<double>(fps));
  if (!frames) throw ToolError{path + ": source span is out of range (" + describeDouble(seconds) + "s)"};
  return *frames;
}

std::optional<std::vector<double>> numbers(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null() || !it->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const Json& v : *it) out.push_back(v.get<double>());
  return out;
}

std::optional<int64_t> optionalInt(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

// The assets of the call minus nested timelines, which carry no settings.
std::vector<MediaAssetRef> settingsAssets(const std::vector<MediaAssetRef>& assets) {
  std::vector<MediaAssetRef> out;
  for (const MediaAssetRef& a : assets)
    if (a->type() != ClipType::sequence) out.push_back(a);
  return out;
}

}  // namespace

ToolExecutor::ResolvedPlacement ToolExecutor::resolvePlacement(const MediaAsset& asset, int64_t fps,
                                                               std::optional<int64_t> durationFrames,
                                                               const std::optional<std::vector<double>>& source,
                                                               const std::string& path,
                                                               const std::string& framesLabel) {
  if (durationFrames && source)
    throw ToolError{path + ": set source OR " + framesLabel + ", not both — source picks a span of the asset, " +
                    framesLabel + " an exact timeline length."};
  const double d = asset.duration();
  const bool image = asset.type() == ClipType::image;
  const int64_t sourceFrames = std::isfinite(d) ? wholeFramesIn(d, static_cast<double>(fps)).value_or(0) : 0;
  if (source) {
    const size_t count = source->size();
    if (count != 2)
      throw ToolError{path + ": source must be [startSeconds, endSeconds] (got " + std::to_string(count) + " element" +
                      (count == 1 ? "" : "s") + ")"};
    if (!image && !(d > 0))
      throw ToolError{path + ": source needs a known source length; this asset has none. Use " + framesLabel + "."};
    const double first = (*source)[0];
    const double second = (*source)[1];
    const double start = first > 0 ? first : 0;
    const double end = image ? second : std::min(d, second);
    if (!(start < end))
      throw ToolError{path + ": source end (" + describeDouble(second) + ") must be greater than start (" +
                      describeDouble(first) + ")" + (image ? "" : "; source is " + describeDouble(d) + "s") + "."};
    const int64_t trimStart = secondsToFrames(start, fps, path);
    auto duration = checked::sub(secondsToFrames(end, fps, path), trimStart);
    if (!duration) throw ToolError{path + ": source span is out of range"};
    return {trimStart, std::max<int64_t>(*duration, 1), std::nullopt};
  }
  if (!durationFrames) {
    if (sourceFrames > 0) return {0, sourceFrames, std::nullopt};
    throw ToolError{path + ": " + framesLabel + " is required for this asset — its source length is unknown."};
  }
  const int64_t frames = *durationFrames;
  if (frames < 1) throw ToolError{path + ": " + framesLabel + " must span at least 1 frame"};
  if (!image && sourceFrames >= 1 && frames > sourceFrames)
    throw ToolError{path + ": " + framesLabel + " spans " + std::to_string(frames) + " frames but the source is only " +
                    std::to_string(sourceFrames) + "."};
  return {0, frames, std::nullopt};
}

std::optional<std::string> ToolExecutor::applySettingsIfNeededForAgent(EditorViewModel& editor,
                                                                       const std::vector<MediaAssetRef>& assets) {
  std::vector<std::string> messages;
  const int64_t widthBefore = editor.activeTimeline().width;
  const int64_t heightBefore = editor.activeTimeline().height;
  const auto action = editor.checkProjectSettings(assets, false);
  if (action.kind == EditorViewModel::ProjectSettingsAction::Kind::noChange) {
    const Timeline& now = editor.activeTimeline();
    if (now.width != widthBefore || now.height != heightBefore)
      messages.push_back("Set timeline to " + std::to_string(now.width) + "\u00D7" + std::to_string(now.height) +
                         " to match clip.");
  } else {
    editor.applyTimelineSettings(editor.activeTimeline().fps, action.width, action.height);
    messages.push_back("Matched timeline resolution to clip: " + std::to_string(action.width) + "\u00D7" +
                       std::to_string(action.height) + ".");
  }
  for (const MediaAssetRef& a : assets) {
    if (!a || a->type() != ClipType::video) continue;
    if (auto rate = a->sourceFPS()) {
      const int64_t fps = editor.activeTimeline().fps;
      if (auto rounded = checked::roundToInt<int64_t>(*rate); rounded && *rounded != fps) {
        const std::string f = std::to_string(fps);
        messages.push_back("Clip is " + std::to_string(*rounded) + "fps but project is " + f +
                           "fps; clips placed at " + f + "fps and frame counts are interpreted at " + f +
                           "fps. To conform, call set_project_settings then re-read get_timeline.");
      }
    }
    break;
  }
  if (messages.empty()) return std::nullopt;
  std::string out = messages[0];
  for (size_t i = 1; i < messages.size(); ++i) out += " " + messages[i];
  return out;
}

ToolResult ToolExecutor::addClips(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, addInputType(), "add_clips");
  const Json& entries = args.at("entries");
  if (entries.empty()) throw ToolError{"Missing or empty 'entries' array"};
  clipTools::checkElementKeys(entries, addEntryType().allowedKeys(), "entries");

  struct Triple {
    const Json* entry;
    MediaAssetRef asset;
    std::optional<std::string> trackId;
  };
  std::vector<Triple> triples;
  int64_t omitted = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json& e = entries[i];
    const std::string path = clipTools::elementPath("entries", i);
    MediaAssetRef asset = tools::clipSource(e.at("mediaRef").get<std::string>(), editor, path);
    std::optional<std::string> trackId;
    if (auto trackIndex = optionalInt(e, "trackIndex")) {
      const auto& tracks = editor.activeTimeline().tracks;
      if (!checked::validIndex(*trackIndex, tracks.size()))
        throw ToolError{path + ": track index " + std::to_string(*trackIndex) + " out of range (0.." +
                        std::to_string(static_cast<int64_t>(tracks.size()) - 1) + ")"};
      const Track& track = tracks[static_cast<size_t>(*trackIndex)];
      if (!isCompatible(asset->type(), track.type))
        throw ToolError{path + ": asset type " + std::string(toString(asset->type())) + " is not compatible with " +
                        std::string(toString(track.type)) + " track at index " + std::to_string(*trackIndex)};
      trackId = track.id;
    } else {
      ++omitted;
    }
    const int64_t start = e.at("startFrame").get<int64_t>();
    if (start < 0) throw ToolError{path + ": startFrame must be >= 0 (got " + std::to_string(start) + ")"};
    triples.push_back({&e, std::move(asset), std::move(trackId)});
  }
  const int64_t n = static_cast<int64_t>(entries.size());
  if (omitted != 0 && omitted != n)
    throw ToolError{"Mixed trackIndex: " + std::to_string(omitted) + " of " + std::to_string(n) +
                    " entries omitted trackIndex. Either set it on every entry or omit it on every entry (to "
                    "auto-create shared tracks)."};
  const bool automaticTracks = omitted == n;

  std::vector<MediaAssetRef> assets;
  for (const Triple& t : triples) assets.push_back(t.asset);

  struct Spec {
    size_t entryIndex;
    MediaAssetRef asset;
    std::optional<std::string> trackId;
    int64_t startFrame;
    ResolvedPlacement placement;
  };
  std::vector<Spec> specs;
  const int64_t fps = editor.activeTimeline().fps;
  for (size_t i = 0; i < triples.size(); ++i) {
    const Json& e = *triples[i].entry;
    const std::string path = clipTools::elementPath("entries", i);
    const int64_t start = e.at("startFrame").get<int64_t>();
    std::optional<int64_t> duration;
    if (auto end = optionalInt(e, "endFrame")) {
      if (start >= *end)
        throw ToolError{path + ": endFrame (" + std::to_string(*end) + ") must be greater than startFrame (" +
                        std::to_string(start) + ")"};
      duration = *end - start;
    }
    ResolvedPlacement placement =
        resolvePlacement(*triples[i].asset, fps, duration, numbers(e, "source"), path, "endFrame");
    if (!checked::add(start, placement.duration))
      throw ToolError{path + ": startFrame + length is out of range"};
    specs.push_back({i, triples[i].asset, triples[i].trackId, start, placement});
  }

  const TimelineSnapshot before = timelineSnapshot(editor);
  const std::string name = specs.size() == 1 ? "Add Clip (Agent)" : "Add Clips (Agent)";
  std::optional<ToolError> failure;
  std::optional<std::string> settingsNote;
  std::vector<std::string> overlapNotes;
  tools::withUndoGroup(editor, name, [&] {
    // A fresh canvas takes the clip's size in the same undo step as the
    // clips, so the agent's one undo takes both back.
    settingsNote = applySettingsIfNeededForAgent(editor, settingsAssets(assets));
    // One swap of the whole timeline: the automatic tracks, the cleared
    // regions and the new clips undo together, and a failure midway keeps
    // what was placed before it.
    editor.withTimelineSwap(name, true, [&] {
      try {
        if (automaticTracks) {
          const bool anyAudio = std::any_of(specs.begin(), specs.end(),
                                            [](const Spec& s) { return s.asset->type() == ClipType::audio; });
          const bool allAudio = std::all_of(specs.begin(), specs.end(),
                                            [](const Spec& s) { return s.asset->type() == ClipType::audio; });
          std::string visualId;
          std::string audioId;
          if (!allAudio) {
            const int64_t at = editor.insertTrack(0, ClipType::video);
            visualId = editor.activeTimeline().tracks[static_cast<size_t>(at)].id;
          }
          if (anyAudio) {
            const int64_t at = editor.insertTrack(0, ClipType::audio);
            audioId = editor.activeTimeline().tracks[static_cast<size_t>(at)].id;
          }
          for (Spec& s : specs) s.trackId = s.asset->type() == ClipType::audio ? audioId : visualId;
        }
        std::set<std::string> heldClips;
        for (const Track& t : editor.activeTimeline().tracks)
          if (!t.clips.empty()) heldClips.insert(t.id);

        std::vector<const Spec*> order;
        for (const Spec& s : specs) order.push_back(&s);
        std::stable_sort(order.begin(), order.end(), [](const Spec* a, const Spec* b) {
          const bool aAudio = a->asset->type() == ClipType::audio;
          const bool bAudio = b->asset->type() == ClipType::audio;
          if (aAudio != bAudio) return aAudio;
          if (*a->trackId != *b->trackId) return *a->trackId < *b->trackId;
          return a->startFrame < b->startFrame;
        });
        std::vector<const Spec*> placed;
        for (const Spec* s : order) {
          const std::string path = clipTools::elementPath("entries", s->entryIndex);
          const auto trackIndex = clipTools::trackIndexOf(editor.activeTimeline(), *s->trackId);
          if (!trackIndex) throw ToolError{path + ": destination track no longer exists"};
          const int64_t end = s->startFrame + s->placement.duration;
          // Entries that land on each other overwrite; say so, since only the
          // later one is left in the overlap.
          for (const Spec* earlier : placed) {
            const int64_t from = std::max(earlier->startFrame, s->startFrame);
            const int64_t to = std::min(earlier->startFrame + earlier->placement.duration, end);
            if (*earlier->trackId == *s->trackId && from < to)
              overlapNotes.push_back(clipTools::elementPath("entries", s->entryIndex) + " overwrote frames " +
                                     std::to_string(from) + "-" + std::to_string(to) + " of " +
                                     clipTools::elementPath("entries", earlier->entryIndex) +
                                     " on the same track; place them on different tracks to keep both.");
          }
          placed.push_back(s);
          editor.clearRegion(*trackIndex, s->startFrame, end, false, {});
          const auto ids = editor.placeClip(*s->asset, *trackIndex, s->startFrame, s->placement.duration, true,
                                            std::nullopt, std::nullopt, s->placement.trimStart, s->placement.trimEnd);
          if (ids.empty())
            throw ToolError{path + ": failed to place clip on track " + std::to_string(*trackIndex) + " at frame " +
                            std::to_string(s->startFrame)};
        }
        std::set<std::string> emptied;
        for (const Track& t : editor.activeTimeline().tracks)
          if (t.clips.empty() && heldClips.count(t.id)) emptied.insert(t.id);
        if (!emptied.empty()) editor.removeTracks(emptied);
      } catch (const ToolError& e) {
        failure = e;
      }
    });
  });
  if (failure) throw *failure;
  std::vector<std::string> notes;
  if (settingsNote) notes.push_back(*settingsNote);
  notes.insert(notes.end(), overlapNotes.begin(), overlapNotes.end());
  return mutationResult(editor, before, {}, Json::object(), notes);
}

ToolResult ToolExecutor::insertClips(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, insertInputType(), "insert_clips");
  const Json& entries = args.at("entries");
  if (entries.empty()) throw ToolError{"Missing or empty 'entries' array"};
  clipTools::checkElementKeys(entries, insertEntryType().allowedKeys(), "entries");
  const int64_t trackIndex = args.at("trackIndex").get<int64_t>();
  const int64_t atFrame = args.at("atFrame").get<int64_t>();
  const auto& tracks = editor.activeTimeline().tracks;
  if (!checked::validIndex(trackIndex, tracks.size()))
    throw ToolError{"trackIndex " + std::to_string(trackIndex) + " out of range (0.." +
                    std::to_string(static_cast<int64_t>(tracks.size()) - 1) + ")"};
  if (atFrame < 0) throw ToolError{"atFrame must be >= 0 (got " + std::to_string(atFrame) + ")"};
  const ClipType trackType = tracks[static_cast<size_t>(trackIndex)].type;
  std::vector<MediaAssetRef> assets;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = clipTools::elementPath("entries", i);
    MediaAssetRef asset = tools::clipSource(entries[i].at("mediaRef").get<std::string>(), editor, path);
    if (asset->type() != trackType && (asset->type() == ClipType::audio || trackType == ClipType::audio))
      throw ToolError{path + ": asset type " + std::string(toString(asset->type())) + " is not compatible with " +
                      std::string(toString(trackType)) + " track at index " + std::to_string(trackIndex)};
    assets.push_back(std::move(asset));
  }
  std::vector<EditorViewModel::RippleInsertSpec> specs;
  const int64_t fps = editor.activeTimeline().fps;
  int64_t total = atFrame;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = clipTools::elementPath("entries", i);
    const ResolvedPlacement p = resolvePlacement(*assets[i], fps, optionalInt(entries[i], "durationFrames"),
                                                 numbers(entries[i], "source"), path, "durationFrames");
    auto sum = checked::add(total, p.duration);
    if (!sum) throw ToolError{path + ": the inserted length is out of range"};
    total = *sum;
    specs.push_back({assets[i], p.duration, p.trimStart, p.trimEnd});
  }
  const TimelineSnapshot before = timelineSnapshot(editor);
  std::optional<std::string> settingsNote;
  const auto ids = tools::withUndoGroup(editor, specs.size() == 1 ? "Ripple Insert Clip (Agent)" : "Ripple Insert Clips (Agent)", [&] {
    settingsNote = applySettingsIfNeededForAgent(editor, settingsAssets(assets));
    return editor.rippleInsertClips(specs, trackIndex, atFrame);
  });
  if (ids.empty())
    throw ToolError{"Insert failed on track " + std::to_string(trackIndex) + " at frame " + std::to_string(atFrame)};
  std::vector<std::string> notes;
  if (settingsNote) notes.push_back(*settingsNote);
  return mutationResult(editor, before, {}, Json::object(), notes);
}

}  // namespace tremvalo
