#pragma once
// The root of project.json: every timeline of the project, the open and
// active ones with their saved views, the speakers, the multicam groups
// that clips refer to, the project's documents and its output loudness.
//
// The root decodes strictly (a present key of the wrong shape fails the
// whole file); lenience lives only inside the nested records that have
// it. A file that is one bare timeline opens as a project of that
// timeline.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/MulticamSource.h"
#include "core/models/ProjectDocument.h"
#include "core/models/SpeakerRegistry.h"
#include "core/models/Timeline.h"
#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo {

struct ProjectFile {
  static constexpr double kDefaultOutputLoudnessLUFS = -14;

  std::vector<Timeline> timelines;  // at least one in a decoded file
  std::optional<std::string> activeTimelineId;
  std::optional<std::vector<std::string>> openTimelineIds;  // tab order
  std::optional<std::map<std::string, TimelineViewState>> viewStates;  // by timeline id
  std::optional<std::vector<SpeakerRegistryEntry>> speakers;
  std::optional<std::vector<MulticamSource>> multicamGroups;
  std::optional<std::vector<ProjectDocument>> documents;  // newest first
  std::optional<bool> outputLoudnessEnabled;
  std::optional<double> outputLoudnessLUFS;

  bool operator==(const ProjectFile&) const = default;

  // --- What the stored values mean when the project is opened ---

  // The stored active id when it names a timeline, else the first
  // timeline's id ("" without timelines).
  std::string resolvedActiveTimelineId() const;
  // The stored tabs naming existing timelines, in order, with the active
  // timeline appended when it is not among them.
  std::vector<std::string> resolvedOpenTimelineIds() const;
  bool resolvedOutputLoudnessEnabled() const { return outputLoudnessEnabled.value_or(false); }
  double resolvedOutputLoudnessLUFS() const {
    return outputLoudnessLUFS.value_or(kDefaultOutputLoudnessLUFS);
  }
};

// Keys in declaration order, absent fields left out; view states by id.
Json toJson(const ProjectFile& f);
// One JSON value as a root; no bare-timeline fallback and no check for an
// empty timeline list (decodeProjectFile does both).
json::Decoded<ProjectFile> decodeProjectFileRoot(const Json& j);

// The bytes of project.json: parsed, decoded as a root that must hold a
// timeline, else as one bare timeline (active and open, nothing else set).
// When both fail, the error is the root's ("project has no timelines" for
// an empty list).
json::Decoded<ProjectFile> decodeProjectFile(std::string_view bytes);
// Compact, keys as written, "/" escaped; fails on a number that is not
// finite.
Expected<std::string, json::WriteError> encodeProjectFile(const ProjectFile& f);

// The ids of the multicam groups that some clip of some timeline carries.
std::set<std::string> referencedMulticamGroupIds(const std::vector<Timeline>& timelines);
// The groups worth saving: those a clip still refers to, in stored order;
// none when no group qualifies (the file then has no "multicamGroups").
std::optional<std::vector<MulticamSource>> savedMulticamGroups(
    const std::vector<MulticamSource>& groups, const std::vector<Timeline>& timelines);

}  // namespace tremvalo
