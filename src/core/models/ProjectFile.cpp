/*
 * Reads and writes the project file and settles which timelines are active and open and which
 * multicam groups are worth saving. Every decoding entry ends in decodeRoot(); those that take
 * bytes go through decodeProjectFileAt(), which also accepts a lone timeline. Both ways of writing
 * start from rootFields() and add the timelines to it.
 */
#include "core/models/ProjectFile.h"
#include "core/models/FileCoding.h"
#include "core/models/ProjectFileStream.h"

#include <algorithm>

#include "core/platform/json/SplicedWriter.h"

namespace tremvalo {
namespace {

using json::DecodeError;
using json::Field;

template <class T, class Encode>
Json arrayOf(const std::vector<T>& items, Encode encode) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(encode(item));
  return a;
}

// One bad state fails the whole map. A key met twice keeps its later value.
json::Decoded<std::map<std::string, TimelineViewState>> decodeViewStates(json::View j) {
  if (!j.is_object())
    return unexpected(
        DecodeError{DecodeError::Kind::typeMismatch, "", "Expected to decode Dictionary"});
  std::map<std::string, TimelineViewState> out;
  for (const auto& [key, value] : j.members()) {
    auto v = decoding::decodeTimelineViewState(value);
    if (!v) {
      DecodeError err = std::move(v).error();
      // Adds the timeline id to the error's path, so the message tells which state was bad.
      err.under(key);
      return unexpected(std::move(err));
    }
    out.insert_or_assign(std::string(key), *v);
  }
  return out;
}

bool namesTimeline(const std::vector<Timeline>& timelines, const std::string& id) {
  return std::any_of(timelines.begin(), timelines.end(),
                     [&](const Timeline& t) { return t.id == id; });
}

}  // namespace

// A stored id that no longer names a timeline falls back to the first one. The result is empty
// only when there are no timelines or the chosen one has an empty id.
std::string ProjectFile::resolvedActiveTimelineId() const {
  if (activeTimelineId && namesTimeline(timelines, *activeTimelineId)) return *activeTimelineId;
  return timelines.empty() ? std::string() : timelines.front().id;
}

// Drops ids of timelines that are gone and makes sure the active one is listed. With timelines a,
// b, c, stored ids b, x, a and c active, the result is b, a, c. Repeated stored ids stay repeated.
std::vector<std::string> ProjectFile::resolvedOpenTimelineIds() const {
  std::vector<std::string> open;
  if (openTimelineIds)
    for (const auto& id : *openTimelineIds)
      if (namesTimeline(timelines, id)) open.push_back(id);
  const std::string active = resolvedActiveTimelineId();
  if (!active.empty() && std::find(open.begin(), open.end(), active) == open.end())
    open.push_back(active);
  return open;
}

namespace {

// The root's members in their order, "timelines" left empty.
Json rootFields(const ProjectFile& f) {
  auto encode = [](const auto& x) { return toJson(x); };
  Json j = Json::object();
  // Holds the list's place as the first key; toJson() and encodeProjectFile() name the same key
  // when they supply the timelines.
  j["timelines"] = Json::array();
  // From here on a key is written only when its optional is set, whatever the value: an empty list
  // or a false is written, while none leaves the key out and reads back as none.
  if (f.activeTimelineId) j["activeTimelineId"] = *f.activeTimelineId;
  if (f.openTimelineIds) j["openTimelineIds"] = *f.openTimelineIds;
  if (f.viewStates) {
    Json states = Json::object();
    for (const auto& [id, state] : *f.viewStates) states[id] = toJson(state);
    j["viewStates"] = std::move(states);
  }
  if (f.speakers) j["speakers"] = arrayOf(*f.speakers, encode);
  if (f.multicamGroups) j["multicamGroups"] = arrayOf(*f.multicamGroups, encode);
  if (f.documents) j["documents"] = arrayOf(*f.documents, encode);
  if (f.outputLoudnessEnabled) j["outputLoudnessEnabled"] = *f.outputLoudnessEnabled;
  if (f.outputLoudnessLUFS) j["outputLoudnessLUFS"] = *f.outputLoudnessLUFS;
  return j;
}

}  // namespace

Json toJson(const ProjectFile& f) { return json::withList(rootFields(f), "timelines", f.timelines); }

namespace decoding {
namespace {
// `lists` may be null and is only passed on to the decoder of each timeline.
json::Decoded<ProjectFile> decodeRoot(json::View j, ClipLists* lists) {
  json::ObjectReader r(j);
  ProjectFile f;
  auto timeline = [lists](json::View e) { return decodeTimelineCountingDrops(e, nullptr, lists); };
  if (auto v = r.list("timelines", timeline, Field::required)) f.timelines = std::move(*v);
  f.activeTimelineId = r.read<std::string>("activeTimelineId", Field::optional);
  f.openTimelineIds = r.list("openTimelineIds", json::decodeString, Field::optional);
  f.viewStates = r.record("viewStates", decodeViewStates, Field::optional);
  f.speakers = r.list("speakers", decodeSpeakerRegistryEntry, Field::optional);
  f.multicamGroups = r.list("multicamGroups", decodeMulticamSource, Field::optional);
  f.documents = r.list("documents", decodeProjectDocument, Field::optional);
  f.outputLoudnessEnabled = r.read<bool>("outputLoudnessEnabled", Field::optional);
  f.outputLoudnessLUFS = r.read<double>("outputLoudnessLUFS", Field::optional);
  return r.finish(std::move(f));
}
}  // namespace

json::Decoded<ProjectFile> decodeProjectFileRoot(json::View j) { return decodeRoot(j, nullptr); }
}  // namespace decoding

json::Decoded<ProjectFile> decodeProjectFileRoot(const Json& j) {
  return decoding::decodeProjectFileRoot(j);
}

namespace decoding {
// Tries the value as a project root first, then as a single timeline. A root whose timeline list
// is empty also takes the second way, and is refused if that fails.
json::Decoded<ProjectFile> decodeProjectFileAt(json::View at, ClipLists* lists) {
  auto root = decodeRoot(at, lists);
  if (root && !root->timelines.empty()) return root;
  DecodeError rootError =
      root ? DecodeError{DecodeError::Kind::dataCorrupted, "", "project has no timelines"}
           : std::move(root).error();

  // Files that hold a single timeline instead of a project root.
  auto timeline = decodeTimelineCountingDrops(at, nullptr, lists);
  // Reports the root's error, not the timeline's, so a damaged project is not described by the
  // keys a timeline would need.
  if (!timeline) return unexpected(std::move(rootError));
  ProjectFile f;
  // The id is copied twice before the timeline is moved into the list; after the move it could no
  // longer be relied on.
  f.activeTimelineId = timeline->id;
  f.openTimelineIds = std::vector<std::string>{timeline->id};
  f.timelines.push_back(std::move(*timeline));
  return f;
}
}  // namespace decoding

namespace {

// Holds the parsed document by value, so it outlives the views that decoding takes from its root.
json::Decoded<ProjectFile> decodeParsedProjectFile(json::Decoded<json::Document> parsed) {
  if (!parsed) return unexpected(std::move(parsed).error());
  return decoding::decodeProjectFileAt(parsed->root(), nullptr);
}

}  // namespace

json::Decoded<ProjectFile> decodeProjectFile(std::string_view bytes) {
  return decodeParsedProjectFile(json::Document::parse(bytes));
}

namespace decoding {
// Takes over the caller's bytes, which must not be relied on afterwards.
json::Decoded<ProjectFile> decodeOwnedProjectFile(std::string&& bytes) {
  return decodeParsedProjectFile(json::Document::parseOwned(std::move(bytes)));
}
}  // namespace decoding

Expected<std::string, json::WriteError> encodeProjectFile(const ProjectFile& f) {
  std::string out;
  json::WriteError error;
  // The timeline writer and the splicing writer share one `error`, so a failure in either reaches
  // the caller. Text written before the failure is dropped with `out`.
  const bool written = json::writeSplicedList(
      out, rootFields(f), "timelines", f.timelines,
      [&](std::string& o, const Timeline& t) { return encoding::writeTimeline(o, t, &error); }, &error);
  if (!written) return unexpected(std::move(error));
  return out;
}

std::set<std::string> referencedMulticamGroupIds(const std::vector<Timeline>& timelines) {
  std::set<std::string> ids;
  for (const auto& timeline : timelines)
    for (const auto& track : timeline.tracks)
      for (const auto& clip : track.clips)
        if (clip.multicamGroupId) ids.insert(*clip.multicamGroupId);
  return ids;
}

// Keeps the groups' own order, not that of the clips: groups A, B, C with clips naming C, A and D
// save A, C. D matches no group and adds nothing. None instead of an empty list lets rootFields()
// leave the key out.
std::optional<std::vector<MulticamSource>> savedMulticamGroups(
    const std::vector<MulticamSource>& groups, const std::vector<Timeline>& timelines) {
  const std::set<std::string> referenced = referencedMulticamGroupIds(timelines);
  std::vector<MulticamSource> saved;
  for (const auto& g : groups)
    if (referenced.count(g.id)) saved.push_back(g);
  if (saved.empty()) return std::nullopt;
  return saved;
}

}  // namespace tremvalo
