#pragma once
// What the frame renderer draws for one segment of composition time: the
// layers visible throughout the segment, bottom first, each with the clip
// it shows and how its source picture is oriented.
//
// Header-only plain data, so the renderer needs no link to the build.
// Made by the composition build on its own task, then immutable: the
// compositor's workers read instructions concurrently for as long as the
// video composition holding them is in use. No locks are needed.
//
// Coordinates: natSize and preferredTransform are in pixels, top-left
// origin, y down (the media engine's AffineTransform convention).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/models/SharedClip.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

// Where a picture clip's source sits: its upright size, and the transform
// that turns the stored picture upright at the origin.
struct ClipGeometry {
  SizeF naturalSize;
  AffineTransform transform;
  bool operator==(const ClipGeometry&) const = default;
};

struct LayerPlan {
  // Where the layer's picture comes from. Only the fields of `kind` mean
  // anything: trackId for a track layer; children and canvas for a group.
  struct Source {
    enum class Kind { track, group, text };
    Kind kind = Kind::text;
    // The composition video track whose frame the layer shows.
    int32_t trackId = 0;
    // A nested timeline drawn on a canvas of its own size, bottom first.
    std::vector<LayerPlan> children;
    SizeF canvas;

    static Source track(int32_t trackId);
    static Source group(std::vector<LayerPlan> children, SizeF canvas);
    static Source text();

    bool operator==(const Source&) const;
  };

  Source source;
  // The clip as it stands in the timeline (nested clips already laid onto
  // the parent's time); timing, opacity, fades, crop, effects, blur
  // regions, transform, keyframes, text and blend mode are read from it.
  SharedClip clip;
  // The picture as displayed: the upright source size for a track layer,
  // the render size for top-level text, the child canvas for a group and
  // for text inside a nest.
  SizeF natSize;
  // Track layers: turns the stored source picture upright with its corner
  // at the origin. Identity for text and groups.
  AffineTransform preferredTransform;

  bool operator==(const LayerPlan&) const = default;

  // Appends the track id of a track layer, and those of a group's children
  // in order; text adds nothing.
  void collectTrackIDs(std::vector<int32_t>& into) const;
};

class CompositorInstruction final : public VideoCompositionInstruction {
 public:
  // A layer as an instruction keeps it. A long timeline has an instruction
  // for nearly every cut, each with a layer per visible track: a track
  // layer is kept as its clip, its track and its source's geometry (shared
  // with every other clip of that source), and is made into a LayerPlan
  // only when the frame is drawn; any other layer as its whole plan.
  class Layer {
   public:
    static Layer track(SharedClip clip, int32_t trackId, std::shared_ptr<const ClipGeometry> geometry) {
      return Layer(std::move(clip), std::move(geometry), trackId, false);
    }
    static Layer whole(std::shared_ptr<const LayerPlan> plan) { return Layer({}, std::move(plan), 0, true); }

    LayerPlan made() const;
    // As LayerPlan::collectTrackIDs.
    void collectTrackIDs(std::vector<int32_t>& into) const;

   private:
    Layer(SharedClip clip, std::shared_ptr<const void> held, int32_t trackId, bool whole)
        : clip_(std::move(clip)), held_(std::move(held)), trackId_(trackId), whole_(whole) {}

    SharedClip clip_;  // a track layer's
    // A track layer's geometry (never null), or any other layer's whole
    // plan: one pointer for either.
    std::shared_ptr<const void> held_;
    int32_t trackId_ = 0;
    bool whole_ = false;
  };

  // fps turns a composition time into a timeline frame number.
  CompositorInstruction(MediaTimeRange timeRange, std::vector<LayerPlan> layers, SizeF renderSize,
                        int64_t fps);
  CompositorInstruction(MediaTimeRange timeRange, std::vector<Layer> layers, SizeF renderSize, int64_t fps);

  MediaTimeRange timeRange() const override { return timeRange_; }
  // Every distinct track the layers draw from, in first-use order; empty
  // when no layer needs one.
  std::vector<int32_t> requiredSourceTrackIds() const override;
  // Nothing is passed through: every frame goes through the compositor.
  int32_t passthroughTrackId() const override { return 0; }
  bool enablePostProcessing() const override { return true; }
  bool containsTweening() const override { return true; }

  // Made afresh on each call: hold the result while reading it.
  std::vector<LayerPlan> layers() const;
  SizeF renderSize() const { return renderSize_; }
  int64_t fps() const { return fps_; }

 private:
  MediaTimeRange timeRange_;
  std::vector<Layer> layers_;
  SizeF renderSize_;
  int64_t fps_;
};

inline LayerPlan::Source LayerPlan::Source::track(int32_t trackId) {
  Source s;
  s.kind = Kind::track;
  s.trackId = trackId;
  return s;
}

inline LayerPlan::Source LayerPlan::Source::group(std::vector<LayerPlan> children, SizeF canvas) {
  Source s;
  s.kind = Kind::group;
  s.children = std::move(children);
  s.canvas = canvas;
  return s;
}

inline LayerPlan::Source LayerPlan::Source::text() { return Source{}; }

// Out of the class, where LayerPlan is complete, so children compare.
inline bool LayerPlan::Source::operator==(const Source& o) const {
  return kind == o.kind && trackId == o.trackId && canvas == o.canvas && children == o.children;
}

inline void LayerPlan::collectTrackIDs(std::vector<int32_t>& into) const {
  switch (source.kind) {
    case Source::Kind::track:
      into.push_back(source.trackId);
      break;
    case Source::Kind::group:
      for (const LayerPlan& child : source.children) child.collectTrackIDs(into);
      break;
    case Source::Kind::text:
      break;
  }
}

inline LayerPlan CompositorInstruction::Layer::made() const {
  if (whole_) return *static_cast<const LayerPlan*>(held_.get());
  const auto* geometry = static_cast<const ClipGeometry*>(held_.get());
  return LayerPlan{LayerPlan::Source::track(trackId_), clip_, geometry->naturalSize, geometry->transform};
}

inline void CompositorInstruction::Layer::collectTrackIDs(std::vector<int32_t>& into) const {
  if (whole_)
    static_cast<const LayerPlan*>(held_.get())->collectTrackIDs(into);
  else
    into.push_back(trackId_);
}

inline CompositorInstruction::CompositorInstruction(MediaTimeRange timeRange, std::vector<LayerPlan> layers,
                                                    SizeF renderSize, int64_t fps)
    : CompositorInstruction(timeRange,
                            [&layers] {
                              std::vector<Layer> kept;
                              kept.reserve(layers.size());
                              for (LayerPlan& l : layers)
                                kept.push_back(Layer::whole(std::make_shared<const LayerPlan>(std::move(l))));
                              return kept;
                            }(),
                            renderSize, fps) {}

inline CompositorInstruction::CompositorInstruction(MediaTimeRange timeRange, std::vector<Layer> layers,
                                                    SizeF renderSize, int64_t fps)
    : timeRange_(timeRange), layers_(std::move(layers)), renderSize_(renderSize), fps_(fps) {}

// Found on each call rather than kept: a few layers to read, where a long
// timeline would keep a list per instruction.
inline std::vector<int32_t> CompositorInstruction::requiredSourceTrackIds() const {
  std::vector<int32_t> all;
  for (const Layer& layer : layers_) layer.collectTrackIDs(all);
  std::vector<int32_t> ids;
  for (int32_t id : all)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

inline std::vector<LayerPlan> CompositorInstruction::layers() const {
  std::vector<LayerPlan> out;
  out.reserve(layers_.size());
  for (const Layer& layer : layers_) out.push_back(layer.made());
  return out;
}

}  // namespace tremvalo
