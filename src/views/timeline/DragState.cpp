/*
 * Answers two questions about the gesture held in the variant: which edge a trim is dragging, and
 * what letting go of the button should commit. Both only read the payload, comparing current
 * values with the original ones, and leave acting on the answer to the caller.
 */
#include "views/timeline/DragState.h"

namespace tremvalo {

std::vector<dragstate::Participant> dragstate::MoveClipDrag::all() const {
  std::vector<Participant> out;
  out.reserve(companions.size() + 1);
  out.push_back(lead);
  out.insert(out.end(), companions.begin(), companions.end());
  return out;
}

const DragState::TrimDrag* DragState::trim(bool* isLeft) const {
  // The flag is written only when a trim is found; for any other gesture it keeps the caller's
  // value.
  if (const auto* l = std::get_if<TrimLeft>(&value)) {
    if (isLeft) *isLeft = true;
    return &l->drag;
  }
  if (const auto* r = std::get_if<TrimRight>(&value)) {
    if (isLeft) *isLeft = false;
    return &r->drag;
  }
  return nullptr;
}

DragState::Release DragState::release() const {
  struct Visitor {
    Release operator()(const MoveClipDrag& m) const {
      // Frame and track must both be unchanged: delta 0 on another track is still a move. Tested
      // before isDuplicate, so a duplicate dropped in place yields nothing.
      const bool inPlace = m.deltaFrames == 0 && m.dropTarget.kind == TrackDropTarget::Kind::existingTrack &&
                           m.dropTarget.index == m.lead.originalTrack;
      if (inPlace) return Release::nothing;
      return m.isDuplicate ? Release::duplicate : Release::move;
    }
    Release trim(const TrimDrag& t) const {
      if (t.deltaFrames == 0) return Release::nothing;
      return t.isRipple ? Release::rippleTrim : Release::trim;
    }
    Release operator()(const TrimLeft& t) const { return trim(t.drag); }
    Release operator()(const TrimRight& t) const { return trim(t.drag); }
    Release operator()(const AudioVolumeKfDrag& k) const {
      // A drag from frame 40 to 52 and back, at the same level, reverts.
      return k.currentFrame == k.originalFrame && k.currentDb == k.originalDb ? Release::revertKeyframe
                                                                             : Release::commitKeyframe;
    }
    Release operator()(const FadeKneeDrag& f) const {
      return f.currentFrames == f.originalFrames ? Release::revertFade : Release::commitFade;
    }
    Release operator()(const MarqueeDrag&) const { return Release::endMarquee; }
    Release operator()(const TimelineRangeDrag&) const { return Release::settleRange; }
    Release operator()(const Idle&) const { return Release::nothing; }
    Release operator()(const ScrubPlayhead&) const { return Release::finishScrub; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tremvalo
