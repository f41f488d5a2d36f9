#pragma once
// The pieces of a build made from the build of an earlier state of the
// same timeline (CompositionBuilder::rebuild). Internal to the build.
//
// A track's lanes depend on its clips and type, the media resolvers and
// the ids handed out before it: when those are what they were, its
// composition tracks, mappings, geometry and verdicts are copied. The
// instructions depend on every track's clips, slots and visibility: they
// are made again only over the frames the changed clips covered, before
// and after the edit.
#include <vector>

#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo::incremental {

// The earlier build can be followed: the same canvas, render size, master
// gain, missing media and number of tracks.
bool fits(const CompositionBuildRecord& base, const Timeline& timeline,
          const CompositionBuilder::BuildArguments& arguments);
// Lanes of these clips are made from the clips alone.
bool reusableClips(const std::vector<SharedClip>& clips);
// The same type and clip objects, reusable, after the same track ids.
bool sameLane(const CompositionBuildRecord::TrackPart& old,
              const CompositionBuildRecord::TrackPart& now);
// Copies the old part's composition tracks and mappings into the build.
bool copyLane(const CompositionBuildRecord::TrackPart& old, const CompositionResult& previous,
              CompositionBuilder::BuildContext& ctx);
// The build's geometry and verdicts from the tracks' outputs.
void gatherOutputs(const CompositionBuildRecord& record, CompositionBuilder::BuildContext& ctx);
// The audio mix and the instructions, from the earlier ones where the
// tracks behind them did not change.
CompositionBuilder::Visuals patchedVisuals(const Timeline& timeline,
                                           const CompositionBuildRecord& record,
                                           const std::vector<bool>& reused,
                                           const CompositionBuildRecord& base,
                                           const CompositionResult& previous,
                                           const CompositionBuilder::BuildContext& ctx,
                                           const MediaTime& duration,
                                           const CompositionBuilder::BuildArguments& arguments);

}  // namespace tremvalo::incremental
