// smooth_joints: every butt joint of one track polished in one call —
// one-frame fades against clicks, a level glide where the two sides differ
// by more than 3 dB, and on video tracks an eye-line punch-in that masks a
// real jump cut. All listening and looking happens first (suspending);
// the edits come at the end, in at most two undo groups, on clips found
// again by id.
#include <algorithm>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/vision/FaceDetector.h"
#include "services/agent/tools/JointSmoother.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

// ---- Pure decisions ----

std::pair<double, double> JointSmoother::eyePoint(const NormRect& face) {
  // Eyes are taken to lie in the middle of the face box, 40 % down from its top edge. A box at x
  // 0.4, y 0.2 with width 0.2 and height 0.3 gives (0.5, 0.32).
  return {face.x + 0.5 * face.w, face.y + 0.4 * face.h};
}

// Returns one action per joint, in the order given. Matching joints alternate: three in a row give
// punchIn, release, punchIn. A joint lacking a face on either side, or with faces too different,
// gives none.
std::vector<JointSmoother::PunchAction> JointSmoother::punchDecisions(
    const std::vector<std::pair<std::optional<NormRect>, std::optional<NormRect>>>& joints) {
  std::vector<PunchAction> out;
  // Whether the clip to the left of the current joint is punched in according to the decisions so
  // far.
  bool punched = false;
  for (const auto& [left, right] : joints) {
    PunchAction action = PunchAction::none;
    // The height test keeps the ratio below from dividing by zero.
    if (left && right && left->h > 0) {
      const double dx = (right->x + right->w / 2) - (left->x + left->w / 2);
      const double dy = (right->y + right->h / 2) - (left->y + left->h / 2);
      const double ratio = right->h / left->h;
      // The same framing means face centres at most 0.12 apart and similar heights. Heights of
      // 0.30 and 0.36 give a ratio of 1.2 and pass; 0.30 and 0.50 give 1.67, which counts as a
      // change of shot.
      if (std::hypot(dx, dy) <= 0.12 && ratio >= 0.7 && ratio <= 1.45) {
        action = punched ? PunchAction::release : PunchAction::punchIn;
        punched = !punched;
      }
    }
    // A joint left alone breaks the chain, so the next matching one starts again with a punch-in.
    if (action == PunchAction::none) punched = false;
    out.push_back(action);
  }
  return out;
}

// Enlarges the right clip about its own eye point, then shifts it so that the eye lands where the
// left clip shows its eye. Eye points are fractions of each picture; the transforms turn them into
// canvas positions.
Transform JointSmoother::punchIn(const Transform& base, const Transform& right, std::pair<double, double> leftEye,
                                 std::pair<double, double> rightEye) {
  const double lx = base.centerX - base.width / 2 + leftEye.first * base.width;
  const double ly = base.centerY - base.height / 2 + leftEye.second * base.height;
  const double tx = right.centerX - right.width / 2;
  const double ty = right.centerY - right.height / 2;
  const double px = tx + rightEye.first * right.width;
  const double py = ty + rightEye.second * right.height;
  // The shift is limited to 0.06 per axis. Eyes 0.1 apart therefore end up 0.04 apart rather than
  // dragging the picture further.
  const double ox = std::clamp(lx - px, -0.06, 0.06);
  const double oy = std::clamp(ly - py, -0.06, 0.06);
  Transform out = right;
  out.width = kPunchScale * right.width;
  out.height = kPunchScale * right.height;
  // New left edge that keeps the eye fixed while scaling, plus the shift. For two full-frame clips
  // with eyes at 0.45 and 0.5 and a scale of 1.08: 0.5 - 0.54 - 0.05 = -0.09. The centre becomes
  // 0.45, and the eye sits at -0.09 + 0.54 = 0.45, on the left one.
  const double nx = px - kPunchScale * (px - tx) + ox;
  const double ny = py - kPunchScale * (py - ty) + oy;
  out.centerX = nx + out.width / 2;
  out.centerY = ny + out.height / 2;
  out.flipHorizontal = false;
  out.flipVertical = false;
  return out;
}

// ---- Looking at the session ----

std::optional<int64_t> ToolExecutor::storylineTrackIndex(const EditorViewModel& editor) {
  const Timeline& timeline = editor.activeTimeline();
  std::optional<int64_t> choice;
  int64_t weight = 0;
  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& t = timeline.tracks[i];
    if (t.role == TrackRole::overlay || t.clips.empty()) continue;
    if (std::any_of(t.clips.begin(), t.clips.end(), [](const Clip& c) { return c.mediaType == ClipType::text; }))
      continue;
    int64_t w = 0;
    // Saturating, so extreme durations cannot overflow the sum.
    for (const Clip& c : t.clips) w = checked::addSat(w, c.durationFrames);
    if (!choice || (t.type == ClipType::video && w > weight)) {
      choice = static_cast<int64_t>(i);
      weight = w;
    }
  }
  return choice;
}

// Finds the tallest face near one end of a clip, or none if the clip is not video, has no local
// file, cannot be read there or shows no face large enough. The clip is taken by value, and the
// editor is read only before the suspension.
QCoro::Task<std::optional<NormRect>> ToolExecutor::jointFace(Clip clip, Edge edge, const EditorViewModel& editor,
                                                              int64_t fps) {
  if (clip.mediaType != ClipType::video || clip.sourceClipType != ClipType::video) co_return std::nullopt;
  std::optional<std::string> path;
  for (const MediaAssetRef& a : editor.mediaAssets())
    if (a && a->id() == clip.mediaRef) {
      if (a->type() == ClipType::video && a->url().isLocalFile()) path = filename::localPath(a->url());
      break;
    }
  if (!path) co_return std::nullopt;
  const double s = std::max(clip.speed, 0.0001);
  const double rate = static_cast<double>(std::max<int64_t>(fps, 1));
  const double in = static_cast<double>(clip.trimStartFrame) / rate;
  // End of the used stretch in source seconds; speed scales the duration but not the trim. At 30
  // fps with trim 60, duration 90 and speed 2 the clip uses seconds 2 to 8.
  const double out = (s * static_cast<double>(clip.durationFrames) + static_cast<double>(clip.trimStartFrame)) / rate;
  // Looks 0.12 s inside the edge: 2.12 for the head and 7.88 for the tail of a clip using seconds
  // 2 to 8. In a shorter stretch the time stops at the opposite end instead of leaving the clip.
  const double at = edge == Edge::head ? std::min(in + 0.12, out) : std::max(in, out - 0.12);
  auto work = async::runDetached([path = *path, at]() -> std::optional<NormRect> {
    auto picture = FrameGrabber::grab(path, at, 0.1, 480);
    if (!picture) return std::nullopt;
    std::optional<FaceDetector::Box> tallest;
    for (const FaceDetector::Box& b : FaceDetector::detect(*picture))
      if (b.h >= 0.1 && (!tallest || b.h > tallest->h)) tallest = b;
    if (!tallest) return std::nullopt;
    // Turns the vertical axis over, since eyePoint measures from the top: a box with y 0.6 and
    // height 0.3 gets y 0.1.
    return NormRect{tallest->x, 1 - tallest->y - tallest->h, tallest->w, tallest->h};
  });
  co_return co_await work;
}

// ---- The tool ----

QCoro::Task<ToolResult> ToolExecutor::smoothJoints(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"trackIndex"}, "smooth_joints");
  const int64_t fps = std::max<int64_t>(editor->activeTimeline().fps, 1);
  int64_t trackIndex = 0;
  if (auto given = argInt(args, "trackIndex")) {
    if (!checked::validIndex(*given, editor->activeTimeline().tracks.size()))
      throw ToolError{"Track index out of range: " + std::to_string(*given)};
    trackIndex = *given;
  } else if (auto storyline = storylineTrackIndex(*editor)) {
    trackIndex = *storyline;
  } else {
    throw ToolError{"No storyline track with clips to smooth."};
  }

  // A copy, because the timeline may change while the readings below are awaited.
  std::vector<Clip> sorted = editor->activeTimeline().tracks[static_cast<size_t>(trackIndex)].clips;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
  std::vector<std::pair<Clip, Clip>> joints;
  // A joint needs the left clip to end exactly where the right one starts: start 0 with duration
  // 100 meets start 100. A gap or an overlap of a single frame is no joint.
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i - 1].startFrame + sorted[i - 1].durationFrames == sorted[i].startFrame)
      joints.emplace_back(sorted[i - 1], sorted[i]);
  if (joints.empty())
    co_return ToolResult::text("No butt joints on track " + std::to_string(trackIndex) + " — nothing to smooth.");

  // Holds clip ids instead of clips, as the edits follow later. `stepDb` is right minus left and
  // stays empty if either side could not be measured; a `matchDb` of 0 means no glide.
  struct LevelPlan {
    std::string leftAudio, rightAudio;
    int64_t jointFrame;
    std::optional<double> stepDb;
    double matchDb;
  };
  std::vector<LevelPlan> plans;
  for (const auto& [left, right] : joints) {
    const auto leftSide = audioSide(left, *editor);
    const auto rightSide = audioSide(right, *editor);
    // A joint needs sound on both sides. Joints dropped here are not counted in `jointsChecked`.
    if (!leftSide || !rightSide) continue;
    LevelPlan plan{leftSide->id, rightSide->id, right.startFrame, std::nullopt, 0};
    auto leftReading = edgeRmsDb(*leftSide, Edge::tail, *editor, fps);
    const auto leftDb = co_await leftReading;
    if (!editor) throw ToolError{"Editor not available"};
    if (leftDb) {
      auto rightReading = edgeRmsDb(*rightSide, Edge::head, *editor, fps);
      const auto rightDb = co_await rightReading;
      if (!editor) throw ToolError{"Editor not available"};
      if (rightDb) {
        const double step = *rightDb - *leftDb;
        plan.stepDb = step;
        // Sides at or below -38 dB are left alone. The correction opposes the step and is capped
        // at 4 dB: from -20 to -14 the step is 6 and the match -4; from -20 to -16.5 it is -3.5.
        if (*leftDb > -38 && *rightDb > -38 && std::abs(step) > 3) plan.matchDb = std::clamp(-step, -4.0, 4.0);
      }
    }
    // Kept even without a reading, so the joint still gets its fades.
    plans.push_back(plan);
  }
  if (plans.empty()) co_return ToolResult::text("Joints have no audio clips — nothing to smooth.");

  struct PunchJoint {
    std::string leftClipId, rightClipId;
    int64_t jointFrame;
    std::optional<std::pair<double, double>> leftEye, rightEye;
  };
  std::vector<PunchJoint> punchJoints;
  // Runs parallel to `punchJoints`, one entry per joint. The actions are later matched to joints
  // by index, so both lists must grow together.
  std::vector<std::pair<std::optional<NormRect>, std::optional<NormRect>>> faces;
  // The track list is read afresh, and the index checked again, because tracks may have gone
  // during the listening.
  const auto& tracksNow = editor->activeTimeline().tracks;
  const bool videoTrack = checked::validIndex(trackIndex, tracksNow.size()) &&
                          tracksNow[static_cast<size_t>(trackIndex)].type == ClipType::video;
  if (videoTrack) {
    for (const auto& [left, right] : joints) {
      auto leftLook = jointFace(left, Edge::tail, *editor, fps);
      const auto leftFace = co_await leftLook;
      if (!editor) throw ToolError{"Editor not available"};
      auto rightLook = jointFace(right, Edge::head, *editor, fps);
      const auto rightFace = co_await rightLook;
      if (!editor) throw ToolError{"Editor not available"};
      faces.emplace_back(leftFace, rightFace);
      PunchJoint p{left.id, right.id, right.startFrame, std::nullopt, std::nullopt};
      if (leftFace) p.leftEye = JointSmoother::eyePoint(*leftFace);
      if (rightFace) p.rightEye = JointSmoother::eyePoint(*rightFace);
      punchJoints.push_back(p);
    }
  }

  // About 0.35 s, so 8 frames at 24 fps. The minimum of 2 keeps the two glide keyframes apart at
  // very low rates.
  const int64_t glideFrames = std::max<int64_t>(2, checked::roundToInt<int64_t>(0.35 * static_cast<double>(fps)).value_or(2));
  // No suspension follows, so the reference to the editor stays valid and the snapshot shows the
  // session just before the edits.
  const TimelineSnapshot before = timelineSnapshot(*editor);
  EditorViewModel& vm = *editor;
  int64_t fadesSet = 0;
  int64_t skippedKeyframed = 0;
  Json levelMatches = Json::array();
  tools::withUndoGroup(vm, "Smooth Joints (Agent)", [&] {
    for (const LevelPlan& p : plans) {
      // Only a missing fade is filled in; an existing one of any length stays and is not counted.
      vm.commitClipProperty(p.leftAudio, [&](Clip& c) {
        if (c.fadeOutFrames == 0) {
          c.fadeOutFrames = 1;
          ++fadesSet;
        }
      });
      vm.commitClipProperty(p.rightAudio, [&](Clip& c) {
        if (c.fadeInFrames == 0) {
          c.fadeInFrames = 1;
          ++fadesSet;
        }
      });
      if (p.matchDb == 0) continue;
      vm.commitClipProperty(p.rightAudio, [&](Clip& c) {
        // Existing volume keyframes are kept rather than overwritten; the clip is counted and
        // reported for a check by ear.
        if (c.volumeTrack && !c.volumeTrack->empty()) {
          ++skippedKeyframed;
          return;
        }
        KeyframeTrack<double> glide;
        // The right clip starts offset towards the left one's level and returns to its own by the
        // end of the glide, for example from -4 dB to 0.
        glide.upsert({0, p.matchDb, Interpolation::smooth});
        glide.upsert({glideFrames, 0.0, Interpolation::smooth});
        c.volumeTrack = glide;
        Json match = {{"frame", p.jointFrame}, {"matchDb", p.matchDb}};
        if (p.stepDb) match["stepDb"] = std::round(*p.stepDb * 10.0) / 10.0;
        levelMatches.push_back(std::move(match));
      });
    }
  });

  Json punches = Json::array();
  if (videoTrack && !punchJoints.empty()) {
    const auto actions = JointSmoother::punchDecisions(faces);
    std::map<std::string, Transform> given;
    // A group of its own, so the zooms can be undone while the audio smoothing stays.
    tools::withUndoGroup(vm, "Punch-In Joints (Agent)", [&] {
      for (size_t i = 0; i < punchJoints.size(); ++i) {
        const PunchJoint& j = punchJoints[i];
        // Needs no edit: the clip right of this joint was not zoomed and simply shows its own
        // transform. The entry only reports it.
        if (actions[i] == JointSmoother::PunchAction::release) {
          punches.push_back({{"frame", j.jointFrame}, {"action", "release (base)"}});
          continue;
        }
        if (actions[i] != JointSmoother::PunchAction::punchIn || !j.leftEye || !j.rightEye) continue;
        const auto left = vm.clipFor(j.leftClipId);
        const auto right = vm.clipFor(j.rightClipId);
        // Either clip may have been deleted during the waits.
        if (!left || !right) continue;
        // Only a clip with the default crop and no position, scale or rotation keyframes is
        // zoomed, as the punch-in sets nothing but the static transform.
        const bool framed = right->crop == Crop{} && (!right->positionTrack || right->positionTrack->empty()) &&
                            (!right->scaleTrack || right->scaleTrack->empty()) &&
                            (!right->rotationTrack || right->rotationTrack->empty());
        if (!framed) continue;
        auto base = given.find(j.leftClipId);
        const Transform zoomed = JointSmoother::punchIn(base != given.end() ? base->second : left->transform,
                                                        right->transform, *j.leftEye, *j.rightEye);
        vm.commitClipProperty(j.rightClipId, [&](Clip& c) { c.transform = zoomed; });
        given[j.rightClipId] = zoomed;
        punches.push_back({{"frame", j.jointFrame}, {"action", "punchIn \u00D71.08"}});
      }
    });
  }

  Json extra = {{"jointsChecked", static_cast<int64_t>(plans.size())}, {"fadesSet", fadesSet}, {"levelMatches", levelMatches}};
  // Optional keys appear only when there is something to report.
  if (skippedKeyframed > 0) extra["skippedKeyframedClips"] = skippedKeyframed;
  if (!punches.empty()) extra["punchIns"] = punches;
  std::vector<std::string> notes{"Audio joints smoothed: 1-frame fades kill clicks; level steps > 3 dB glide over " +
                                 std::to_string(glideFrames) + " frames."};
  if (skippedKeyframed > 0)
    notes.push_back(std::to_string(skippedKeyframed) +
                    " clip(s) kept their existing volume keyframes — review those joints by ear.");
  if (videoTrack && punches.empty()) notes.push_back("No talking-head joints found — video transforms untouched.");
  if (!punches.empty())
    notes.push_back("Real jump cuts (same framing on both sides) masked with eye-line punch-ins \u00D71.08; the next "
                    "matching joint returns the clip to its exact base transform. Shot changes are left untouched — "
                    "those cuts are already clean.");
  co_return mutationResult(vm, before, {}, extra, notes);
}

}  // namespace tremvalo
