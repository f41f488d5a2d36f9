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
#include <utility>
#include <vector>

#include "core/models/SharedClip.h"
#include "core/platform/media/AffineTransform.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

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
  // fps turns a composition time into a timeline frame number.
  CompositorInstruction(MediaTimeRange timeRange, std::vector<LayerPlan> layers, SizeF renderSize,
                        int64_t fps);

  MediaTimeRange timeRange() const override { return timeRange_; }
  // Every distinct track the layers draw from, in first-use order; empty
  // when no layer needs one.
  std::vector<int32_t> requiredSourceTrackIds() const override { return requiredTrackIds_; }
  // Nothing is passed through: every frame goes through the compositor.
  int32_t passthroughTrackId() const override { return 0; }
  bool enablePostProcessing() const override { return true; }
  bool containsTweening() const override { return true; }

  const std::vector<LayerPlan>& layers() const { return layers_; }
  SizeF renderSize() const { return renderSize_; }
  int64_t fps() const { return fps_; }

 private:
  MediaTimeRange timeRange_;
  std::vector<LayerPlan> layers_;
  SizeF renderSize_;
  int64_t fps_;
  std::vector<int32_t> requiredTrackIds_;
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

inline CompositorInstruction::CompositorInstruction(MediaTimeRange timeRange,
                                                    std::vector<LayerPlan> layers, SizeF renderSize,
                                                    int64_t fps)
    : timeRange_(timeRange), layers_(std::move(layers)), renderSize_(renderSize), fps_(fps) {
  std::vector<int32_t> all;
  for (const LayerPlan& layer : layers_) layer.collectTrackIDs(all);
  for (int32_t id : all) {
    if (std::find(requiredTrackIds_.begin(), requiredTrackIds_.end(), id) ==
        requiredTrackIds_.end())
      requiredTrackIds_.push_back(id);
  }
}

}  // namespace tremvalo
