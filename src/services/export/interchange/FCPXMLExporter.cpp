/*
 * Turns a timeline, the timelines nested in it and the media files they use into one FCPXML text.
 * Builder first gathers nests, emittable clips, shared file resources and linked picture/sound
 * pairs into its own maps, then builds a tree of FCPXMLNode from them, which renderFCPXML prints.
 * The gathering has to be done before the first node is made, since the node methods look up ids,
 * folded audio and used compounds in those maps. Times leave as reduced fractions of a second
 * rather than decimals, so frame positions stay exact. The free functions at the end format times,
 * speeds, rates, numbers and URLs for the tree.
 */
#include "services/export/interchange/FCPXMLExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numeric>
#include <tuple>

#include <QUrl>

#include "core/models/TextStyle.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo::FCPXMLExporter {
namespace {

namespace fs = std::filesystem;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int64_t roundHalfAway(double v) { return int64_t(std::round(v)); }

// Works byte by byte. The five characters replaced are ASCII, so multi-byte UTF-8 sequences pass
// through unchanged.
std::string escapeXML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

FCPXMLNode node(std::string name, Attrs attrs = {}, std::vector<FCPXMLNode> children = {}) {
  return FCPXMLNode{std::move(name), std::move(attrs), std::nullopt, std::move(children)};
}

// Tells a whole frame rate from its 1000/1001 variant by which one fps lies nearer to; a tie
// counts as whole. b gets the nominal rate either way, at least 1. For 29.97, b is 30 and the
// variant is 29.97003, far closer than 30, so the result is false; 25 gives true with b = 25.
bool isWholeRate(double fps, int64_t& b) {
  b = std::max<int64_t>(roundHalfAway(fps), 1);
  const double ntsc = double(b) * 1000.0 / 1001.0;
  return !(std::fabs(fps - ntsc) < std::fabs(fps - double(b)));
}

// A clip that passed the filter in emittableClips, with what it takes over from its track: the
// lane and whether the track is shown or heard. Lanes are positive for visual tracks and negative
// for audio tracks.
struct EmittableClip {
  Clip clip;
  int64_t lane = 0;
  bool enabled = true;
};

// One media file as the export sees it, however many media references lead to it. formatId is set
// when some clip uses its picture, and compoundId when the file supplies both picture and sound;
// code that dereferences either one relies on that.
struct MediaResource {
  std::string mediaRef;
  std::string assetId;
  std::optional<std::string> formatId;
  std::optional<std::string> compoundId;
  MediaManifestEntry entry;
  std::string path;
  // Counted in frames of the main timeline's rate, not the source's own.
  int64_t durationFrames = 0;
  bool hasVideo = false;
  bool hasAudio = false;
  // The source's start timecode in seconds, num / den, on its own frame
  // grid: a 29.97 source's frames last 1001/30000 s, not 1/30.
  int64_t startNum = 0;
  // Stays at least 1, so it can be used as a divisor without a check.
  int64_t startDen = 1;
};

// The start of a source timecode, exact: frames of 1001/(1000 × quanta) s
// where the track's frame duration says so, else of 1 / quanta.
std::pair<int64_t, int64_t> timecodeSeconds(const SourceTimecode& tc) {
  // Without a usable frame count per second the source is taken to start at zero.
  if (tc.quanta < 1) return {0, 1};
  // The product is 1001 for a 1001/30000 s frame with quanta 30 and 1000 for a 1/30 s frame, so a
  // margin of 0.5 separates the two. Frame 100 then starts at 100100/30000 s in the first case and
  // at 100/30 s in the second.
  const bool ntsc = tc.frameDuration && std::fabs(*tc.frameDuration * double(tc.quanta) * 1000 - 1001) < 0.5;
  return ntsc ? std::pair{tc.frame * 1001, tc.quanta * 1000} : std::pair{tc.frame, tc.quanta};
}

// a/b + c/d as FCPXML time, in lowest terms.
std::string sumTime(int64_t a, int64_t b, int64_t c, int64_t d) {
  // The cross products of two 64-bit fractions can pass 64 bits, hence the 128-bit sums. For 1/2 +
  // 10/30 this gives 50/60, which the loop below reduces by 10 to 5/6. Both denominators must be
  // positive.
  __int128 num = __int128(a) * d + __int128(c) * b, den = __int128(b) * d;
  // Euclid's algorithm written out for the 128-bit type. A zero sum leaves x equal to den, so it
  // reduces to 0/1.
  __int128 x = num < 0 ? -num : num, y = den;
  while (y != 0) {
    const __int128 r = x % y;
    x = y;
    y = r;
  }
  if (x > 1) {
    num /= x;
    den /= x;
  }
  constexpr __int128 most = std::numeric_limits<int64_t>::max();
  // A fraction that is still too large after reduction is given in whole milliseconds, cut toward
  // zero. This is the one path where the sum loses exactness.
  if (num > most || num < -most || den > most) return rationalTime(int64_t(double(num) / double(den) * 1000), 1000);
  return rationalTime(int64_t(num), int64_t(den));
}

// Holds the state of a single export. The maps and the title style counter only grow, so each
// export needs a new Builder, and the Inputs it refers to must outlive it.
class Builder {
 public:
  explicit Builder(const Inputs& in)
      : in_(in), timeline_(in.timeline), fps_(std::max<int64_t>(in.timeline.fps, 1)),
        seqWidth_(in.timeline.width), seqHeight_(in.timeline.height) {}

  // The order of the steps matters. emittableClips accepts a nest clip only if collectNests has
  // indexed it, markUsedCompounds needs the pairs found by indexLinkedPairs, and resourcesNode
  // needs both the resources and the set of used compounds.
  std::string build() {
    collectNests();
    std::vector<EmittableClip> all = emittableClips(timeline_);
    // The library gets the main timeline's clips alone. The clips of the nests join the list for
    // the resource and pairing passes, and are written inside their own media elements.
    const std::vector<EmittableClip> own = all;
    for (const auto& [id, nest] : nests_) {
      auto more = emittableClips(*nest);
      all.insert(all.end(), more.begin(), more.end());
    }
    collectResources(all);
    indexLinkedPairs(all);
    markUsedCompounds(all);
    const bool titles = std::any_of(all.begin(), all.end(),
                                    [](const EmittableClip& c) { return c.clip.mediaType == ClipType::text; });
    FCPXMLNode root = node("fcpxml", {{"version", fcpxml_version::rawValue(in_.version)}});
    root.children.push_back(resourcesNode(titles));
    root.children.push_back(libraryNode(own));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n" + renderFCPXML(root, 0);
  }

 private:
  std::string t(int64_t frames) const { return time(frames, fps_); }

  // --- Nests and resources ---------------------------------------------------

  void collectNests() {
    const auto found = timeline_.reachableTimelines(in_.resolveTimeline, 8,
                                                    [](const Timeline& t) { return t.totalFrames() > 0; });
    for (const Timeline* nest : found) {
      const std::string mediaId = "nest" + std::to_string(nests_.size() + 1);
      nestIndex_[nest->id] = mediaId;
      nests_.emplace_back(mediaId, nest);
    }
  }

  std::optional<std::string> existingFile(const MediaManifestEntry& entry) const {
    // The overload taking an error code keeps an unreadable path from throwing; a failed check
    // counts as no file.
    std::error_code ec;
    auto path = in_.resolver->expectedPath(entry.id);
    if (!path || !fs::exists(*path, ec)) return std::nullopt;
    return path;
  }

  // Takes the longer of what the manifest entry states and what the clip reaches into, so an asset
  // is not declared shorter than its use. With a 10 s entry at 30 fps and a 100-frame clip at
  // speed 2 trimmed by 20 and 30, the values are 300 and 250, and 300 is kept.
  int64_t sourceDurationFrames(const MediaManifestEntry& entry, const Clip& clip) const {
    const int64_t fromEntry = int64_t(entry.duration * double(fps_));
    const int64_t fromClip = roundHalfAway(double(clip.durationFrames) * clip.speed) + clip.trimStartFrame + clip.trimEndFrame;
    return std::max<int64_t>(std::max(fromEntry, fromClip), 0);
  }

  // Merges clips by file in a first pass, then numbers the files in a second. The split is needed
  // because whether a file has a format or a compound depends on all its clips together.
  void collectResources(const std::vector<EmittableClip>& clips) {
    struct Caps {
      std::vector<std::string> mediaRefs;
      bool hasVideo = false, hasAudio = false;
      int64_t duration = 0;
      MediaManifestEntry entry;
      std::string path;
    };
    std::map<std::string, Caps> byPath;
    // The map sorts by path; this list keeps the order of first use, which decides the ids.
    std::vector<std::string> order;
    for (const EmittableClip& ec : clips) {
      const Clip& c = ec.clip;
      if (c.mediaType == ClipType::text || c.mediaType == ClipType::lottie) continue;
      auto entry = in_.resolver->entry(c.mediaRef);
      auto url = in_.resolver->resolveURL(c.mediaRef);
      if (!entry || !url || !url->isLocalFile()) continue;
      const std::string path = filename::localPath(*url);
      std::error_code err;
      // Two references that reach one file by different spellings or links get the same key and so
      // share one asset. If the path can't be resolved, it serves as its own key.
      std::string key = fs::weakly_canonical(path, err).string();
      if (err) key = path;
      auto [it, fresh] = byPath.try_emplace(key);
      if (fresh) {
        it->second.entry = *entry;
        it->second.path = path;
        order.push_back(key);
      }
      Caps& caps = it->second;
      if (std::find(caps.mediaRefs.begin(), caps.mediaRefs.end(), c.mediaRef) == caps.mediaRefs.end())
        caps.mediaRefs.push_back(c.mediaRef);
      if (c.mediaType != ClipType::audio) caps.hasVideo = true;
      // A video clip counts as a source of sound only if its entry says so; an unknown value is
      // read as no sound.
      if (c.mediaType == ClipType::audio || (c.mediaType == ClipType::video && entry->hasAudio.value_or(false)))
        caps.hasAudio = true;
      caps.duration = std::max(caps.duration, sourceDurationFrames(*entry, c));
    }
    for (const std::string& key : order) {
      const Caps& caps = byPath[key];
      const size_t n = resources_.size();
      std::pair<int64_t, int64_t> start{0, 1};
      bool found = false;
      // Each reference to the file leads to the same resource, and the first one that has a start
      // timecode sets the file's start.
      for (const std::string& ref : caps.mediaRefs) {
        resourceIndex_[ref] = n;
        if (!found)
          if (auto tc = in_.startTimecodes.find(ref); tc != in_.startTimecodes.end()) {
            start = timecodeSeconds(tc->second);
            found = true;
          }
      }
      MediaResource r;
      r.mediaRef = caps.mediaRefs.front();
      r.assetId = "asset" + std::to_string(n + 1);
      // Numbering begins at r2 because r1 is the main sequence's format. The first file gets
      // asset1, r2 and media1. A file without picture leaves a gap in the r numbers, which does no
      // harm to uniqueness.
      if (caps.hasVideo) r.formatId = "r" + std::to_string(n + 2);
      if (caps.hasVideo && caps.hasAudio) r.compoundId = "media" + std::to_string(n + 1);
      r.entry = caps.entry;
      r.path = caps.path;
      r.durationFrames = caps.duration;
      r.hasVideo = caps.hasVideo;
      r.hasAudio = caps.hasAudio;
      std::tie(r.startNum, r.startDen) = start;
      resources_.push_back(std::move(r));
    }
  }

  // Finds the compounds that some clip will refer to, so that resourcesNode can leave out the
  // rest. The test has to agree with the compound branch in assetClipNode, or a ref-clip would
  // point to an id that isn't in the document.
  void markUsedCompounds(const std::vector<EmittableClip>& clips) {
    for (const EmittableClip& ec : clips) {
      if (redundantAudioClipIds_.count(ec.clip.id)) continue;
      const MediaResource* r = resourceFor(ec.clip.mediaRef);
      if (!r || !r->compoundId) continue;
      if (!linkedAudioForVideo_.count(ec.clip.id)) usedCompoundIds_.insert(*r->compoundId);
    }
  }

  // Returns null for an unknown reference. The pointer is into resources_, so it holds only as
  // long as nothing more is added there.
  const MediaResource* resourceFor(const std::string& ref) const {
    auto it = resourceIndex_.find(ref);
    return it == resourceIndex_.end() ? nullptr : &resources_[it->second];
  }

  // The given fallback is used as the name when the size isn't one that recognizedVideoFormatName
  // knows. Frame duration and size are written out in either case.
  FCPXMLNode formatNode(const std::string& id, int64_t w, int64_t h, double fps, const std::string& fallback) const {
    auto name = recognizedVideoFormatName(w, h, fps);
    return node("format", {{"id", id},
                           {"name", name ? *name : fallback},
                           {"frameDuration", frameDuration(fps)},
                           {"width", std::to_string(w)},
                           {"height", std::to_string(h)},
                           {"colorSpace", "1-1-1 (Rec. 709)"}});
  }

  // A nest of the main timeline's size shares r1, so resourcesNode writes a separate format just
  // for nests that differ.
  std::string nestFormatId(const std::string& mediaId, const Timeline& nest) const {
    return nest.width == seqWidth_ && nest.height == seqHeight_ ? "r1" : mediaId + "Format";
  }

  // Formats and assets are written ahead of the compounds and nests that refer to them. Building
  // the nests also uses up title style ids, so titles in nests are numbered before those of the
  // main timeline.
  FCPXMLNode resourcesNode(bool titles) {
    FCPXMLNode res = node("resources");
    res.children.push_back(formatNode("r1", seqWidth_, seqHeight_, double(fps_), "FFVideoFormatRateUndefined"));
    if (titles)
      res.children.push_back(node("effect", {{"id", "titleBasic"},
                                             {"name", "Basic Title"},
                                             {"uid", ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti"}}));
    for (const MediaResource& r : resources_) {
      if (!r.formatId) continue;
      // Size and rate missing from the entry are filled in from the main timeline.
      const int64_t w = r.entry.sourceWidth.value_or(seqWidth_);
      const int64_t h = r.entry.sourceHeight.value_or(seqHeight_);
      const double f = r.entry.sourceFPS.value_or(double(fps_));
      res.children.push_back(formatNode(*r.formatId, w, h, f,
                                        "FFVideoFormat" + std::to_string(w) + "x" + std::to_string(h) + "p" +
                                            formatRateSuffix(f)));
    }
    for (const MediaResource& r : resources_) res.children.push_back(assetNode(r));
    for (const MediaResource& r : resources_)
      if (r.compoundId && usedCompoundIds_.count(*r.compoundId)) res.children.push_back(compoundClipNode(r));
    for (const auto& [mediaId, nest] : nests_) {
      const std::string id = nestFormatId(mediaId, *nest);
      if (id != "r1") res.children.push_back(formatNode(id, nest->width, nest->height, double(fps_), "FFVideoFormatRateUndefined"));
    }
    for (const auto& [mediaId, nest] : nests_) res.children.push_back(nestMediaNode(mediaId, *nest));
    return res;
  }

  // The start is the file's own timecode. Clips that refer to the asset directly add the same
  // origin to their start, so the two must be derived from the same startNum and startDen.
  FCPXMLNode assetNode(const MediaResource& r) const {
    Attrs a = {{"id", r.assetId},
               {"name", filename::shownText(filename::nameOf(r.path))},
               {"start", rationalTime(r.startNum, r.startDen)},
               {"duration", t(r.durationFrames)}};
    if (r.hasVideo) a.insert(a.end(), {{"hasVideo", "1"}, {"videoSources", "1"}, {"format", *r.formatId}});
    if (r.hasAudio)
      a.insert(a.end(), {{"hasAudio", "1"}, {"audioSources", "1"}, {"audioChannels", "2"}, {"audioRate", "48000"}});
    return node("asset", a, {node("media-rep", {{"kind", "original-media"}, {"src", escapedFileURL(r.path)}})});
  }

  // Wraps a whole file in a sequence, so that a clip using just its picture or just its sound can
  // choose one with srcEnable. The inner clip starts at the file's timecode while the sequence
  // starts at 0s, which is why clips of the compound count from zero.
  FCPXMLNode compoundClipNode(const MediaResource& r) const {
    const std::string name = filename::shownText(filename::nameOf(r.path));
    const std::string D = t(r.durationFrames), S = rationalTime(r.startNum, r.startDen);
    FCPXMLNode clip = node("asset-clip", {{"ref", r.assetId}, {"name", name}, {"duration", D}, {"start", S},
                                          {"offset", "0s"}, {"format", *r.formatId}});
    FCPXMLNode sequence = node("sequence", {{"format", *r.formatId}, {"duration", D}, {"tcStart", "0s"}, {"tcFormat", "NDF"}},
                               {node("spine", {}, {clip})});
    return node("media", {{"id", *r.compoundId}, {"name", name}}, {sequence});
  }

  // One gap as long as the timeline carries the clips as connected children in lanes. Because the
  // gap starts at 0s, a child's offset is simply its timeline position.
  FCPXMLNode spineGap(const std::string& duration, std::vector<FCPXMLNode> children) const {
    return node("gap", {{"name", "Timeline"}, {"offset", "0s"}, {"start", "0s"}, {"duration", duration}},
                std::move(children));
  }

  // The clips are filtered afresh here, but the audio folded by indexLinkedPairs is still skipped,
  // because storyNodes recognises it by clip id.
  FCPXMLNode nestMediaNode(const std::string& mediaId, const Timeline& nest) {
    const std::string D = t(nest.totalFrames());
    FCPXMLNode sequence = node("sequence", {{"format", nestFormatId(mediaId, nest)},
                                            {"duration", D},
                                            {"tcStart", "0s"},
                                            {"tcFormat", "NDF"},
                                            {"audioLayout", "stereo"},
                                            {"audioRate", "48k"}},
                               {node("spine", {}, {spineGap(D, storyNodes(emittableClips(nest)))})});
    return node("media", {{"id", mediaId}, {"name", nest.name}}, {sequence});
  }

  FCPXMLNode libraryNode(const std::vector<EmittableClip>& clips) {
    const int64_t total = timeline_.totalFrames();
    const std::string D = t(total);
    FCPXMLNode spine = node("spine");
    // A timeline of no length gets an empty spine, not a gap of zero duration.
    if (total > 0) spine.children.push_back(spineGap(D, storyNodes(clips)));
    FCPXMLNode sequence = node("sequence", {{"format", "r1"},
                                            {"duration", D},
                                            {"tcStart", "0s"},
                                            {"tcFormat", "NDF"},
                                            {"audioLayout", "stereo"},
                                            {"audioRate", "48k"}},
                               {spine});
    FCPXMLNode project = node("project", {{"name", timeline_.name}}, {sequence});
    return node("library", {}, {node("event", {{"name", "Tremvalo Export"}}, {project})});
  }

  // --- Clips -------------------------------------------------------------------

  std::vector<EmittableClip> emittableClips(const Timeline& timeline) const {
    int64_t visual = 0;
    for (const Track& tr : timeline.tracks)
      if (tr.type != ClipType::audio) ++visual;
    std::vector<EmittableClip> out;
    int64_t k = 0, j = 0;
    for (const Track& tr : timeline.tracks) {
      const bool audio = tr.type == ClipType::audio;
      const int64_t lane = audio ? -(++j) : visual - (k++);
      const bool enabled = audio ? !tr.muted : !tr.hidden;
      std::vector<Clip> taken;
      for (const Clip& c : tr.clips) {
        if (c.durationFrames <= 0) continue;
        bool take = false;
        // Checked before the media type, because the sound part of a nest has the type audio while
        // its reference names a timeline, not a file.
        if (c.sourceClipType == ClipType::sequence) {
          take = nestIndex_.count(c.mediaRef) > 0;
        } else if (c.mediaType == ClipType::video || c.mediaType == ClipType::audio || c.mediaType == ClipType::image) {
          auto entry = in_.resolver->entry(c.mediaRef);
          take = entry && existingFile(*entry);
        } else if (c.mediaType == ClipType::text) {
          take = c.textContent && !c.textContent->empty();
        }
        if (take) taken.push_back(c);
      }
      // A stable sort keeps clips that share a start frame in the order the track has them.
      std::stable_sort(taken.begin(), taken.end(),
                       [](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
      for (Clip& c : taken) out.push_back({std::move(c), lane, enabled});
    }
    return out;
  }

  // Finds linked picture and sound clips that one element can play together. The picture clip
  // keeps a copy of its sound clip, and the sound clip's id is marked so that storyNodes leaves it
  // out.
  void indexLinkedPairs(const std::vector<EmittableClip>& clips) {
    std::map<std::string, std::vector<const EmittableClip*>> groups;
    for (const EmittableClip& c : clips)
      if (c.clip.linkGroupId) groups[*c.clip.linkGroupId].push_back(&c);
    for (const auto& [id, members] : groups) {
      std::vector<const EmittableClip*> pictures, sounds;
      for (const EmittableClip* m : members) {
        const ClipType k = m->clip.mediaType;
        if (k == ClipType::video || k == ClipType::image || k == ClipType::sequence) pictures.push_back(m);
        if (k == ClipType::audio) sounds.push_back(m);
      }
      // With several pictures or sounds in a group there is no single partner to fold into, so
      // those clips are exported separately.
      if (pictures.size() != 1 || sounds.size() != 1) continue;
      const EmittableClip& p = *pictures[0];
      const EmittableClip& s = *sounds[0];
      // One element has one source, start, length, speed and enabled flag, so both clips must
      // agree on them. Volume may differ, as it is later read from the sound clip. A sound moved
      // by even one frame stays a clip of its own.
      if (p.clip.mediaRef != s.clip.mediaRef || p.enabled != s.enabled || p.clip.startFrame != s.clip.startFrame ||
          p.clip.durationFrames != s.clip.durationFrames || p.clip.trimStartFrame != s.clip.trimStartFrame ||
          !(std::fabs(p.clip.speed - s.clip.speed) < 0.0001))
        continue;
      linkedAudioForVideo_[p.clip.id] = s.clip;
      redundantAudioClipIds_.insert(s.clip.id);
    }
  }

  // Turns clips into the children of a gap, ordered by start frame and, at the same frame, by lane
  // from the lowest up. Clips for which no node can be made are skipped.
  std::vector<FCPXMLNode> storyNodes(const std::vector<EmittableClip>& clips) {
    std::vector<EmittableClip> kept;
    for (const EmittableClip& c : clips)
      if (!redundantAudioClipIds_.count(c.clip.id)) kept.push_back(c);
    std::stable_sort(kept.begin(), kept.end(), [](const EmittableClip& a, const EmittableClip& b) {
      if (a.clip.startFrame != b.clip.startFrame) return a.clip.startFrame < b.clip.startFrame;
      return a.lane < b.lane;
    });
    std::vector<FCPXMLNode> out;
    for (const EmittableClip& c : kept) {
      std::optional<FCPXMLNode> n;
      if (c.clip.mediaType == ClipType::text)
        n = titleNode(c);
      else if (c.clip.mediaType != ClipType::lottie)
        n = assetClipNode(c);
      if (n) out.push_back(std::move(*n));
    }
    return out;
  }

  static std::string enabledText(const EmittableClip& c) { return c.enabled ? "1" : "0"; }

  // The text sits in a text-style element that refers to a definition in the same title. The id
  // comes from a counter shared by the main timeline and the nests, so no two titles in the
  // document use the same one.
  std::optional<FCPXMLNode> titleNode(const EmittableClip& ec) {
    const Clip& c = ec.clip;
    if (!c.textContent || c.textContent->empty()) return std::nullopt;
    const TextStyle style = c.textStyle.value_or(TextStyle{});
    const std::string styleId = "textStyle" + std::to_string(nextTextStyleId_++);
    FCPXMLNode title = node("title", {{"ref", "titleBasic"},
                                      {"name", *c.textContent},
                                      {"lane", std::to_string(ec.lane)},
                                      {"offset", t(c.startFrame)},
                                      {"start", "0s"},
                                      {"duration", t(c.durationFrames)},
                                      {"enabled", enabledText(ec)}});
    FCPXMLNode styleRef = node("text-style", {{"ref", styleId}});
    styleRef.text = *c.textContent;
    title.children.push_back(node("text", {}, {styleRef}));
    title.children.push_back(node("text-style-def", {{"id", styleId}}, {node("text-style", textStyleAttributes(style))}));
    title.children.push_back(node("adjust-conform", {{"type", "fit"}}));
    // A title has no source picture to fit into the frame, hence the fit of 1 by 1.
    title.children.push_back(node("adjust-transform", {{"scale", "1 1"}, {"anchor", "0 0"},
                                                       {"position", positionValue(c.transform, {1, 1})}}));
    if (auto blend = blendNode(c)) title.children.push_back(std::move(*blend));
    return title;
  }

  // Where in its source a clip starts: past the source's own start (num /
  // den seconds) by the trimmed frames. A retimed clip's start is in its
  // time map's time, which begins at 0 where the map's media begins.
  std::string start(const Clip& c, int64_t originNum, int64_t originDen) const {
    if (std::fabs(c.speed - 1) > 0.001) {
      // With speed 2, a trim of 30 frames and 30 fps, this gives 30/60, half a second: the moment
      // at which the retimed source reaches its frame 30.
      const auto [p, q] = rationalSpeed(c.speed);
      return rationalTime(q * c.trimStartFrame, p * fps_);
    }
    return sumTime(originNum, originDen, c.trimStartFrame, fps_);
  }

  // Picks one of three forms: a ref-clip to a nest, a ref-clip to a compound when just the picture
  // or sound of a file with both is wanted, or a direct reference to the asset. Children are added
  // in the order the FCPXML DTD asks for: time map, crop, conform, transform, blend, volume.
  std::optional<FCPXMLNode> assetClipNode(const EmittableClip& ec) {
    const Clip& c = ec.clip;
    const std::string lane = std::to_string(ec.lane);
    // The sound clip folded into this one, if any. It isn't written itself, so its volume has to
    // be applied here.
    const std::optional<Clip> folded =
        linkedAudioForVideo_.count(c.id) ? std::optional<Clip>(linkedAudioForVideo_.at(c.id)) : std::nullopt;
    const auto push = [](FCPXMLNode& n, std::optional<FCPXMLNode> child) {
      if (child) n.children.push_back(std::move(*child));
    };
    if (c.sourceClipType == ClipType::sequence) {
      auto ref = nestIndex_.find(c.mediaRef);
      if (ref == nestIndex_.end() || !in_.resolveTimeline) return std::nullopt;
      const Timeline* nest = in_.resolveTimeline(c.mediaRef);
      if (!nest) return std::nullopt;
      // The clip may not run past the nest's end. A nest of 100 frames trimmed by 80 gives at most
      // 20, even for a clip of 50; when nothing is left the clip is dropped.
      const int64_t used = std::min(std::max<int64_t>(0, nest->totalFrames() - c.trimStartFrame), c.durationFrames);
      if (used < 1) return std::nullopt;
      Attrs a = {{"ref", ref->second},    {"name", nest->name},        {"lane", lane}, {"offset", t(c.startFrame)},
                 {"start", t(c.trimStartFrame)}, {"duration", t(used)}, {"enabled", enabledText(ec)}};
      if (c.mediaType == ClipType::audio) {
        a.push_back({"srcEnable", "audio"});
        FCPXMLNode n = node("ref-clip", a);
        push(n, volumeNode(c));
        return n;
      }
      // Without a folded partner, the picture clip must not bring the nest's sound along. With
      // one, the attribute is left out so that both play.
      if (!folded) a.push_back({"srcEnable", "video"});
      FCPXMLNode n = node("ref-clip", a);
      push(n, cropNode(c));
      n.children.push_back(node("adjust-conform", {{"type", "fit"}}));
      push(n, transformNode(c));
      push(n, blendNode(c));
      if (folded) push(n, volumeNode(*folded));
      return n;
    }
    const MediaResource* r = resourceFor(c.mediaRef);
    if (!r) return std::nullopt;
    const std::string name = filename::shownText(filename::nameOf(r->path));
    // The file has picture and sound but this clip stands for one of them. Its start and time map
    // use a zero origin, since the compound's own sequence starts at 0s.
    if (r->compoundId && !folded) {
      const bool audio = c.mediaType == ClipType::audio;
      FCPXMLNode n = node("ref-clip", {{"ref", *r->compoundId},
                                       {"name", name},
                                       {"lane", lane},
                                       {"offset", t(c.startFrame)},
                                       {"start", start(c, 0, 1)},
                                       {"duration", t(c.durationFrames)},
                                       {"enabled", enabledText(ec)},
                                       {"srcEnable", audio ? "audio" : "video"}});
      push(n, timeMapNode(c, r->durationFrames, 0, 1));
      if (audio) {
        push(n, volumeNode(c));
      } else {
        push(n, cropNode(c));
        n.children.push_back(node("adjust-conform", {{"type", "fit"}}));
        push(n, transformNode(c));
        push(n, blendNode(c));
      }
      return n;
    }
    // Reached by files used for one kind alone and by folded pairs. A still image becomes a video
    // element, the others an asset-clip. Times here count from the source's timecode, unlike in
    // the compound branch.
    FCPXMLNode n = node(c.mediaType == ClipType::image ? "video" : "asset-clip",
                        {{"ref", r->assetId},
                         {"name", name},
                         {"lane", lane},
                         {"offset", t(c.startFrame)},
                         {"start", start(c, r->startNum, r->startDen)},
                         {"duration", t(c.durationFrames)},
                         {"enabled", enabledText(ec)}});
    push(n, timeMapNode(c, r->durationFrames, r->startNum, r->startDen));
    if (c.mediaType != ClipType::audio) {
      push(n, cropNode(c));
      n.children.push_back(node("adjust-conform", {{"type", "fit"}}));
      push(n, transformNode(c));
      push(n, blendNode(c));
    }
    // For a folded pair the level is that of the sound clip; the picture clip's own volume is not
    // used.
    if (r->hasAudio) push(n, volumeNode(folded ? *folded : c));
    return n;
  }

  // Maps clip time to source time with two points joined by a straight line. For 300 frames at 30
  // fps and speed 2, source second 10 is reached at time 5s. The speed tolerance has to match the
  // one in start and keyTime, or a clip would have its start in map time without having a map.
  std::optional<FCPXMLNode> timeMapNode(const Clip& c, int64_t mediaFrames, int64_t originNum,
                                        int64_t originDen) const {
    if (!(std::fabs(c.speed - 1) > 0.001) || mediaFrames <= 0) return std::nullopt;
    const auto [p, q] = rationalSpeed(c.speed);
    return node("timeMap", {{"frameSampling", "floor"}},
                {node("timept", {{"time", "0s"}, {"value", rationalTime(originNum, originDen)}, {"interp", "linear"}}),
                 node("timept", {{"time", rationalTime(mediaFrames * q, p * fps_)},
                                 {"value", sumTime(originNum, originDen, mediaFrames, fps_)},
                                 {"interp", "linear"}})});
  }

  // Edges are stored as fractions and written as percentages; without any crop, no node is made.
  std::optional<FCPXMLNode> cropNode(const Clip& c) const {
    const Crop& k = c.crop;
    if (k.top == 0 && k.right == 0 && k.bottom == 0 && k.left == 0) return std::nullopt;
    double h = 100, v = 100;
    auto entry = in_.resolver->entry(c.mediaRef);
    if (in_.target == FCPXMLTarget::resolve && entry && entry->sourceWidth.value_or(0) >= 1 &&
        entry->sourceHeight.value_or(0) >= 1) {
      const double sw = double(*entry->sourceWidth), sh = double(*entry->sourceHeight);
      // For this target the edges are scaled by the source size against the frame. A 1920x1080
      // source in a frame of the same size gives h = 177.78 and v = 100, so a left edge of 0.1
      // becomes 17.7778 and a top edge of 0.1 becomes 10. If the source size isn't known, plain
      // percentages stay.
      h = 100 * sw / double(seqHeight_);
      v = 100 / std::min(double(seqWidth_) / sw, double(seqHeight_) / sh);
    }
    return node("adjust-crop", {{"mode", "trim"}},
                {node("trim-rect", {{"top", formatNumber(v * k.top)},
                                    {"right", formatNumber(h * k.right)},
                                    {"bottom", formatNumber(v * k.bottom)},
                                    {"left", formatNumber(h * k.left)}})});
  }

  // The shares of the frame's width and height that the source covers when fitted whole. A square
  // source in a 1920x1080 frame gives 0.5625 and 1; an unknown size is taken to fill the frame.
  std::pair<double, double> fitFractions(const Clip& c) const {
    auto entry = in_.resolver->entry(c.mediaRef);
    if (!entry || entry->sourceWidth.value_or(0) < 1 || entry->sourceHeight.value_or(0) < 1) return {1, 1};
    const double A = double(seqWidth_) / double(seqHeight_);
    const double S = double(*entry->sourceWidth) / double(*entry->sourceHeight);
    return A <= S ? std::pair{1.0, A / S} : std::pair{S / A, 1.0};
  }

  // Converts a centre given in fractions of the frame, with y running down, to an offset from the
  // middle in hundredths of the frame height, with y running up. In a 1920x1080 frame, the centre
  // (0.75, 0.25) becomes 44.4444 and 25 when fit is 1 by 1.
  std::string positionFrom(double cx, double cy, std::pair<double, double> fit) const {
    const double unit = double(seqHeight_) / 100;
    const double x = (cx - 0.5) * double(seqWidth_) / unit / fit.first;
    const double y = (0.5 - cy) * double(seqHeight_) / unit / fit.second;
    return formatNumber(x) + " " + formatNumber(y);
  }
  std::string positionValue(const Transform& tr, std::pair<double, double> fit) const {
    return positionFrom(tr.centerX, tr.centerY, fit);
  }

  // Width and height are fractions of the frame, while the written scale is relative to the fitted
  // picture. A square source that is 0.5625 wide and 1 high in a 1920x1080 frame therefore comes
  // out as 1 1. A flip is a negative scale.
  std::string scaleValue(double w, double h, const Transform& tr, std::pair<double, double> F) const {
    double sx = w / F.first, sy = h / F.second;
    if (tr.flipHorizontal) sx = -sx;
    if (tr.flipVertical) sy = -sy;
    return formatNumber(sx) + " " + formatNumber(sy);
  }

  // Keyframe time: from the clip's first frame, or through the speed.
  std::string keyTime(const Clip& c, int64_t rel) const {
    if (std::fabs(c.speed - 1) > 0.001) {
      const auto [p, q] = rationalSpeed(c.speed);
      // This equals the clip's start in map time plus rel frames. With speed 2, a trim of 30, rel
      // 15 and 30 fps it is 60/60, one second: half a second of start and half a second of offset.
      return rationalTime(q * c.trimStartFrame + p * rel, p * fps_);
    }
    return t(rel);
  }

  // Builds one keyframe for each frame that the clip reports for the property. Those frames are on
  // the timeline, whereas the track's own are relative to the clip, so the start frame is taken
  // off before comparing. The caller's function gives the value as text, which lets all properties
  // share this code.
  template <class V>
  FCPXMLNode keyframes(const Clip& c, AnimatableProperty property, const KeyframeTrack<V>& track,
                       const std::function<std::string(int64_t rel)>& value) const {
    std::vector<int64_t> frames = c.keyframeFrames(property);
    std::sort(frames.begin(), frames.end());
    FCPXMLNode anim = node("keyframeAnimation");
    for (int64_t frame : frames) {
      const int64_t rel = frame - c.startFrame;
      Attrs a = {{"time", keyTime(c, rel)}};
      for (const auto& k : track.keyframes)
        if (k.frame == rel) {
          // Other kinds of interpolation are written without a curve attribute.
          if (k.interpolationOut == Interpolation::linear) a.push_back({"curve", "linear"});
          break;
        }
      a.push_back({"value", value(rel)});
      anim.children.push_back(node("keyframe", a));
    }
    return anim;
  }

  // Returns nothing when the picture merely sits fitted and centred without keyframes. Scale is
  // compared as formatted text, so differences that vanish at four decimals don't count.
  std::optional<FCPXMLNode> transformNode(const Clip& c) const {
    const Transform& tr = c.transform;
    const auto F = fitFractions(c);
    const std::string scale = scaleValue(tr.width, tr.height, tr, F);
    const bool hasScale = c.scaleTrack && !c.scaleTrack->empty();
    const bool hasPosition = c.positionTrack && !c.positionTrack->empty();
    const bool hasRotation = c.rotationTrack && !c.rotationTrack->empty();
    if (scale == "1 1" && std::fabs(tr.rotation) <= 0.005 &&
        std::max(std::fabs(tr.centerX - 0.5), std::fabs(tr.centerY - 0.5)) <= 0.0005 && !hasScale && !hasPosition &&
        !hasRotation)
      return std::nullopt;
    // Just the Resolve target has positions divided by the fit; scale is divided by it for both.
    const auto P = in_.target == FCPXMLTarget::resolve ? F : std::pair{1.0, 1.0};
    Attrs a = {{"scale", scale}};
    // The sign is reversed here and in the keyframes below; the two must stay alike. A keyed
    // rotation gets the attribute even when its resting value is zero.
    if (std::fabs(tr.rotation) > 0.005 || hasRotation) a.push_back({"rotation", formatNumber(-tr.rotation)});
    a.push_back({"anchor", "0 0"});
    const std::string position = positionValue(tr, P);
    a.push_back({"position", position});
    FCPXMLNode n = node("adjust-transform", a);
    const AnimPair size{tr.width, tr.height};
    if (hasScale)
      n.children.push_back(node("param", {{"name", "scale"}, {"value", scale}},
                                {keyframes(c, AnimatableProperty::scale, *c.scaleTrack, [&](int64_t rel) {
                                  const AnimPair s = c.scaleTrack->sample(rel, size);
                                  return scaleValue(s.a, s.b, tr, F);
                                })}));
    if (hasPosition)
      n.children.push_back(node("param", {{"name", "position"}, {"value", position}},
                                {keyframes(c, AnimatableProperty::position, *c.positionTrack, [&](int64_t rel) {
                                  // The position track holds the top left corner, but the centre
                                  // is what gets written, so half the size at the same frame is
                                  // added. A corner of 0.25 with a size of 0.5 gives 0.5, the
                                  // middle. If the scale is keyed too, the size must be sampled
                                  // for that frame, or the picture would drift as it grows.
                                  const AnimPair corner = c.positionTrack->sample(rel, AnimPair{0, 0});
                                  const AnimPair s = hasScale ? c.scaleTrack->sample(rel, size) : size;
                                  return positionFrom(corner.a + s.a * 0.5, corner.b + s.b * 0.5, P);
                                })}));
    if (hasRotation)
      n.children.push_back(node("param", {{"name", "rotation"}, {"value", formatNumber(-tr.rotation)}},
                                {keyframes(c, AnimatableProperty::rotation, *c.rotationTrack, [&](int64_t rel) {
                                  return formatNumber(-c.rotationTrack->sample(rel, tr.rotation));
                                })}));
    return n;
  }

  // Full opacity needs no node, unless keyframes change it along the way.
  std::optional<FCPXMLNode> blendNode(const Clip& c) const {
    const bool keyed = c.opacityTrack && !c.opacityTrack->empty();
    if (c.opacity >= 0.9995 && !keyed) return std::nullopt;
    FCPXMLNode n = node("adjust-blend", {{"amount", formatNumber(c.opacity)}});
    if (keyed)
      n.children.push_back(node("param", {{"name", "amount"}, {"value", formatNumber(c.opacity)}},
                                {keyframes(c, AnimatableProperty::opacity, *c.opacityTrack, [&](int64_t rel) {
                                  return formatNumber(c.opacityTrack->sample(rel, c.opacity));
                                })}));
    return n;
  }

  // Converts the linear factor to decibels: 0.5 becomes -6.0206, and 1 needs no node. Zero has no
  // logarithm, so it and anything below are written as -96.
  static std::optional<FCPXMLNode> volumeNode(const Clip& c) {
    if (std::fabs(c.volume - 1) <= 0.0005) return std::nullopt;
    return node("adjust-volume", {{"amount", formatNumber(c.volume > 0 ? 20 * std::log10(c.volume) : -96)}});
  }

  static Attrs textStyleAttributes(const TextStyle& s) {
    const std::optional<FontFace> named = fonts::resolve(s.fontName);
    // An unknown font falls back to the system font, but that face is used just for its style
    // name; the family still comes from the requested name.
    const FontFace face = fonts::withTraits(named.value_or(fonts::systemFont()), s.isBold, s.isItalic);
    // A stand-in face (Nimbus Sans for Helvetica) keeps the name the project asked for.
    const bool exact = named && named->postScriptName == s.fontName;
    const std::string family = exact && !face.family.empty() ? face.family : fontFamilyFallback(s.fontName);
    std::string faceName;
    // The face's own style name is used only if the face really has the weight and slant asked
    // for. Otherwise a plain name is put together from the two flags.
    if (face.bold == s.isBold && face.italic == s.isItalic && !face.style.empty())
      faceName = face.style;
    else
      faceName = s.isBold && s.isItalic ? "Bold Italic" : s.isBold ? "Bold" : s.isItalic ? "Italic" : "Regular";
    const auto colour = [](const TextStyle::RGBA& c) {
      return formatNumber(c.r) + " " + formatNumber(c.g) + " " + formatNumber(c.b) + " " + formatNumber(c.a);
    };
    Attrs a = {{"font", family},
               {"fontFace", faceName},
               {"fontSize", formatNumber(s.fontSize * s.fontScale)},
               {"fontColor", colour(s.color)},
               {"alignment", std::string(toString(s.alignment))}};
    if (s.border.enabled) {
      a.push_back({"strokeColor", colour(s.border.color)});
      // The stroke follows the scaled text size: size 50 at scale 2 gives a width of 4.
      a.push_back({"strokeWidth", formatNumber(s.fontSize * s.fontScale * 0.04)});
    }
    return a;
  }

  const Inputs& in_;
  const Timeline& timeline_;
  int64_t fps_;
  // The main timeline's frame, also used while the contents of nests are written.
  int64_t seqWidth_, seqHeight_;
  // Holds positions in resources_, not pointers, because that vector is still growing while the
  // map is filled. Several references can share one position.
  std::map<std::string, size_t> resourceIndex_;
  std::vector<MediaResource> resources_;
  int64_t nextTextStyleId_ = 1;
  // Keyed by the picture clip's id. The sound clip is copied, so the entry doesn't depend on the
  // clip lists it came from.
  std::map<std::string, Clip> linkedAudioForVideo_;
  std::set<std::string> redundantAudioClipIds_;
  std::set<std::string> usedCompoundIds_;
  // The timelines are not owned and must stay alive until build returns. The order here fixes the
  // numbers in their ids.
  std::vector<std::pair<std::string, const Timeline*>> nests_;
  // From a timeline's own id, which nest clips carry as their media reference, to its id in the
  // document.
  std::map<std::string, std::string> nestIndex_;
};

}  // namespace

// Returns the first match, or null if there is none. The pointer leads into the node and is no
// longer valid once its attributes are changed or the node is gone.
const std::string* FCPXMLNode::attribute(const std::string& key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

// Prints a node and, two spaces further in, its children. Values and text are escaped here, so
// callers pass them raw; escaping earlier would do it twice. The result has no final line break.
std::string renderFCPXML(const FCPXMLNode& n, int indent) {
  const std::string pad(size_t(std::max(indent, 0)), ' ');
  std::string attrs;
  for (const auto& [k, v] : n.attributes) attrs += " " + k + "=\"" + escapeXML(v) + "\"";
  // Text is put on one line with its tags, because added white space would become part of it. A
  // node that has text prints no children.
  if (n.text) return pad + "<" + n.name + attrs + ">" + escapeXML(*n.text) + "</" + n.name + ">";
  if (n.children.empty()) return pad + "<" + n.name + attrs + "/>";
  std::string out = pad + "<" + n.name + attrs + ">\n";
  for (size_t i = 0; i < n.children.size(); ++i) {
    if (i) out += "\n";
    out += renderFCPXML(n.children[i], indent + 2);
  }
  return out + "\n" + pad + "</" + n.name + ">";
}

// Reduces the fraction and drops a denominator of 1: 60/30 becomes 2s and 100100/30000 becomes
// 1001/300s. The denominator must be positive; nothing here checks for zero.
std::string rationalTime(int64_t num, int64_t den) {
  if (num == 0) return "0s";
  const int64_t g = std::gcd(std::llabs(num), std::llabs(den));
  const int64_t n = num / g, d = den / g;
  return d == 1 ? std::to_string(n) + "s" : std::to_string(n) + "/" + std::to_string(d) + "s";
}

std::string time(int64_t frames, int64_t fps) { return rationalTime(frames, std::max<int64_t>(fps, 1)); }

// Finds the closest fraction with a denominator up to 1000, trying small denominators first and
// keeping the earlier one on a tie. 1.5 gives 3/2. The numerator is at least 1, so callers can
// divide by it; a speed that is negative, zero or too small to reach 1/1000 gives 1/1.
std::pair<int64_t, int64_t> rationalSpeed(double x) {
  std::pair<int64_t, int64_t> best{1, 1};
  double bestError = std::numeric_limits<double>::infinity();
  for (int64_t q = 1; q <= 1000; ++q) {
    const int64_t p = int64_t(std::round(x * double(q)));
    if (p <= 0) continue;
    const double error = std::fabs(x - double(p) / double(q));
    if (error == 0) return {p, q};
    if (error < bestError) {
      bestError = error;
      best = {p, q};
    }
  }
  return best;
}

// 25 gives 1/25s, while 29.97 is recognised as the slower variant of 30 and gives 1001/30000s.
std::string frameDuration(double fps) {
  int64_t b = 0;
  if (isWholeRate(fps, b)) return "1/" + std::to_string(b) + "s";
  return "1001/" + std::to_string(b * 1000) + "s";
}

// Whole rates stand as they are. Others are written in hundredths without a point: 29.97 gives
// 2997, and 23.976 is rounded up to 2398.
std::string formatRateSuffix(double fps) {
  int64_t b = 0;
  if (isWholeRate(fps, b)) return std::to_string(b);
  const int64_t c = roundHalfAway(double(b) * 1000.0 / 1001.0 * 100.0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld%02lld", static_cast<long long>(c / 100), static_cast<long long>(c % 100));
  return buf;
}

// Just the size decides whether there is a name; the rate is appended unchecked. 1280 by 720 at
// 59.94 gives FFVideoFormat720p5994.
std::optional<std::string> recognizedVideoFormatName(int64_t w, int64_t h, double fps) {
  std::string base;
  if (w == 1280 && h == 720) base = "FFVideoFormat720p";
  else if (w == 1920 && h == 1080) base = "FFVideoFormat1080p";
  else if (w == 3840 && h == 2160) base = "FFVideoFormat3840x2160p";
  else if (w == 4096 && h == 2160) base = "FFVideoFormat4096x2160p";
  else return std::nullopt;
  return base + formatRateSuffix(fps);
}

// Rounds to four decimals and strips what isn't needed, so 0.25004 becomes 0.25. transformNode
// compares its output with fixed text and depends on this form.
std::string formatNumber(double x) {
  const double r = std::round(x * 10000) / 10000;
  // Going through an integer also turns a negative zero into 0. The limit keeps the conversion
  // within the range of int64_t.
  if (r == std::trunc(r) && std::fabs(r) < 9e15) return std::to_string(int64_t(r));
  char buf[64];
  cSnprintf(buf, sizeof buf, "%.4f", r);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Takes the first non-empty part between hyphens: Helvetica-Bold gives Helvetica, and a leading
// hyphen is skipped. A name that is empty or all hyphens is returned as it is.
std::string fontFamilyFallback(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find('-', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) return part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return name;
}

// Encodes further characters that are legal in a URL but are to be written as percent codes here,
// such as ( as %28. The percent sign isn't in the list, so codes already in the URL are not
// encoded again.
std::string escapedFileURL(const std::string& path) {
  const std::string url = filename::encodedFileUrl(path);
  std::string out;
  for (char c : url) {
    if (std::string_view("'!$&()*+,;=").find(c) != std::string_view::npos) {
      char buf[4];
      // The cast keeps the value within two hex digits, which with the percent sign and the
      // closing zero just fill the buffer.
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Collects references from the timeline and all those reachable from it, each once. Nest clips are
// passed over because their reference names a timeline; what the nest uses is found by walking it.
std::set<std::string> mediaRefsOf(const Timeline& timeline, const Timeline::Resolve& resolveTimeline) {
  std::set<std::string> refs;
  std::vector<const Timeline*> walked{&timeline};
  for (const Timeline* nested : timeline.reachableTimelines(resolveTimeline)) walked.push_back(nested);
  for (const Timeline* t : walked)
    for (const Track& tr : t->tracks)
      for (const Clip& c : tr.clips)
        if (c.sourceClipType != ClipType::sequence) refs.insert(c.mediaRef);
  return refs;
}

// A new Builder for each call, so repeated exports start with empty maps and ids from 1.
std::string build(const Inputs& inputs) { return Builder(inputs).build(); }

}  // namespace tremvalo::FCPXMLExporter
