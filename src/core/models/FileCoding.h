#pragma once
// How project.json and media.json are read and written.
//
// Reading: the record decoders, on views, which read the files from a
// json::Document without a Json tree. The decoders declared beside each
// record on `const Json&` read through these, so both read alike. (The
// keyframe decoders in Keyframe.h take views themselves.)
//
// Writing: a timeline written straight into the output, clip by clip, with
// the bytes json::write(toJson(t)) gives.
#include <cstddef>
#include <string>

#include "core/models/BlurRegion.h"
#include "core/models/Clip.h"
#include "core/models/Effect.h"
#include "core/models/GenerationRecords.h"
#include "core/models/Keyframe.h"
#include "core/models/MediaFolder.h"
#include "core/models/MediaManifest.h"
#include "core/models/MulticamSource.h"
#include "core/models/ProjectDocument.h"
#include "core/models/ProjectFile.h"
#include "core/models/SpeakerRegistry.h"
#include "core/models/TextAnimation.h"
#include "core/models/TextStyle.h"
#include "core/models/Timeline.h"
#include "core/models/Transform.h"
#include "core/platform/json/JsonView.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo::decoding {

// A record as a default one but with an empty id. The decoders of records
// that draw a fresh id when made (clips, effects, blur regions) start from
// it, take the id the file names and draw one only when it names none: a
// draw is a system call, and a large project has one record per clip.
template <class T>
T recordWithoutId() {
  static const T blank = [] {
    T t;
    t.id.clear();
    return t;
  }();
  return blank;
}

json::Decoded<Transform> decodeTransform(json::View j);
json::Decoded<Crop> decodeCrop(json::View j);
json::Decoded<AnimPair> decodeAnimPair(json::View j);
json::Decoded<RegionRect> decodeRegionRect(json::View j);
json::Decoded<RegionPoint> decodeRegionPoint(json::View j);

json::Decoded<TextStyle::RGBA> decodeRGBA(json::View j);
json::Decoded<TextStyle::Shadow> decodeTextShadow(json::View j);
json::Decoded<TextStyle::Fill> decodeTextFill(json::View j);
json::Decoded<TextStyle> decodeTextStyle(json::View j);
json::Decoded<TextAnimation> decodeTextAnimation(json::View j);
json::Decoded<WordTiming> decodeWordTiming(json::View j);
json::Decoded<EffectParam> decodeEffectParam(json::View j);
json::Decoded<Effect> decodeEffect(json::View j);
json::Decoded<BlurRegion> decodeBlurRegion(json::View j);
json::Decoded<Clip> decodeClip(json::View j);

json::Decoded<Track> decodeTrackCountingDrops(json::View j, size_t* droppedClips);
json::Decoded<Track> decodeTrack(json::View j);
json::Decoded<Timeline> decodeTimelineCountingDrops(json::View j, size_t* droppedClips);
json::Decoded<Timeline> decodeTimeline(json::View j);
json::Decoded<TimelineViewState> decodeTimelineViewState(json::View j);

json::Decoded<SpeakerRegistryEntry> decodeSpeakerRegistryEntry(json::View j);
json::Decoded<MulticamSource::SyncMap> decodeMulticamSyncMap(json::View j);
json::Decoded<MulticamSource::Member> decodeMulticamMember(json::View j);
json::Decoded<MulticamSource> decodeMulticamSource(json::View j);
json::Decoded<ProjectDocument> decodeProjectDocument(json::View j);
json::Decoded<ProjectFile> decodeProjectFileRoot(json::View j);
// decodeProjectFile, taking the bytes: they are let go once parsed, before
// the records are made.
json::Decoded<ProjectFile> decodeOwnedProjectFile(std::string&& bytes);

json::Decoded<GenerationInput> decodeGenerationInput(json::View v);
json::Decoded<MediaImportInput> decodeMediaImportInput(json::View v);
json::Decoded<MediaFolder> decodeMediaFolder(json::View v);
json::Decoded<MediaSource> decodeMediaSource(json::View v);
json::Decoded<MediaManifestEntry> decodeMediaManifestEntry(json::View v);
json::Decoded<MediaManifest> decodeMediaManifestRoot(json::View v);
// As decodeMediaManifestRoot, setting aside each entry or folder that does
// not decode (MediaManifest::unreadableEntries, unreadableFolders) instead
// of failing the whole library; each one set aside is named in *skipped
// ("entries[1] (id …): why").
json::Decoded<MediaManifest> decodeMediaManifestKeepingReadable(json::View v, std::vector<std::string>* skipped);

}  // namespace tremvalo::decoding

namespace tremvalo::encoding {

// Appends the timeline's JSON (compact) to `out`; false on a number that
// cannot be written.
bool writeTimeline(std::string& out, const Timeline& t, json::WriteError* error);

// The same for one clip: the bytes of json::write(toJson(c)).
bool writeClip(std::string& out, const Clip& c, json::WriteError* error);

}  // namespace tremvalo::encoding
