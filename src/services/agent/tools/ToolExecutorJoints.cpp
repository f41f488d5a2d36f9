// inspect_joints: the read-only check after speech cuts. For each joint
// of the storyline video tracks it reports speech running into or starting
// right at the cut, words cut in half, and leftover clips too short to
// matter, each with the words around the cut.
#include <algorithm>

#include <QString>

#include "core/platform/json/JsonWriter.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

// The last four words ending by the cut (one frame of slack), "‖", the
// first four starting from it.
std::string contextText(int64_t cut, const std::vector<const TimelineWord*>& words) {
  std::vector<std::string> before, after;
  for (const TimelineWord* w : words) {
    if (w->endFrame <= cut + 1) before.push_back(w->text);
    if (w->startFrame >= cut - 1 && after.size() < 4) after.push_back(w->text);
  }
  if (before.size() > 4) before.erase(before.begin(), before.end() - 4);
  auto joined = [](const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : " ") + t;
    return out;
  };
  return QString::fromStdString(joined(before) + " ‖ " + joined(after)).trimmed().toStdString();
}

}  // namespace

QCoro::Task<ToolResult> ToolExecutor::inspectJoints(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"language"}, "inspect_joints");
  const TranscriptionToolContext context = transcriptionContext(args, "inspect_joints", true);
  auto building = timelineTranscript(editor, context);
  const TimelineTranscript transcript = co_await building;
  if (!editor) throw ToolError{"Editor not available"};

  const Timeline& timeline = editor->activeTimeline();
  const int64_t fps = std::max<int64_t>(timeline.fps, 1);
  const int64_t microLimit = std::max<int64_t>(2, static_cast<int64_t>(static_cast<double>(fps) * 0.3));
  int64_t joints = 0;
  Json issues = Json::array();
  for (size_t t = 0; t < timeline.tracks.size(); ++t) {
    const Track& track = timeline.tracks[t];
    if (track.type != ClipType::video || track.clips.empty()) continue;
    if (std::any_of(track.clips.begin(), track.clips.end(), [](const Clip& c) { return c.mediaType == ClipType::text; }))
      continue;
    const int64_t index = static_cast<int64_t>(t);
    std::vector<const Clip*> clips;
    for (const Clip& c : track.clips) clips.push_back(&c);
    std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
    std::vector<const TimelineWord*> words;
    for (const TimelineWord& w : transcript.words)
      if (w.trackIndex == index) words.push_back(&w);
    std::stable_sort(words.begin(), words.end(),
                     [](const TimelineWord* a, const TimelineWord* b) { return a->startFrame < b->startFrame; });

    for (const Clip* c : clips)
      if (c->durationFrames < microLimit)
        issues.push_back(Json{{"trackIndex", index},
                              {"frame", c->startFrame},
                              {"issue", "micro_fragment"},
                              {"detail", "Clip " + c->id + " is " + std::to_string(c->durationFrames) +
                                             " frames (< 0.3 s) — merge it into a neighbour cut or remove it "
                                             "entirely."}});
    for (size_t i = 0; i + 1 < clips.size(); ++i) {
      ++joints;
      const Clip& a = *clips[i];
      const Clip& b = *clips[i + 1];
      const int64_t cut = b.startFrame;
      std::vector<std::string> messages;
      const TimelineWord* tail = nullptr;
      const TimelineWord* head = nullptr;
      for (const TimelineWord* w : words) {
        if (w->clipId == a.id) tail = w;
        if (!head && w->clipId == b.id) head = w;
      }
      if (tail && cut - tail->endFrame <= 1)
        messages.push_back("speech runs right into the cut: «" + tail->text + "» ends " +
                           std::to_string(std::max<int64_t>(cut - tail->endFrame, 0)) +
                           "f before it — its tail is probably clipped");
      if (head && head->startFrame - cut <= 1)
        messages.push_back("speech starts right at the cut: «" + head->text + "» — its head may be clipped");
      if (std::any_of(words.begin(), words.end(),
                      [&](const TimelineWord* w) { return w->startFrame < cut - 1 && w->endFrame > cut + 1; }))
        messages.push_back("a word straddles this joint — it is cut in half");
      if (messages.empty()) continue;
      std::string detail;
      for (const std::string& m : messages) detail += (detail.empty() ? "" : "; ") + m;
      issues.push_back(Json{{"trackIndex", index},
                            {"frame", cut},
                            {"issue", "bad_joint"},
                            {"detail", detail},
                            {"context", contextText(cut, words)}});
    }
  }
  if (issues.empty())
    co_return ToolResult::text("Joints clean: " + std::to_string(joints) +
                               " checked, no clipped words, no micro-fragments, no speech cut mid-flow.");
  const Json report{{"jointsChecked", joints},
                    {"issuesFound", issues.size()},
                    {"issues", std::move(issues)},
                    {"howToFix",
                     "For clipped words: widen the cut to the word boundary with remove_words on the damaged word "
                     "(it re-cuts with proper spacing), or undo and re-cut. For micro-fragments: merge into the "
                     "neighbouring cut with one ripple_delete_ranges range. Re-run inspect_joints until clean."}};
  auto text = json::write(report, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  if (!text) throw ToolError{"Failed to encode joints report"};
  co_return ToolResult::text(*text);
}

}  // namespace tremvalo
