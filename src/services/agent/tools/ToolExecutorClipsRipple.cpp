// ripple_delete_ranges: spans cut out of one clip or one track and closed
// up, after guards that protect speech: cuts too short to hear are
// skipped, edges are pulled back from transcribed words, short cuts with
// sound in them are dropped and slivers between cuts are refused.
//
// The handler suspends for the transcript and for each level it measures;
// the user may edit meanwhile, so the track is read afresh after every
// suspension and the snapshot is taken after the last one.
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "engine/editor/RippleEngine.h"
#include "engine/transcription/WordCutPlanner.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"

namespace tremvalo {

namespace {

// The table decodeToolArgs checks the arguments against before the handler reads any of them.
// "ranges" is an array whose elements are arrays of numbers; the table does not say how many
// numbers, so the handler tests each row for exactly two itself.
const ArgType& rippleInputType() {
  static const ArgType type{"RippleDeleteRangesInput",
                            {{"clipId", ArgKind::string},
                             {"trackIndex", ArgKind::integer},
                             {"ranges", ArgKind::array, true, nullptr, ArgKind::array, ArgKind::number},
                             {"units", ArgKind::string},
                             {"ignoreSyncLockedTracks", ArgKind::array, false, nullptr, ArgKind::integer},
                             {"exact", ArgKind::boolean}}};
  return type;
}

Json pair(const FrameRange& r) { return Json::array({r.start, r.end}); }

// The tracks whose sound a ripple of these ranges on the anchor cuts.
std::set<int64_t> tracksCutByRipple(const Timeline& timeline, int64_t anchor, const std::vector<FrameRange>& ranges) {
  // The anchor is in the result from the start, so a timeline without links, or an anchor that is
  // no longer a valid index after a suspension, still gives a usable set.
  std::set<int64_t> out{anchor};
  if (!checked::validIndex(anchor, timeline.tracks.size())) return out;
  std::set<std::string> groups;
  // Both spans are half-open: a clip ending at frame 100 is not hit by a range starting at 100. An
  // empty link group counts as no link, otherwise unrelated clips would be tied together.
  for (const Clip& c : timeline.tracks[static_cast<size_t>(anchor)].clips)
    for (const FrameRange& r : ranges)
      if (r.start < c.startFrame + c.durationFrames && c.startFrame < r.end && c.linkGroupId && !c.linkGroupId->empty())
        groups.insert(*c.linkGroupId);
  if (groups.empty()) return out;
  // A track counts as soon as it holds any member of the group, even one that lies outside the
  // ranges, so the set can be wider than what is really cut.
  for (size_t i = 0; i < timeline.tracks.size(); ++i)
    for (const Clip& c : timeline.tracks[i].clips)
      if (c.linkGroupId && groups.count(*c.linkGroupId)) out.insert(static_cast<int64_t>(i));
  return out;
}

}  // namespace

// Turns the guards' durations into frames for this frame rate. At 60 fps the shortest cut is 9
// frames, the word margin 4 (from 3.6), the speech check length 30 and the shortest gap 18. Three
// of them never go below 2 frames: at 24 fps the margin rounds to 1 and is raised to 2.
ToolExecutor::RippleLimits ToolExecutor::rippleLimits(int64_t fps) {
  const double f = static_cast<double>(fps);
  auto rounded = [](double v) { return checked::roundToInt<int64_t>(v).value_or(0); };
  return {std::max<int64_t>(2, rounded(f * 0.15)), std::max<int64_t>(2, rounded(f * 0.06)), rounded(f * 0.5),
          std::max<int64_t>(2, checked::toInt<int64_t>(f * 0.3).value_or(0))};
}

// The arguments are taken by value because they are read again after the suspensions, when a
// caller's object might be gone. The editor comes as a QPointer, which turns null if the editor is
// destroyed meanwhile, so it is tested after each co_await.
QCoro::Task<ToolResult> ToolExecutor::rippleDeleteRanges(QPointer<EditorViewModel> editor, Json args) {
  decodeToolArgs(args, rippleInputType(), "ripple_delete_ranges");
  const Json& rows = args.at("ranges");
  if (rows.empty()) throw ToolError{"Missing or empty 'ranges' array"};
  const std::string units = args.contains("units") && !args["units"].is_null() ? args["units"].get<std::string>() : "frames";
  if (units != "seconds" && units != "frames")
    throw ToolError{"units must be 'seconds' or 'frames' (got '" + units + "')"};
  const bool hasClip = args.contains("clipId") && !args["clipId"].is_null();
  const bool hasTrack = args.contains("trackIndex") && !args["trackIndex"].is_null();
  // Equal flags mean both were given or neither was; one test refuses both cases.
  if (hasClip == hasTrack)
    throw ToolError{"Provide exactly one of 'clipId' (cut within a single clip; allows 'seconds') or 'trackIndex' (cut "
                    "project-frame ranges spanning a whole track in one call)."};
  // This reference is only for the part before the first co_await. Later code calls
  // activeTimeline() again instead of using it.
  const Timeline& timeline = editor->activeTimeline();
  const int64_t fps = timeline.fps;
  std::vector<std::pair<double, double>> numbers;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    const std::string path = clipTools::elementPath("ranges", i);
    if (row.size() != 2)
      throw ToolError{path + ": expected [start, end] (got " + std::to_string(row.size()) + " element" +
                      (row.size() == 1 ? "" : "s") + ")"};
    const double start = row[0].get<double>();
    const double end = row[1].get<double>();
    // Written as a negation so that a NaN on either side is refused too; "end <= start" would let
    // it through.
    if (!(end > start))
      throw ToolError{path + ": end (" + describeDouble(end) + ") must be greater than start (" +
                      describeDouble(start) + ")"};
    numbers.emplace_back(start, end);
  }

  int64_t anchor = 0;
  // Counts ranges that clamping left empty. They are reported as rangesIgnored and do not fail the
  // call as long as one range survives.
  int64_t ignored = 0;
  std::vector<FrameRange> ranges;
  if (hasClip) {
    const std::string clipId = args["clipId"].get<std::string>();
    const auto at = editor->findClip(clipId);
    if (!at) throw ToolError{"Clip not found: " + clipId};
    anchor = at->trackIndex;
    const Clip& clip = timeline.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
    const int64_t lo = clip.startFrame;
    const int64_t hi = clip.startFrame + clip.durationFrames;
    // Seconds are a position in the source media, so trim and speed must be undone to reach
    // project frames. For a clip at frame 100 with trim 60 and speed 2 at 30 fps, 4 s is source
    // frame 120, which gives 100 + (120 - 60) / 2 = 130. The lower bound on speed keeps a zero
    // from dividing. The result is clamped to the clip's span.
    auto toFrame = [&](double v) {
      if (units == "seconds")
        v = static_cast<double>(clip.startFrame) +
            (v * static_cast<double>(fps) - static_cast<double>(clip.trimStartFrame)) / std::max(clip.speed, 0.0001);
      return clampInt(v, lo, hi);
    };
    // A range wholly before or after the clip has both ends clamped to the same edge, so it comes
    // out empty and is counted as ignored. One that only sticks out is trimmed to the clip.
    for (const auto& [a, b] : numbers) {
      const FrameRange r{toFrame(a), toFrame(b)};
      if (r.start < r.end) ranges.push_back(r);
      else ++ignored;
    }
    if (ranges.empty())
      throw ToolError{"No ranges fall within clip " + clipId + " (frames " + std::to_string(lo) + ".." +
                      std::to_string(hi) + "). In '" + units + "' units, ranges must overlap the clip's visible span."};
  } else {
    if (units != "frames")
      throw ToolError{"units 'seconds' requires a clipId for source-media mapping; with trackIndex, ranges are "
                      "project frames."};
    anchor = args["trackIndex"].get<int64_t>();
    if (!checked::validIndex(anchor, timeline.tracks.size()))
      throw ToolError{"Track index out of range: " + std::to_string(anchor)};
    // Frames past the end of the timeline are pulled back to its last frame boundary, so a caller
    // may pass a generous end.
    const int64_t total = timeline.totalFrames();
    for (const auto& [a, b] : numbers) {
      const FrameRange r{clampInt(a, 0, total), clampInt(b, 0, total)};
      if (r.start < r.end) ranges.push_back(r);
      else ++ignored;
    }
    if (ranges.empty())
      throw ToolError{"No valid project-frame ranges to delete on track " + std::to_string(anchor) + "."};
  }

  const RippleLimits limits = rippleLimits(fps);
  const bool exact = args.contains("exact") && args["exact"].is_boolean() && args["exact"].get<bool>();
  std::vector<std::string> notes;
  Json skipped = Json::array();
  Json wordGuard = Json::object();
  // With exact set, the length, word and speech checks are all bypassed. The sliver check further
  // down still applies.
  if (!exact) {
    std::vector<FrameRange> kept;
    for (const FrameRange& r : ranges) {
      if (r.end - r.start < limits.shortestCut) skipped.push_back(pair(r));
      else kept.push_back(r);
    }
    if (!skipped.empty())
      notes.push_back("Skipped " + std::to_string(skipped.size()) + " range(s) shorter than " +
                      std::to_string(limits.shortestCut) +
                      " frames (~0.15 s) — a ripple cut that small changes nothing audible. Pass exact: true for "
                      "frame-level surgery.");
    // Nothing left to cut is a normal result here, not an error: the call returns zero removed
    // frames, with the skipped ranges and the note explaining why.
    if (kept.empty()) {
      const TimelineSnapshot before = timelineSnapshot(*editor);
      co_return mutationResult(*editor, before, {}, Json{{"removedFrames", 0}, {"skippedTooShort", skipped}}, notes);
    }
    ranges = std::move(kept);

    // Word guard: only once a transcript of the timeline has been made.
    if (transcriptSource_) {
      auto reading = transcriptSource_(editor);
      std::optional<std::vector<TranscriptWordSpan>> transcript;
      try {
        transcript = co_await reading;
      } catch (...) {
        transcript.reset();  // no transcript, no guard
      }
      // The user may have closed the editor while the transcript was being read.
      if (!editor) throw ToolError{"Editor not available"};
      if (transcript) {
        // Worked out on the timeline as it stands after the wait, since links and clips may have
        // changed.
        const std::set<int64_t> tracks = tracksCutByRipple(editor->activeTimeline(), anchor, ranges);
        std::vector<std::pair<int64_t, int64_t>> words;
        for (const TranscriptWordSpan& w : *transcript)
          if (tracks.count(w.trackIndex)) words.emplace_back(w.startFrame, w.endFrame);
        const auto guarded = WordCutPlanner::guardRanges(ranges, words, limits.wordGuardMargin);
        // With no words on the affected tracks the guard has no grounds to refuse, so the error is
        // raised only when there were words to protect.
        if (guarded.ranges.empty() && !words.empty())
          throw ToolError{"Word guard: no safe frames to cut — every range sits inside or flush against transcribed "
                          "words (STT word timings under-measure tails; cutting flush clips letters). Delete whole "
                          "words with remove_words, aim between word edges to trim a pause, or pass exact: true to "
                          "cut precisely as given."};
        if (!guarded.adjusted.empty()) {
          Json rowsOut = Json::array();
          for (const auto& a : guarded.adjusted)
            rowsOut.push_back(Json::array({a.from.start, a.from.end, a.to.start, a.to.end}));
          wordGuard["adjusted"] = rowsOut;
        }
        if (!guarded.dropped.empty()) {
          Json droppedOut = Json::array();
          for (const FrameRange& r : guarded.dropped) droppedOut.push_back(pair(r));
          wordGuard["dropped"] = droppedOut;
        }
        // The margin and the note are added only if the guard changed something; an untouched
        // request reports no wordGuard at all.
        if (!wordGuard.empty()) {
          wordGuard["guardFrames"] = limits.wordGuardMargin;
          notes.push_back("Word guard kept " + std::to_string(limits.wordGuardMargin) +
                          " frames of air from transcript word edges (STT timings under-measure word tails). "
                          "wordGuard.adjusted rows are [requestedStart, requestedEnd, cutStart, cutEnd]; dropped "
                          "ranges had no safe frames. Pass exact: true to cut frame-exact.");
        }
        ranges = guarded.ranges;
      }
    }

    // Speech check: a short range with sound in it is likely a word the
    // transcript missed.
    std::vector<FrameRange> heard;
    Json droppedNotSilent = Json::array();
    for (const FrameRange& r : ranges) {
      // Ranges of half a second or more are kept without listening to them.
      if (r.end - r.start >= limits.speechCheckLength) {
        heard.push_back(r);
        continue;
      }
      // The clip is copied, not pointed to, because the track's clips may move or vanish during
      // the measurement below.
      std::optional<Clip> holder;
      const auto& tracks = editor->activeTimeline().tracks;
      if (checked::validIndex(anchor, tracks.size()))
        for (const Clip& c : tracks[static_cast<size_t>(anchor)].clips)
          if (c.startFrame <= r.start && c.startFrame + c.durationFrames >= r.end) {
            holder = c;
            break;
          }
      // The clip with the sound need not be the holder, so its own span is tested as well; it must
      // cover the whole range to give a reading for it.
      std::optional<Clip> side = holder ? audioSide(*holder, *editor) : std::nullopt;
      if (!side || !(side->startFrame <= r.start && side->startFrame + side->durationFrames >= r.end)) {
        heard.push_back(r);  // nothing to listen to: no evidence
        continue;
      }
      auto measuring = clipRangeRmsDb(*side, r, *editor, std::max<int64_t>(fps, 1));
      const std::optional<double> level = co_await measuring;
      if (!editor) throw ToolError{"Editor not available"};
      // Only a measured level above -38 dB drops the range; no reading keeps it. The reported
      // level is rounded to one decimal, so -30.26 is shown as -30.3.
      if (level && *level > -38.0)
        droppedNotSilent.push_back({{"range", pair(r)}, {"rmsDb", std::round(*level * 10.0) / 10.0}});
      else
        heard.push_back(r);
    }
    if (!droppedNotSilent.empty()) {
      wordGuard["droppedNotSilent"] = droppedNotSilent;
      notes.push_back("Micro-cuts (<0.5 s) with audible speech inside were dropped — likely a short word the "
                      "transcript missed (e.g. «не»). Listen via inspect_media before cutting, or pass exact: true.");
    }
    if (heard.empty())
      throw ToolError{"Every range is a micro-cut with audible speech inside (RMS above the silence floor) — the "
                      "transcript likely missed a short word there. Verify with inspect_media, widen to word "
                      "boundaries, or pass exact: true."};
    ranges = std::move(heard);
  }

  // The merged list serves only this check; the edit below receives the ranges themselves. It
  // comes after the guards because pulling edges back from words can open new gaps.
  const std::vector<FrameRange> merged = RippleEngine::mergeRanges(ranges);
  for (size_t i = 1; i < merged.size(); ++i) {
    const int64_t gap = merged[i].start - merged[i - 1].end;
    // Touching cuts have a gap of 0 and pass. At 60 fps, cuts 100..120 and 130..150 leave 10
    // frames, under the limit of 18, and the whole call is refused before any edit.
    if (gap >= 1 && gap < limits.shortestGap)
      throw ToolError{"Ranges leave a " + std::to_string(gap) + "-frame sliver (< 0.3 s) between cuts at frame " +
                      std::to_string(merged[i - 1].end) +
                      " — that's the machine-gun micro-cutting that ruins speech. Merge the adjacent ranges into one, "
                      "or keep at least " +
                      std::to_string(limits.shortestGap) + " frames between cuts."};
  }

  std::set<int64_t> ignoreSync;
  if (args.contains("ignoreSyncLockedTracks") && args["ignoreSyncLockedTracks"].is_array())
    for (const Json& v : args["ignoreSyncLockedTracks"]) ignoreSync.insert(v.get<int64_t>());
  // No co_await stands between the snapshot, the edit and the result, so no user edit can slip in
  // at a suspension and be reported as part of this ripple.
  const TimelineSnapshot before = timelineSnapshot(*editor);
  const auto outcome = editor->rippleDeleteRangesOnTrack(anchor, ranges, ignoreSync);
  // A refusal by the editor reaches the caller with the editor's own reason.
  if (!outcome.isOk()) throw ToolError{outcome.reason};
  Json extra = {{"removedFrames", outcome.report.removedFrames}};
  if (ignored > 0) extra["rangesIgnored"] = ignored;
  if (!skipped.empty()) extra["skippedTooShort"] = skipped;
  if (!wordGuard.empty()) extra["wordGuard"] = wordGuard;
  std::vector<std::string> touched;
  for (const auto& f : outcome.report.resultingFragments) touched.push_back(f.clipId);
  co_return mutationResult(*editor, before, touched, extra, notes);
}

}  // namespace tremvalo
