// remove_words: words of the timeline transcript, named by index or by
// exact token, cut out with their pauses (leaving a natural gap) by one
// ripple deletion on one track, linked partners following; one undo step.
//
// The handler suspends only while the transcript is built; the plan, the
// snapshot and the edit then see one state of the timeline.
#include <algorithm>
#include <map>
#include <set>

#include <QString>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "engine/transcription/WordCutPlanner.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

const Json* arrayArg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_array() ? &*it : nullptr;
}

// Trimmed of white space, line breaks and punctuation at both ends, then
// lower-cased without regard to locale.
std::string normalizedToken(const std::string& text) {
  const std::u32string chars = QString::fromStdString(text).toStdU32String();
  auto trimmed = [](char32_t c) {
    const QChar::Category cat = QChar::category(c);
    return QChar::isSpace(c) || (cat >= QChar::Punctuation_Connector && cat <= QChar::Punctuation_Other);
  };
  size_t a = 0, b = chars.size();
  while (a < b && trimmed(chars[a])) ++a;
  while (b > a && trimmed(chars[b - 1])) --b;
  return QString::fromStdU32String(chars.substr(a, b - a)).toLower().toStdString();
}

}  // namespace

std::optional<int64_t> ToolExecutor::intFromAny(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) return checked::toInt<int64_t>(static_cast<double>(value.get<uint64_t>()));
  if (value.is_number_float()) return checked::toInt<int64_t>(value.get<double>());
  return std::nullopt;
}

std::vector<std::pair<int64_t, int64_t>> ToolExecutor::parseWordSpans(const Json& words) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const Json& w = words[i];
    if (auto n = intFromAny(w)) {
      out.emplace_back(*n, *n);
      continue;
    }
    if (w.is_array() && w.size() == 2)
      if (auto a = intFromAny(w[0]), b = intFromAny(w[1]); a && b) {
        out.emplace_back(*a, *b);
        continue;
      }
    throw ToolError{"words[" + std::to_string(i) + "]: expected an integer index or an [start, end] pair."};
  }
  return out;
}

std::set<std::string> ToolExecutor::parseWordMatches(const Json& matches) {
  std::set<std::string> out;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (!matches[i].is_string()) throw ToolError{"matches[" + std::to_string(i) + "]: expected a string."};
    std::string token = normalizedToken(matches[i].get<std::string>());
    if (token.empty()) throw ToolError{"matches[" + std::to_string(i) + "]: expected a non-empty word."};
    out.insert(std::move(token));
  }
  return out;
}

QCoro::Task<ToolResult> ToolExecutor::removeWords(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"words", "matches", "cutAggressiveness", "language"}, "remove_words");
  const Json* words = arrayArg(args, "words");
  const Json* matches = arrayArg(args, "matches");
  if (!words && !matches)
    throw ToolError{"Missing 'words' or 'matches'. Pass word indices from get_transcript, e.g. [5, [12, 18]], or "
                    "exact words like [\"um\", \"uh\"]."};
  if ((words && words->empty()) || (!words && matches->empty()) || (words && matches && matches->empty()))
    throw ToolError{"remove_words: words or matches must not be empty."};
  if (words && matches) throw ToolError{"remove_words: pass either words or matches, not both."};
  CutAggressiveness aggressiveness = CutAggressiveness::balanced;
  if (auto raw = argString(args, "cutAggressiveness")) {
    auto parsed = cutAggressivenessFromString(*raw);
    if (!parsed) throw ToolError{"cutAggressiveness must be one of: tight, balanced, loose."};
    aggressiveness = *parsed;
  }
  const TranscriptionToolContext context = transcriptionContext(args, "remove_words", true);
  auto building = timelineTranscript(editor, context);
  const TimelineTranscript transcript = co_await building;
  if (!editor) throw ToolError{"Editor not available"};
  if (transcript.words.empty()) throw ToolError{"No transcribable speech on the timeline."};
  const int64_t n = static_cast<int64_t>(transcript.words.size());

  std::set<int64_t> selected;
  std::vector<int64_t> ignored;
  if (words) {
    for (auto [a, b] : parseWordSpans(*words)) {
      const int64_t lo = std::min(a, b), hi = std::max(a, b);
      if (hi < 0 || lo >= n) {
        ignored.push_back(lo);
        continue;
      }
      if (lo < 0) ignored.push_back(lo);
      if (hi >= n) ignored.push_back(hi);
      for (int64_t i = std::max<int64_t>(lo, 0); i <= std::min(hi, n - 1); ++i) selected.insert(i);
    }
    if (selected.empty())
      throw ToolError{"None of the requested word indices are in range 0..." + std::to_string(n - 1) +
                      ". Re-read get_transcript."};
  } else {
    const std::set<std::string> tokens = parseWordMatches(*matches);
    for (const TimelineWord& w : transcript.words)
      if (tokens.count(normalizedToken(w.text))) selected.insert(w.index);
    if (selected.empty()) {
      std::string list;
      for (const std::string& t : tokens) list += (list.empty() ? "" : ", ") + t;
      throw ToolError{"No transcript words matched: " + list + ". Re-read get_transcript or pass exact word indices."};
    }
  }

  const int64_t keepGap = keepGapFrames(aggressiveness, editor->activeTimeline().fps);
  std::map<int64_t, std::vector<FrameRange>> rangesByTrack;
  std::vector<std::string> cutClips;
  std::vector<std::string> removedTexts;
  for (const TimelineTranscriptGroup& group : transcript.groups()) {
    std::vector<WordCutPlanner::Word> planned;
    bool any = false;
    for (const TimelineWord& w : group.words) {
      const bool picked = selected.count(w.index) > 0;
      any = any || picked;
      if (picked && w.startFrame < w.endFrame) removedTexts.push_back(w.text);
      planned.push_back({w.startFrame, w.endFrame, picked});
    }
    if (!any) continue;
    auto ranges = WordCutPlanner::cutRanges(planned, group.clipStartFrame, group.clipEndFrame, keepGap);
    if (ranges.empty()) continue;
    auto& onTrack = rangesByTrack[group.trackIndex];
    onTrack.insert(onTrack.end(), ranges.begin(), ranges.end());
    cutClips.push_back(group.clipId);
  }
  if (rangesByTrack.empty())
    throw ToolError{"The selected words resolved to no removable frames. Re-read get_transcript."};
  int64_t track = rangesByTrack.begin()->first;
  if (rangesByTrack.size() > 1) {
    std::set<std::string> groups;
    bool allLinked = true;
    for (const std::string& id : cutClips) {
      const auto at = editor->findClip(id);
      const Clip* clip = at ? &editor->activeTimeline()
                                   .tracks[static_cast<size_t>(at->trackIndex)]
                                   .clips[static_cast<size_t>(at->clipIndex)]
                            : nullptr;
      if (clip && clip->linkGroupId && !clip->linkGroupId->empty()) groups.insert(*clip->linkGroupId);
      else allLinked = false;
    }
    if (!allLinked || groups.size() != 1) {
      std::string list;
      for (const auto& [t, ranges] : rangesByTrack) list += (list.empty() ? "" : ", ") + std::to_string(t);
      throw ToolError{"Selected words span multiple unlinked tracks (" + list +
                      "). Remove words one track at a time — linked video/audio is cut automatically. If these "
                      "tracks are the same source (e.g. camera + mic), link them into one unit first."};
    }
  }

  const TimelineSnapshot snapshot = timelineSnapshot(*editor);
  const auto outcome = tools::withUndoGroup(*editor, "Remove Words (Agent)", [&] {
    return editor->rippleDeleteRangesOnTrack(track, rangesByTrack.at(track), {});
  });
  if (!outcome.isOk()) throw ToolError{"Ripple delete refused: " + outcome.reason};

  Json extra{{"removedWords", removedTexts.size()},
             {"removedFrames", outcome.report.removedFrames},
             {"cutAggressiveness", std::string(toString(aggressiveness))},
             {"transcriptionSource", context.provider == TranscriptionProvider::cloud ? "cloud" : "local"}};
  if (!removedTexts.empty()) {
    std::string text;
    for (size_t i = 0; i < removedTexts.size() && i < 24; ++i) text += (i ? " " : "") + removedTexts[i];
    if (removedTexts.size() > 24) text += " …";
    extra["removedText"] = text;
  }
  if (!ignored.empty()) {
    std::sort(ignored.begin(), ignored.end());
    extra["indicesIgnored"] = ignored;
  }
  co_return mutationResult(*editor, snapshot, {}, extra,
                           {"Word indices shifted — re-read get_transcript before another remove_words."});
}

}  // namespace tremvalo
