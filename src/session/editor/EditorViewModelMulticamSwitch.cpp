// Angle switching from the agent and the timeline's menu: requests named
// by angle labels resolved to members, run through the switching engine
// on the active timeline as one step, with the canvas transforms the
// engine is given.
#include <algorithm>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF. Just the first byte changes.
std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

int64_t roundFrames(double x) { return checked::roundClamped<int64_t>(x); }

}  // namespace

// Turns a label into a member that can be switched to, or an error that lists the labels on offer.
// For audio, an angle that carries sound is accepted beside the mics; for picture, a mic is
// refused.
Expected<MulticamSource::Member, ToolError> EditorViewModel::resolveMember(const std::string& handle,
                                                                           const MulticamSource& group,
                                                                           bool audio) const {
  // The audio pool already leaves out unsynced members, so an unsynced mic is refused as unknown,
  // while an unsynced angle gets as far as the sync check below.
  const std::vector<MulticamSource::Member> pool = audio ? multicamAudioBearers(group) : group.angles();
  const std::string kind = audio ? "mic" : "angle";
  const MulticamSource::Member* m = group.memberLabeled(handle);
  const bool accepted =
      m && (audio ? std::any_of(pool.begin(), pool.end(), [&](const auto& p) { return p.id == m->id; })
                  : m->kind != MulticamSource::MemberKind::mic);
  if (!accepted) {
    std::vector<std::string> labels;
    for (const MulticamSource::Member& p : pool) labels.push_back(p.angleLabel);
    return unexpected(ToolError{"Unknown " + kind + " '" + handle + "'. " + capitalised(kind) + "s: " + joined(labels) +
                                "."});
  }
  if (!m->sync.isUsable())
    return unexpected(ToolError{capitalised(kind) + " '" + handle +
                                "' isn't synced \u2014 pin an offset or recreate the group."});
  return *m;
}

Expected<MulticamEngine::Outcome, ToolError> EditorViewModel::switchMulticamAngles(
    const std::string& groupId, const std::vector<AngleSwitchRequest>& requests) {
  const MulticamSource* found = multicamGroup(groupId);
  if (!found) return unexpected(ToolError{"Not a multicam group: " + groupId});
  // A copy, so that the work below does not depend on the session's list of groups staying as it
  // is.
  const MulticamSource group = *found;
  if (multicamClips(groupId).empty()) return unexpected(ToolError{"The group has no clips on the active timeline."});

  // Every request is resolved before anything changes.
  std::vector<MulticamEngine::Entry> entries;
  for (const AngleSwitchRequest& request : requests) {
    const std::vector<LayoutSlot> cells = layoutSlots(request.layout);
    // Fewer angles than cells are allowed; none at all, or more than the layout has cells, refuses
    // the whole call.
    if (request.angles.empty() || request.angles.size() > cells.size()) {
      std::vector<std::string> ids;
      for (const LayoutSlot& s : cells) ids.push_back(s.id);
      return unexpected(ToolError{"Layout " + std::string(toString(request.layout)) + " takes at most " +
                                  std::to_string(cells.size()) + " angle(s): " + joined(ids) + "."});
    }
    MulticamEngine::Entry entry{request.range, {}, request.layout};
    for (const std::string& handle : request.angles) {
      // One bad handle returns here, before the timeline step is opened, so earlier requests in
      // the list are not applied either.
      auto member = resolveMember(handle, group, false);
      if (!member) return unexpected(member.error());
      // The order of the handles decides the cells: the first angle goes to the layout's first
      // slot.
      entry.slotMembers.push_back(*member);
    }
    entries.push_back(std::move(entry));
  }

  const Timeline& active = activeTimeline();
  const int64_t canvasW = active.width;
  const int64_t canvasH = active.height;
  // Placement for a picture that is not put in a slot. A clip of unknown size gets the default
  // transform.
  auto fit = [&](const Clip& c) {
    if (auto size = sourceDimensions(c)) return fitTransform(size->width, size->height, canvasW, canvasH);
    return Transform{};
  };
  // Fills the slot and crops the overflow off the source.
  auto place = [&](const Clip& c, const LayoutRect& r) {
    const double canvasAspect = static_cast<double>(canvasW) / static_cast<double>(std::max<int64_t>(canvasH, 1));
    // Slot sizes are fractions of the canvas, so the canvas aspect is needed to get the real
    // shape: a half-width, full-height slot on 1920 x 1080 is 0.5 x 1.778 = 0.889.
    const double slotAspect = r.h > 0 ? (r.w / r.h) * canvasAspect : canvasAspect;
    Crop crop;
    if (auto size = sourceDimensions(c); size && slotAspect > 0 && size->height > 0) {
      const double sourceAspect = static_cast<double>(size->width) / static_cast<double>(size->height);
      // Shapes this close count as equal, which avoids sliver crops born of rounding.
      if (std::abs(sourceAspect - slotAspect) >= 0.0001) {
        if (slotAspect < sourceAspect) {
          // The source is wider than the slot, so its sides go. A 16:9 source in the 0.889 slot
          // loses 1 - 0.889 / 1.778 = 0.5 of its width, 0.25 on each side.
          crop.left = (1 - slotAspect / sourceAspect) * 0.5;
          crop.right = 1 - slotAspect / sourceAspect - crop.left;
        } else {
          // The source is taller than the slot: the same sum with the ratio turned over, taken
          // from top and bottom.
          crop.top = (1 - sourceAspect / slotAspect) * 0.5;
          crop.bottom = 1 - sourceAspect / slotAspect - crop.top;
        }
      }
    }
    const double visibleW = std::max(1 - crop.left - crop.right, 0.0);
    const double visibleH = 1 - crop.top - crop.bottom;
    Transform t;
    // The divisions below need some picture left on both axes; otherwise the transform is simply
    // the slot.
    if (visibleW > 0 && visibleH > 0) {
      // The transform describes the uncropped frame, so it is larger than the slot. With half the
      // width visible, a slot 0.5 wide gives a width of 1.
      t.width = r.w / visibleW;
      t.height = r.h / visibleH;
      // Shifts the full frame so that its visible part starts at the slot's edge. For r.x = 0,
      // crop 0.25 and width 1 the centre is 0 - 0.25 + 0.5 = 0.25, the middle of the left half.
      t.centerX = r.x - crop.left * t.width + t.width / 2;
      t.centerY = r.y - crop.top * t.height + t.height / 2;
    } else {
      t.width = r.w;
      t.height = r.h;
      t.centerX = r.x + r.w / 2;
      t.centerY = r.y + r.h / 2;
    }
    return MulticamEngine::SlotPlacement{t, crop};
  };

  const std::map<std::string, double> durations = multicamSourceDurations(group);
  MulticamEngine::Outcome outcome;
  withTimelineSwap("Switch Angle", true, [&] {
    // The engine edits a copy, which is written back in one go, and not at all when it equals the
    // active timeline.
    Timeline edited = activeTimeline();
    outcome = MulticamEngine::apply(entries, edited, group, durations, fit, place);
    if (edited != activeTimeline()) mutateActiveTimeline([&](Timeline& t) { t = std::move(edited); });
  });
  return outcome;
}

void EditorViewModel::switchOrToast(const std::string& groupId, const AngleSwitchRequest& request) {
  // A refusal names its reason, as the agent's tools do; anything the
  // engine did not foresee gets one plain sentence.
  try {
    auto switched = switchMulticamAngles(groupId, {request});
    if (!switched) setMediaPanelToast(MediaPanelToast::warning(switched.error().message));
  } catch (const std::exception&) {
    setMediaPanelToast(MediaPanelToast::warning("Couldn't switch angle."));
  }
}

void EditorViewModel::applyMulticamLayout(const std::string& clipId, VideoLayout layout) {
  auto clip = clipFor(clipId);
  if (!clip || !clip->multicamGroupId) return;
  const MulticamSource* group = multicamGroup(*clip->multicamGroupId);
  if (!group) return;
  // The clip's own angle takes the program slot; the one it displaces
  // takes its place in the list.
  std::vector<MulticamSource::Member> angles = group->angles();
  auto own = std::find_if(angles.begin(), angles.end(),
                          [&](const MulticamSource::Member& m) { return m.mediaRef == clip->mediaRef; });
  // With angles A, B, C and a clip showing C the order becomes C, B, A. If the clip's media is not
  // among the angles, the list keeps its order.
  if (own != angles.end()) std::iter_swap(angles.begin(), own);
  AngleSwitchRequest request{{clip->startFrame, checked::addSat(clip->startFrame, clip->durationFrames)}, {}, layout};
  // Bounded by both counts: two angles in a layout of four cells fill two, and surplus angles are
  // left out.
  const size_t n = std::min(angles.size(), layoutSlots(layout).size());
  // Labels are passed on, not members, so each angle goes through resolveMember again and an
  // unsynced one turns the request into a toast.
  for (size_t i = 0; i < n; ++i) request.angles.push_back(angles[i].angleLabel);
  switchOrToast(group->id, request);
}

void EditorViewModel::switchMulticamSegment(const std::string& clipId, const std::string& handle) {
  auto at = findClip(clipId);
  if (!at) return;
  // A copy of the clip as it was on entry; its media and range are read further down, after other
  // session calls.
  const Clip clip = storedClip(*at);
  if (!clip.multicamGroupId) return;
  const MulticamSource* found = multicamGroup(*clip.multicamGroupId);
  if (!found) return;
  const MulticamSource group = *found;

  const auto& tracks = activeTimeline().tracks;
  // The same rule as in multicamProgramRows: the highest track index with picture of the group.
  // Empty when the group has sound alone here.
  std::optional<int64_t> program;
  for (const MulticamClip& c : multicamClips(group.id))
    if (tracks[c.trackIndex].type == ClipType::video && c.clip.mediaType != ClipType::audio)
      program = std::max(program.value_or(c.trackIndex), c.trackIndex);

  const bool audio = clip.mediaType == ClipType::audio;
  // Program clips go to the switching engine at the end; other clips are changed in place and
  // leave the rest of the group as it is.
  if (audio || !program || at->trackIndex != *program) {
    // One clip alone: an overlay or a microphone clip.
    auto member = resolveMember(handle, group, audio);
    if (!member) {
      setMediaPanelToast(MediaPanelToast::warning(member.error().message));
      return;
    }
    const double fps = static_cast<double>(activeTimeline().fps);
    const std::map<std::string, double> durations = multicamSourceDurations(group);
    withTimelineSwap(audio ? "Switch Mic" : "Switch Angle", true, [&] {
      // Looked up again inside the step, so that the change is made at the clip's present
      // position.
      auto where = findClip(clipId);
      if (!where) return;
      const MulticamSource::Member* current = group.member(clip.mediaRef);
      // The old member's offset is needed to carry the trim over, so a clip whose media is not in
      // the group is left alone, as is one already on the wanted member.
      if (clip.mediaRef == member->mediaRef || !current) return;
      changeStoredClip(*where, [&](Clip& c) {
        c.mediaRef = member->mediaRef;
        // Keeps the same moment of the group under the clip. Going from an offset of 2 s to one of
        // 0.5 s at 30 fps adds 45 frames, since the new recording began 1.5 s earlier.
        c.trimStartFrame = checked::addSat(
            c.trimStartFrame, roundFrames((current->sync.offsetSeconds - member->sync.offsetSeconds) * fps));
        auto length = durations.find(member->mediaRef);
        // Uses the trim just set, so it must come after it. The clip consumes speed x duration of
        // the source: 300 frames, a trim of 75 and 60 frames at speed 2 leave 105. An unknown
        // length gives 0.
        c.trimEndFrame = length != durations.end()
                             ? std::max<int64_t>(0, checked::subSat(checked::subSat(roundFrames(length->second * fps),
                                                                                    c.trimStartFrame),
                                                                    roundFrames(c.speed * static_cast<double>(
                                                                                              c.durationFrames))))
                             : 0;
      });
    });
    return;
  }
  // A program clip becomes a full-frame request over its own range, so refusals reach the user as
  // a toast in the same way as for layouts.
  switchOrToast(group.id, {{clip.startFrame, checked::addSat(clip.startFrame, clip.durationFrames)}, {handle},
                           VideoLayout::full});
}

}  // namespace tremvalo
