// get_timeline: the active timeline as one compact JSON document for a
// model that pays per token. Everything equal to a default is left out, a
// picture clip's linked sound is folded into it, caption clips are
// summarised per caption group, and a frame window narrows what is listed.
// The editing tools' change reports show clips in the same row shape.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <QString>
#include <QTextBoundaryFinder>
#include <QUtf8StringView>

#include "core/models/MediaAsset.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/JsonNumberRounding.h"
#include "engine/account/AccountService.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/TimelineRows.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {
namespace {

// Applied after the frame window has narrowed a group's rows, so a reader reaches captions past
// the cap by asking for a later window, not by raising this number.
constexpr size_t kCaptionRowLimit = 200;
// Absolute, not relative, and applied to each component of a keyframe value on its own.
constexpr double kConstantTolerance = 0.0005;

// Returns a pointer into the object, valid until that object changes. Null means a missing key or
// a non-object. A key stored with a JSON null gives a non-null pointer, so callers still test the
// type.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A whole number read from a stored value; anything else reads 0.
int64_t intOf(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The bound sits just under the int64 maximum of about 9.223e18, so the cast below can't
    // overflow. NaN and infinity read 0 as well. What passes is cut toward zero: 12.9 reads 12 and
    // -12.9 reads -12.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}
int64_t intMember(const Json& object, const char* key) { return intOf(member(object, key)); }

double numberOf(const Json* v) { return v && v->is_number() ? v->get<double>() : 0.0; }

bool isString(const Json& object, const char* key, std::string_view value) {
  const Json* v = member(object, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Reads the shaped "frames" pair, so it works on rows from compactClip or clipRow and not on
// stored clips, which carry startFrame and durationFrames. A row without the pair counts as
// starting at 0.
int64_t rowStart(const Json& row) {
  const Json* f = member(row, "frames");
  return f && f->is_array() && !f->empty() ? intOf(&f->front()) : 0;
}
// The end is exclusive: a clip at frame 100 lasting 50 frames has [100, 150] and ends here at 150.
int64_t rowEnd(const Json& row) {
  const Json* f = member(row, "frames");
  return f && f->is_array() && !f->empty() ? intOf(&f->back()) : 0;
}

// An empty array passes, since there is no element to fail the test; a null pointer doesn't.
// Callers that read the first element check for emptiness themselves.
bool isListOfObjects(const Json* v) {
  return v && v->is_array() && std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_object(); });
}

// How a stored keyframe value reads as numbers.
enum class Shape { scalar, pair, crop };

// The shape alone fixes how many numbers come back and in which order, with 0 for a missing part.
// compactClipKeyframes relies on that to compare keyframes position by position, and
// collapseConstantKeyframes reads a crop as top, right, bottom, left.
std::vector<double> shapeValues(const Json* value, Shape shape) {
  auto part = [&](const char* key) {
    const Json* p = value && value->is_object() ? member(*value, key) : nullptr;
    return numberOf(p);
  };
  switch (shape) {
    case Shape::scalar: return {numberOf(value)};
    case Shape::pair: return {part("a"), part("b")};
    case Shape::crop: return {part("top"), part("right"), part("bottom"), part("left")};
  }
  return {};
}

// rowKey does two jobs: it names the list under "keyframes" and it is the property name
// collapseConstantKeyframes branches on. A new track needs a branch there too, or it is listed in
// full even when constant.
struct KeyframeTrackRow {
  const char* storedKey;
  const char* rowKey;
  Shape shape;
};
constexpr KeyframeTrackRow kKeyframeTracks[] = {
    {"volumeTrack", "volume", Shape::scalar},   {"opacityTrack", "opacity", Shape::scalar},
    {"rotationTrack", "rotation", Shape::scalar}, {"positionTrack", "position", Shape::pair},
    {"scaleTrack", "scale", Shape::pair},        {"cropTrack", "crop", Shape::crop},
};

// A NaN is near nothing, itself included, so a track holding one is not taken for constant and
// keeps its rows.
bool near(double a, double b) { return std::fabs(a - b) < kConstantTolerance; }

// Counts the boundaries after the start until the finder answers -1, so an accented letter built
// from two code points counts once.
int64_t graphemeCount(const QString& s) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int64_t n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// The first `limit` user-perceived characters and "…" when it is longer.
std::string previewText(const std::string& text, int64_t limit) {
  const QString s = QString::fromStdString(text);
  // This test also protects the loop below: with more than `limit` characters, that many
  // boundaries exist and toNextBoundary can't answer -1 there. QString::left would take a negative
  // length as the whole string.
  if (graphemeCount(s) <= limit) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (int64_t i = 0; i < limit; ++i) end = finder.toNextBoundary();
  return (s.left(end) + QString::fromUtf8("…")).toStdString();
}

// Sorted keys make equal objects give equal text, whatever order their members were added in, so
// captionGroup can use the text as a map key. A value that can't be written gives an empty string.
std::string sortedText(const Json& value) {
  auto text = json::write(value, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return text ? *text : std::string();
}

}  // namespace

// ---- Clip rows ----

const Json& ToolExecutor::clipDefaults() {
  // Encodes a default-constructed clip once and keeps it for later calls. Both ways of shaping a
  // row compare against this object, so a changed default in Clip changes what rows leave out.
  static const Json defaults = [] {
    Clip c;
    // Gives the defaults a textStyle object, so a caption's style can be stripped member by member
    // and not just kept or dropped whole.
    c.textStyle = TextStyle{};
    Json j = toJson(c);
    if (!j.is_object()) return Json::object();
    // Keys removed here are kept in rows even when they hold a default value. compactClip depends
    // on it: it still reads id, startFrame and durationFrames after stripping.
    for (const char* key : {"id", "mediaRef", "startFrame", "durationFrames", "sourceClipType"}) j.erase(key);
    return j;
  }();
  return defaults;
}

// Walks the defaults, not the object, so erasing from the object doesn't disturb the loop and keys
// without a default stay. Against the track defaults, {"muted": false, "syncLocked": false}
// becomes {"syncLocked": false}. Nested objects are stripped the same way and vanish once nothing
// is left in them.
Json ToolExecutor::strippingDefaults(Json object, const Json& defaults) {
  if (!object.is_object() || !defaults.is_object()) return object;
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    auto found = object.find(it.key());
    if (found == object.end()) continue;
    if (found->is_object() && it.value().is_object()) {
      Json stripped = strippingDefaults(*found, it.value());
      if (stripped.empty()) object.erase(it.key());
      else *found = std::move(stripped);
    } else if (*found == it.value()) {
      object.erase(it.key());
    }
  }
  return object;
}

// Returns true when a constant track needs no keyframe rows, having first written a static value
// into the row where one is needed. On false the row is untouched and the caller lists the
// keyframes. `clip` is the stored form and `row` the one being built.
bool ToolExecutor::collapseConstantKeyframes(const std::vector<double>& values, const std::string& propKey,
                                             const Json& clip, Json& row) {
  auto all = [&](size_t n, double target) {
    return values.size() == n && std::all_of(values.begin(), values.end(), [&](double v) { return near(v, target); });
  };
  if (propKey == "volume" || propKey == "opacity") {
    // A track constant at 1 disappears and the clip's own static value, whatever it is, stays in
    // the row.
    if (all(1, 1.0)) return true;
    const Json* stored = member(clip, propKey.c_str());
    // The constant may replace the static value just when that is exactly 1. With opacity 1 and
    // keyframes all at 0.5 the row says opacity 0.5. With a stored opacity of 0.8, overwriting
    // would lose the 0.8, so the keyframes are listed.
    if (stored && stored->is_number() && stored->get<double>() == 1.0 && !values.empty()) {
      row[propKey] = values.front();
      return true;
    }
    return false;
  }
  // Rotation, position and scale collapse at their neutral values, 0, 0 and 1. A track constant at
  // another value, such as a rotation of 90, returns false and keeps its keyframes.
  if (propKey == "rotation") return all(1, 0.0);
  if (propKey == "position") return all(2, 0.0);
  if (propKey == "scale") return all(2, 1.0);
  if (propKey == "crop") {
    if (all(4, 0.0)) return true;
    if (values.size() != 4) return false;
    // A static crop with a non-zero side blocks the collapse, because writing the track's crop
    // into the row would overwrite it.
    if (const Json* crop = member(clip, "crop"); crop && crop->is_object())
      for (auto it = crop->begin(); it != crop->end(); ++it)
        if (it.value().is_number() && it.value().get<double>() != 0.0) return false;
    row["crop"] = Json{{"top", values[0]}, {"right", values[1]}, {"bottom", values[2]}, {"left", values[3]}};
    return true;
  }
  return false;
}

Json ToolExecutor::compactClipKeyframes(Json clip) {
  // The loop reads from this copy while it erases from and writes to `clip`. The track pointers
  // taken below point into it, and a collapsed "volume" written to the row can't be mistaken for
  // the stored one.
  const Json original = clip;
  Json keyframes = Json::object();
  for (const KeyframeTrackRow& t : kKeyframeTracks) {
    const Json* track = member(original, t.storedKey);
    const Json* list = track ? member(*track, "keyframes") : nullptr;
    if (list && list->is_array() && !list->empty() && isListOfObjects(list)) {
      std::vector<std::vector<double>> values;
      for (const Json& k : *list) values.push_back(shapeValues(member(k, "value"), t.shape));
      const std::vector<double>& first = values.front();
      bool constant = true;
      // Each keyframe is compared with the first, not with its neighbour, so slow drift is
      // noticed: 0, 0.0004, 0.0008 is not constant, since the last is 0.0008 from the first.
      for (const std::vector<double>& v : values) {
        if (v.size() != first.size()) constant = false;
        for (size_t i = 0; constant && i < v.size(); ++i) constant = near(v[i], first[i]);
        if (!constant) break;
      }
      // The order matters: collapseConstantKeyframes writes into the row, so it must run after the
      // values have been found constant.
      if (!(constant && collapseConstantKeyframes(first, t.rowKey, original, clip))) {
        Json rows = Json::array();
        for (size_t i = 0; i < list->size(); ++i) {
          const Json& k = (*list)[i];
          // One keyframe becomes a flat array: the frame, the numbers of its shape, then the
          // interpolation unless it is "smooth". A position keyframe at frame 30 with a 0.1, b 0.2
          // and "linear" gives [30, 0.1, 0.2, "linear"]. A missing frame reads 0.
          Json row = Json::array();
          const Json* frame = member(k, "frame");
          row.push_back(frame ? *frame : Json(0));
          for (double v : values[i]) row.push_back(v);
          if (std::optional<std::string> out = stringMember(k, "interpolationOut"); out && *out != "smooth")
            row.push_back(*out);
          rows.push_back(std::move(row));
        }
        keyframes[t.rowKey] = std::move(rows);
      }
    }
    // Runs for an empty or malformed track too, so the stored form of a track doesn't reach the
    // row in any case.
    clip.erase(t.storedKey);
  }
  if (!keyframes.empty()) clip["keyframes"] = std::move(keyframes);
  return clip;
}

// Reduces each effect to its type, its parameter values and a disabled flag. Callers drop the
// "effects" member when nothing is left.
Json ToolExecutor::compactEffects(const Json& effects) {
  Json rows = Json::array();
  if (!effects.is_array()) return rows;
  for (const Json& e : effects) {
    std::optional<std::string> type = stringMember(e, "type");
    // Colour effects are skipped because a clip's grade is reported under its own "color" member.
    // An effect without a text type is skipped too.
    if (!type || type->starts_with("color.")) continue;
    Json row = Json::object();
    row["type"] = *type;
    if (const Json* params = member(e, "params"); params && params->is_object()) {
      Json out = Json::object();
      for (auto it = params->begin(); it != params->end(); ++it) {
        // A plain parameter is copied as it is. For an object the first of "value", "string" and
        // "track" wins, so one with both a value and a track shows the value, and the word
        // "animated" stands in when there is just a track. An object with none of them is left
        // out.
        const Json& p = it.value();
        if (!p.is_object()) {
          out[it.key()] = p;
        } else if (const Json* v = member(p, "value")) {
          out[it.key()] = *v;
        } else if (const Json* s = member(p, "string")) {
          out[it.key()] = *s;
        } else if (member(p, "track")) {
          out[it.key()] = "animated";
        }
      }
      if (!out.empty()) row["params"] = std::move(out);
    }
    if (const Json* enabled = member(e, "enabled"); enabled && enabled->is_boolean() && !enabled->get<bool>())
      row["enabled"] = false;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Turns offsets counted from the clip's start into timeline frames, the unit the rest of a row
// uses. The caller must pass the clip's timeline start and duration.
Json ToolExecutor::compactBlurRegions(const Json& regions, int64_t clipStart, int64_t clipDuration) {
  Json rows = Json::array();
  if (!regions.is_array()) return rows;
  for (const Json& r : regions) {
    Json row = Json::object();
    for (const char* key : {"id", "label", "rect", "radius"})
      if (const Json* v = member(r, key)) row[key] = *v;
    // "rectangle", "gaussian" and, below, a feather of 12 count as the defaults here. They are
    // spelled out because blur regions don't go through strippingDefaults.
    if (std::optional<std::string> shape = stringMember(r, "shape"); shape && *shape != "rectangle") row["shape"] = *shape;
    if (std::optional<std::string> style = stringMember(r, "style"); style && *style != "gaussian") row["style"] = *style;
    if (const Json* feather = member(r, "feather"); feather && feather->is_number() && feather->get<double>() != 12.0)
      row["feather"] = *feather;
    if (const Json* enabled = member(r, "enabled"); enabled && enabled->is_boolean() && !enabled->get<bool>())
      row["enabled"] = false;
    const Json* endOffset = member(r, "endOffset");
    // For a clip at frame 100 lasting 50, a start offset of 10 gives [110, 150] when no end offset
    // is stored, and [110, 130] with an end offset of 30.
    row["frames"] = Json::array({clipStart + intMember(r, "startOffset"),
                                 endOffset ? clipStart + intOf(endOffset) : clipStart + clipDuration});
    // An animated rectangle is reported just as a number of keyframes, beside the stored rect.
    if (const Json* track = member(r, "rectTrack"); track && track->is_object())
      if (const Json* list = member(*track, "keyframes"); list && list->is_array() && !list->empty())
        row["keyframes"] = static_cast<int64_t>(list->size());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Shapes a clip from its encoded form. clipRow builds the same row from the model for clips
// without keyframe tracks or blur regions, so a change to the row's form has to be made in both.
Json ToolExecutor::compactClip(const Json& clip, const LinkFold& fold, const std::map<std::string, Json>& grades) {
  Json row = compactClipKeyframes(clip);
  const Json* source = member(row, "sourceClipType");
  const Json* media = member(row, "mediaType");
  // This comparison and the text test below need mediaType, so they come before strippingDefaults,
  // which removes it when it equals the default.
  if (source && media && source->is_string() && media->is_string() && *source == *media) row.erase("sourceClipType");
  if (isString(row, "mediaType", "text")) {
    row.erase("trimStartFrame");
    row.erase("trimEndFrame");
  }
  row = strippingDefaults(std::move(row), clipDefaults());
  const std::optional<std::string> id = stringMember(row, "id");
  if (id)
    if (auto grade = grades.find(*id); grade != grades.end()) row["color"] = grade->second;
  if (const Json* effects = member(row, "effects"); isListOfObjects(effects)) {
    Json rows = compactEffects(*effects);
    if (rows.empty()) row.erase("effects");
    else row["effects"] = std::move(rows);
  }
  // Read before the two fields are erased below, and also needed to place the blur regions on the
  // timeline.
  const int64_t start = intMember(row, "startFrame"), duration = intMember(row, "durationFrames");
  if (const Json* regions = member(row, "blurRegions"); isListOfObjects(regions))
    row["blurRegions"] = compactBlurRegions(*regions, start, duration);
  row["frames"] = Json::array({start, start + duration});
  row.erase("startFrame");
  row.erase("durationFrames");
  if (id)
    if (auto partner = fold.partners.find(*id); partner != fold.partners.end()) {
      // Passes the stored clip and not the row, which by now has lost startFrame, durationFrames
      // and trims equal to a default; audioSummary compares the sound with those. The link id then
      // goes, as the folded sound already shows the link.
      row["audio"] = audioSummary(partner->second.first, partner->second.second, clip);
      row.erase("linkGroupId");
    }
  return row;
}

// The order here must match the arrays captionGroup builds, which its filter, sort and preview
// read by position: 1 is the start, 2 the end, 3 the text.
const std::vector<std::string>& ToolExecutor::captionRowFormat() {
  static const std::vector<std::string> format = {"clipId", "startFrame", "endFrame", "text"};
  return format;
}

// Finds the look most captions of the group share, states it once, and reduces the captions that
// have it to short rows. Captions with another look come back whole as deviants for the caller to
// list as ordinary clips. `members` must not be empty, or the frame range would have no start.
ToolExecutor::CaptionGroupRows ToolExecutor::captionGroup(const std::string& gid, const std::vector<Json>& members,
                                                          const FrameWindow& window, bool detail) {
  std::vector<std::string> keys;
  std::map<std::string, int64_t> counts;
  std::optional<size_t> shared;
  std::vector<Json> looks;
  for (const Json& m : members) {
    Json look = m;
    // Members that vary per caption are removed before looks are compared, as are the transform's
    // width and height. Captions that differ in size alone therefore share a look, and that size
    // isn't reported for them.
    for (const char* key : {"id", "frames", "textContent", "captionGroupId", "wordTimings"}) look.erase(key);
    if (auto t = look.find("transform"); t != look.end() && t->is_object()) {
      t->erase("width");
      t->erase("height");
      if (t->empty()) look.erase("transform");
    }
    keys.push_back(sortedText(look));
    const int64_t count = ++counts[keys.back()];
    // The strict comparison keeps the present leader on a tie. For looks A, B, B, A the leader
    // moves to B at the third caption, and the last A, which only draws level at two, doesn't take
    // it back.
    if (!shared || count > counts[keys[*shared]]) shared = keys.size() - 1;
    looks.push_back(std::move(look));
  }

  CaptionGroupRows out;
  std::vector<Json> rows;
  int64_t rangeStart = std::numeric_limits<int64_t>::max(), rangeEnd = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const Json& m = members[i];
    const int64_t start = rowStart(m), end = rowEnd(m);
    rangeStart = std::min(rangeStart, start);
    rangeEnd = std::max(rangeEnd, end);
    // A deviant has already widened the frame range above but is not part of clipCount.
    if (keys[i] != keys[*shared]) {
      out.deviants.push_back(m);
      continue;
    }
    rows.push_back(Json::array({stringMember(m, "id").value_or(""), start, end,
                                stringMember(m, "textContent").value_or("")}));
  }
  // Taken before the window removes rows, so it counts the captions with the shared look over the
  // whole group.
  const int64_t clipCount = static_cast<int64_t>(rows.size());
  if (window)
    std::erase_if(rows, [&](const Json& r) {
      // Both ranges are half-open. A caption at [0, 10) is left out of window [10, 20), because
      // its end is not greater than 10.
      return !(r[1].get<int64_t>() < window->second && r[2].get<int64_t>() > window->first);
    });
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return a[1].get<int64_t>() < b[1].get<int64_t>(); });

  Json group = Json::object();
  group["captionGroupId"] = gid;
  group["clipCount"] = clipCount;
  group["frameRange"] = Json::array({rangeStart, rangeEnd});
  if (shared && !looks[*shared].empty()) group["shared"] = looks[*shared];
  if (detail) {
    // With 500 captions and no window, 200 are shown and the note says 200 of 500. If a window
    // leaves 30, the note says 30 of 500, as it compares with the count taken before the window.
    const size_t shown = std::min(rows.size(), kCaptionRowLimit);
    group["clipFormat"] = captionRowFormat();
    group["clips"] = Json(std::vector<Json>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown)));
    if (static_cast<int64_t>(shown) < clipCount)
      group["clipsNote"] = "Showing " + std::to_string(shown) + " of " + std::to_string(clipCount) +
                           " caption clips. Page with startFrame/endFrame.";
  } else {
    // The first and last captions by start time, each cut to 60 characters. A window that matches
    // no caption leaves the preview out.
    if (!rows.empty()) {
      const std::string first = previewText(rows.front()[3].get<std::string>(), 60);
      group["textPreview"] =
          rows.size() == 1 ? first : first + " \u2026 " + previewText(rows.back()[3].get<std::string>(), 60);
    }
    std::string format;
    // Builds the quoted list from captionRowFormat, so the note can't drift from the columns
    // really returned.
    for (const std::string& name : captionRowFormat()) format += (format.empty() ? "\"" : ", \"") + name + "\"";
    group["clipsNote"] = "Per-clip rows omitted \u2014 re-read with captionDetail:true for [" + format +
                         "] rows; get_transcript has the spoken words.";
  }
  out.group = std::move(group);
  return out;
}

// ---- Track rows ----

const Json& ToolExecutor::trackDefaults() {
  // compactTrack strips against these values, while trackRowsText tests the same three flags by
  // hand. Change both together.
  static const Json defaults = Json{{"muted", false}, {"hidden", false}, {"syncLocked", true}};
  return defaults;
}

// Lists the empty stretches between clips as [start, end) pairs. Caption clips are ignored, and
// space before the first clip isn't a gap.
Json ToolExecutor::trackGaps(const Track& track) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Clip& c : track.clips)
    if (!c.captionGroupId) spans.emplace_back(c.startFrame, c.startFrame + c.durationFrames);
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json gaps = Json::array();
  if (spans.size() < 2) return gaps;
  // The furthest end seen so far, not the previous clip's end, so a short clip under a longer one
  // makes no false gap. For [0, 50), [10, 20), [60, 90) the one gap is [50, 60].
  int64_t reach = spans.front().second;
  for (size_t i = 1; i < spans.size(); ++i) {
    if (reach < spans[i].first) gaps.push_back(Json::array({reach, spans[i].first}));
    reach = std::max(reach, spans[i].second);
  }
  return gaps;
}

namespace {

// The link groups of exactly one sound and one picture, in the order the
// groups first appear: calls fold(picture, sound) for each. `clips` pairs
// each clip with its track index; linkOf, isAudio and hasId read a clip.
template <class C, class LinkOf, class IsAudio, class HasId, class Fold>
void foldLinkPairs(const std::vector<std::pair<const C*, int64_t>>& clips, LinkOf linkOf, IsAudio isAudio,
                   HasId hasId, Fold fold) {
  // The map is ordered by group id, so the order of first appearance is kept here on its own.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const std::pair<const C*, int64_t>*>> groups;
  for (const auto& entry : clips) {
    std::optional<std::string> link = linkOf(*entry.first);
    if (!link) continue;
    auto [it, fresh] = groups.try_emplace(*link);
    if (fresh) order.push_back(*link);
    // Stores pointers into `clips`, which must not grow or move until the folding is done.
    it->second.push_back(&entry);
  }
  for (const std::string& link : order) {
    const auto& entries = groups[link];
    if (entries.size() != 2) continue;
    const bool firstAudio = isAudio(*entries[0]->first), secondAudio = isAudio(*entries[1]->first);
    if (firstAudio == secondAudio) continue;  // no sound, or two sounds
    const auto& audio = firstAudio ? *entries[0] : *entries[1];
    const auto& visual = firstAudio ? *entries[1] : *entries[0];
    // Without both ids the picture couldn't be matched to its sound, nor the sound hidden from its
    // track, so the pair stays as two separate rows.
    if (!hasId(*visual.first) || !hasId(*audio.first)) continue;
    fold(visual, audio);
  }
}

}  // namespace

// Plans the folding over all tracks at once, because a picture and its sound can sit on different
// ones. compactTrack then skips the folded sounds, compactClip attaches them to their pictures,
// and labelTrackRow shows the count on the track the sounds came from.
ToolExecutor::LinkFold ToolExecutor::linkFoldPlan(const Json& tracks) {
  LinkFold fold;
  if (!tracks.is_array()) return fold;
  std::vector<std::pair<const Json*, int64_t>> clips;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const Json* list = member(tracks[t], "clips");
    if (!list || !list->is_array()) continue;
    // The index counts rows without clips too, so it stays the row's position in `tracks`.
    for (const Json& c : *list) clips.emplace_back(&c, static_cast<int64_t>(t));
  }
  foldLinkPairs(
      clips, [](const Json& c) { return stringMember(c, "linkGroupId"); },
      [](const Json& c) { return isString(c, "mediaType", "audio"); },
      [](const Json& c) { return stringMember(c, "id").has_value(); },
      [&](const std::pair<const Json*, int64_t>& visual, const std::pair<const Json*, int64_t>& audio) {
        fold.partners[*stringMember(*visual.first, "id")] = {*audio.first, audio.second};
        fold.foldedAudioIds.insert(*stringMember(*audio.first, "id"));
        ++fold.linkedCounts[audio.second];
      });
  return fold;
}

// Describes a linked sound by what differs from its picture or from the defaults. A sound in step
// with its picture and with default settings comes down to its id and track.
Json ToolExecutor::audioSummary(const Json& audio, int64_t trackIndex, const Json& visual) {
  Json out = Json::object();
  out["id"] = stringMember(audio, "id").value_or("");
  out["track"] = trackIndex;
  const int64_t aStart = intMember(audio, "startFrame"), aLength = intMember(audio, "durationFrames");
  if (aStart != intMember(visual, "startFrame") || aLength != intMember(visual, "durationFrames"))
    out["frames"] = Json::array({aStart, aStart + aLength});
  for (const char* key : {"trimStartFrame", "trimEndFrame", "speed"}) {
    const Json* a = member(audio, key);
    const Json* v = member(visual, key);
    // Trims and speed are compared with the picture, not with the defaults. A sound trimmed by 0
    // beside a picture trimmed by 12 therefore shows the 0, which would otherwise seem to be 12.
    if (a && v && a->is_number() && v->is_number() && *a != *v) out[key] = *a;
  }
  // Keyframes are compacted before stripping, so a constant volume track can first turn into a
  // plain volume.
  const Json stripped = strippingDefaults(compactClipKeyframes(audio), clipDefaults());
  for (const char* key :
       {"volume", "fadeInFrames", "fadeOutFrames", "fadeInInterpolation", "fadeOutInterpolation", "keyframes"})
    if (const Json* v = member(stripped, key)) out[key] = *v;
  if (const Json* effects = member(stripped, "effects"); isListOfObjects(effects)) {
    Json rows = compactEffects(*effects);
    if (!rows.empty()) out["effects"] = std::move(rows);
  }
  return out;
}

// Half-open on both sides: a clip that ends on the window's first frame, or starts on its end
// frame, is outside.
bool ToolExecutor::clipIntersects(const Json& row, const std::pair<int64_t, int64_t>& window) {
  return rowStart(row) < window.second && window.first < rowEnd(row);
}

namespace {

// The rest of a track row once its clips are shaped (in stored order):
// caption members grouped, the others sorted by start and narrowed to the
// window.
Json finishTrackRow(Json row, std::vector<Json> shaped, const ToolExecutor::FrameWindow& window, bool captionDetail) {
  // Both the encoded path and the model path end here, so grouping, order, window and counts are
  // the same for the two.
  std::vector<Json> plain;
  std::vector<std::string> groupOrder;
  std::map<std::string, std::vector<Json>> groups;
  for (Json& shapedRow : shaped) {
    if (std::optional<std::string> gid = stringMember(shapedRow, "captionGroupId")) {
      auto [it, fresh] = groups.try_emplace(*gid);
      if (fresh) groupOrder.push_back(*gid);
      it->second.push_back(std::move(shapedRow));
    } else {
      plain.push_back(std::move(shapedRow));
    }
  }
  Json captionGroups = Json::array();
  for (const std::string& gid : groupOrder) {
    ToolExecutor::CaptionGroupRows g = ToolExecutor::captionGroup(gid, groups[gid], window, captionDetail);
    captionGroups.push_back(std::move(g.group));
    // Captions that don't share their group's look join the ordinary clips. From here they are
    // sorted, narrowed by the window and counted in totalClips like the others.
    for (Json& d : g.deviants) plain.push_back(std::move(d));
  }
  std::stable_sort(plain.begin(), plain.end(), [](const Json& a, const Json& b) { return rowStart(a) < rowStart(b); });
  // Must be taken before the window narrows the list, or the row couldn't tell that clips were
  // left out.
  const size_t total = plain.size();
  if (window) std::erase_if(plain, [&](const Json& r) { return !ToolExecutor::clipIntersects(r, *window); });
  row.erase("clips");
  if (!plain.empty()) row["clips"] = Json(std::move(plain));
  // Given just when clips are missing from the list. With 8 clips and 3 in the window it says 8.
  // With none in the window "clips" is absent and totalClips still says 8. With all 8 listed it is
  // left out.
  if (row.contains("clips") ? row["clips"].size() < total : total > 0) row["totalClips"] = static_cast<int64_t>(total);
  if (!captionGroups.empty()) row["captionGroups"] = std::move(captionGroups);
  return row;
}

// What every track row carries beside its clips: label, index, folded
// sound and gaps.
void labelTrackRow(Json& row, size_t index, const EditorViewModel& editor, const std::map<int64_t, int64_t>& linkedCounts,
                   bool withGaps = true) {
  if (!row.is_object()) row = Json::object();
  const Timeline& active = editor.activeTimeline();
  row["label"] = editor.timelineTrackDisplayLabel(static_cast<int64_t>(index));
  row["index"] = static_cast<int64_t>(index);
  // Tracks are named to the reader by index and label, so the stored id and the display height are
  // dropped.
  row.erase("id");
  row.erase("displayHeight");
  if (auto count = linkedCounts.find(static_cast<int64_t>(index)); count != linkedCounts.end())
    row["linkedClips"] = count->second;
  // Gaps come from the active timeline's own clips and ignore the window, so a narrowed row still
  // shows the gaps of its whole track. The row's position must therefore be the track's index
  // there.
  if (withGaps && index < active.tracks.size())
    if (Json gaps = ToolExecutor::trackGaps(active.tracks[index]); !gaps.empty()) row["gaps"] = std::move(gaps);
}

std::map<std::string, Json> gradesOf(const Timeline& timeline) {
  std::map<std::string, Json> grades;
  for (const Track& t : timeline.tracks)
    for (const Clip& c : t.clips)
      if (std::optional<Json> grade = ToolExecutor::colorObject(c.effects)) grades.emplace(c.id, std::move(*grade));
  return grades;
}

}  // namespace

Json ToolExecutor::compactTrack(const Json& track, const FrameWindow& window, bool captionDetail,
                                const LinkFold& fold, const std::map<std::string, Json>& grades) {
  Json row = strippingDefaults(track, trackDefaults());
  const Json* clips = member(row, "clips");
  // A track without a usable clip list is returned with just its defaults stripped, with no
  // grouping or totals.
  if (!isListOfObjects(clips)) return row;
  std::vector<Json> shaped;
  for (const Json& c : *clips) {
    if (std::optional<std::string> id = stringMember(c, "id"); id && fold.foldedAudioIds.count(*id)) continue;
    shaped.push_back(compactClip(c, fold, grades));
  }
  return finishTrackRow(std::move(row), std::move(shaped), window, captionDetail);
}

Json ToolExecutor::compactTracks(const Json& tracks, const EditorViewModel& editor, const FrameWindow& window,
                                 bool captionDetail, bool withGaps) {
  Json out = Json::array();
  if (!tracks.is_array()) return out;
  // Made from the full list before any row is shaped, because a sound may be on a track that comes
  // after its picture's.
  const LinkFold fold = linkFoldPlan(tracks);
  // Grades of the clips listed, read from the model's effects on the
  // tracks that list any (row i is track i).
  std::unordered_set<std::string> listed;
  std::vector<size_t> listing;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (const Json* clips = member(tracks[i], "clips"); clips && clips->is_array() && !clips->empty()) {
      listing.push_back(i);
      for (const Json& c : *clips)
        if (std::optional<std::string> id = stringMember(c, "id")) listed.insert(std::move(*id));
    }
  std::map<std::string, Json> grades;
  const Timeline& active = editor.activeTimeline();
  for (size_t i : listing)
    if (i < active.tracks.size())
      for (const Clip& c : active.tracks[i].clips)
        if (c.effects && listed.count(c.id))
          if (std::optional<Json> grade = colorObject(c.effects)) grades.emplace(c.id, std::move(*grade));
  for (size_t i = 0; i < tracks.size(); ++i) {
    Json row = compactTrack(tracks[i], window, captionDetail, fold, grades);
    labelTrackRow(row, i, editor, fold.linkedCounts, withGaps);
    out.push_back(std::move(row));
  }
  return out;
}

// ---- The document ----

const std::set<std::string>& ToolExecutor::getTimelineAllowedKeys() {
  static const std::set<std::string> keys = {"startFrame", "endFrame", "captionDetail"};
  return keys;
}

// Gives no value when neither bound is passed, which means everything is listed. A lone startFrame
// of 90 means [90, int64 maximum), and a lone endFrame starts from 0. Equal bounds are refused,
// since a half-open window between them is empty.
ToolExecutor::FrameWindow ToolExecutor::frameWindow(const Json& args) {
  const std::optional<int64_t> start = argInt(args, "startFrame"), end = argInt(args, "endFrame");
  if (!start && !end) return std::nullopt;
  const int64_t a = start.value_or(0), b = end.value_or(std::numeric_limits<int64_t>::max());
  if (!(a < b))
    throw ToolError{"Invalid window [" + std::to_string(a) + ", " + std::to_string(b) +
                    "): startFrame must be less than endFrame"};
  return std::pair{a, b};
}

// Needs a token, a user and credits left over. A missing budget counts as 0.
bool ToolExecutor::canGenerate() {
  const AccountService& account = AccountService::shared();
  if (!account.token() || !account.user()) return false;
  return account.budgetCredits().value_or(0) - account.spentCredits() > 0;
}

Json ToolExecutor::timelineEntries(const EditorViewModel& editor, bool detailed) {
  Json rows = Json::array();
  const auto& folders = editor.mediaManifest().folders;
  for (const Timeline& t : editor.timelines()) {
    Json row = Json::object();
    row["timelineId"] = t.id;
    row["name"] = t.name;
    if (t.id == editor.activeTimelineId()) row["active"] = true;
    if (detailed) {
      // The frame rate is raised to at least 1, so a stored rate of 0 can't cause a division by
      // zero.
      row["durationSeconds"] = static_cast<double>(t.totalFrames()) / static_cast<double>(std::max<int64_t>(t.fps, 1));
      if (t.folderId) {
        std::vector<std::string> names;
        std::set<std::string> seen;
        std::optional<std::string> at = t.folderId;
        // The set of visited ids ends the climb if folders are each other's parents. An id with no
        // folder ends it too, and the path keeps the names found until then.
        while (at && seen.insert(*at).second) {
          auto folder = std::find_if(folders.begin(), folders.end(), [&](const MediaFolder& f) { return f.id == *at; });
          if (folder == folders.end()) break;
          names.push_back(folder->name);
          at = folder->parentFolderId;
        }
        std::string path;
        // The climb gathers names from the inside out, so they are joined in reverse: "Drafts"
        // inside "Client" gives "Client/Drafts".
        for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
        if (!names.empty()) row["folder"] = path;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// ---- The document, written from the model ----
//
// The rows come straight from the clips; only clips with keyframe tracks or
// blur regions are shaped through their encoded form. The document then
// goes out member by member in sorted key order, rounded as one document
// would be, without an encoded copy of the whole timeline.

bool hasKeyframeTracks(const Clip& c) {
  return c.opacityTrack || c.positionTrack || c.scaleTrack || c.rotationTrack || c.cropTrack || c.volumeTrack;
}

// Decides which clips clipRow may build directly. A track that is present but empty still counts
// as a keyframe track and sends the clip through its encoded form.
bool shapedFromModel(const Clip& c) { return !hasKeyframeTracks(c) && !c.blurRegions; }

// The stored defaults a row leaves out, looked up once.
struct RowDefaults {
  const Json& all = ToolExecutor::clipDefaults();
  const Json& at(const char* key) const {
    // Stands for a key the defaults don't hold. It is a JSON null, so an ordinary value differs
    // from it and is written.
    static const Json none;
    const Json* v = member(all, key);
    return v ? *v : none;
  }
};
const RowDefaults& rowDefaults() {
  static const RowDefaults d;
  return d;
}

template <class T>
void putUnlessDefault(Json& row, const char* key, T&& value) {
  // Not `!=`: it reads NaN as equal to anything, and a NaN is kept (written as null).
  Json v(std::forward<T>(value));
  if (!(v == rowDefaults().at(key))) row[key] = std::move(v);
}

// For object members: strips them against the nested defaults and leaves the member out if nothing
// remains.
void putNested(Json& row, const char* key, Json encoded) {
  Json stripped = ToolExecutor::strippingDefaults(std::move(encoded), rowDefaults().at(key));
  if (!stripped.empty()) row[key] = std::move(stripped);
}

template <class T>
Json listJson(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(toJson(item));
  return out;
}

void putEffects(Json& row, const std::optional<std::vector<Effect>>& effects) {
  if (!effects) return;
  if (Json rows = ToolExecutor::compactEffects(listJson(*effects)); !rows.empty()) row["effects"] = std::move(rows);
}

// The sound folded into a picture's row, for a sound without keyframes.
Json audioSummaryOf(const Clip& audio, int64_t trackIndex, const Clip& visual) {
  // A sound with keyframes goes through audioSummary on the encoded forms. The lines below must
  // give what that method would for the other sounds, so a change to the summary belongs in both.
  if (hasKeyframeTracks(audio)) return ToolExecutor::audioSummary(toJson(audio), trackIndex, toJson(visual));
  Json out = Json::object();
  out["id"] = audio.id;
  out["track"] = trackIndex;
  if (audio.startFrame != visual.startFrame || audio.durationFrames != visual.durationFrames)
    out["frames"] = Json::array({audio.startFrame, audio.startFrame + audio.durationFrames});
  if (audio.trimStartFrame != visual.trimStartFrame) out["trimStartFrame"] = audio.trimStartFrame;
  if (audio.trimEndFrame != visual.trimEndFrame) out["trimEndFrame"] = audio.trimEndFrame;
  // Compared as JSON values, the way audioSummary compares them, so the two paths decide alike.
  if (Json(audio.speed) != Json(visual.speed)) out["speed"] = audio.speed;
  putUnlessDefault(out, "volume", audio.volume);
  putUnlessDefault(out, "fadeInFrames", audio.fadeInFrames);
  putUnlessDefault(out, "fadeOutFrames", audio.fadeOutFrames);
  putUnlessDefault(out, "fadeInInterpolation", std::string(toString(audio.fadeInInterpolation)));
  putUnlessDefault(out, "fadeOutInterpolation", std::string(toString(audio.fadeOutInterpolation)));
  putEffects(out, audio.effects);
  return out;
}

struct Partner {
  const Clip* audio;
  int64_t track;
};

// One clip's row, as ToolExecutor::compactClip shapes its encoded form.
Json clipRow(const Clip& c, const Partner* partner, const std::map<std::string, Json>& grades) {
  // The fallback hands compactClip a plan with this one pair in it. The direct path below writes
  // fields one by one, so a new field on Clip shows up there only once a line is added for it.
  if (!shapedFromModel(c)) {
    ToolExecutor::LinkFold fold;
    if (partner) fold.partners[c.id] = {toJson(*partner->audio), partner->track};
    return ToolExecutor::compactClip(toJson(c), fold, grades);
  }
  Json row = Json::object();
  row["id"] = c.id;
  row["mediaRef"] = c.mediaRef;
  putUnlessDefault(row, "mediaType", std::string(toString(c.mediaType)));
  if (c.sourceClipType != c.mediaType) row["sourceClipType"] = std::string(toString(c.sourceClipType));
  if (c.mediaType != ClipType::text) {
    putUnlessDefault(row, "trimStartFrame", c.trimStartFrame);
    putUnlessDefault(row, "trimEndFrame", c.trimEndFrame);
  }
  putUnlessDefault(row, "speed", c.speed);
  putUnlessDefault(row, "volume", c.volume);
  putUnlessDefault(row, "fadeInFrames", c.fadeInFrames);
  putUnlessDefault(row, "fadeOutFrames", c.fadeOutFrames);
  putUnlessDefault(row, "fadeInInterpolation", std::string(toString(c.fadeInInterpolation)));
  putUnlessDefault(row, "fadeOutInterpolation", std::string(toString(c.fadeOutInterpolation)));
  putUnlessDefault(row, "opacity", c.opacity);
  // The cheap comparison comes first, so an untouched transform isn't encoded; crop and text style
  // below work the same way.
  if (!(c.transform == Transform{})) putNested(row, "transform", toJson(c.transform));
  if (!(c.crop == Crop{})) putNested(row, "crop", toJson(c.crop));
  // Left out when the sound is folded in, since "audio" already shows the link. A clip whose group
  // wasn't folded keeps the id.
  if (c.linkGroupId && !partner) row["linkGroupId"] = *c.linkGroupId;
  if (c.captionGroupId) row["captionGroupId"] = *c.captionGroupId;
  if (c.multicamGroupId) row["multicamGroupId"] = *c.multicamGroupId;
  if (c.textContent) row["textContent"] = *c.textContent;
  if (c.textStyle && !(*c.textStyle == TextStyle{})) putNested(row, "textStyle", toJson(*c.textStyle));
  if (c.textAnimation) row["textAnimation"] = toJson(*c.textAnimation);
  if (c.wordTimings) row["wordTimings"] = listJson(*c.wordTimings);
  if (auto grade = grades.find(c.id); grade != grades.end()) row["color"] = grade->second;
  putEffects(row, c.effects);
  if (c.blendMode) row["blendMode"] = std::string(toString(*c.blendMode));
  row["frames"] = Json::array({c.startFrame, c.startFrame + c.durationFrames});
  if (partner) row["audio"] = audioSummaryOf(*partner->audio, partner->track, c);
  return row;
}

}  // namespace

Json timelineRows::standaloneClipRow(const Clip& clip) {
  std::map<std::string, Json> grades;
  if (std::optional<Json> grade = ToolExecutor::colorObject(clip.effects)) grades.emplace(clip.id, std::move(*grade));
  // No partner is passed, so a linked sound isn't folded in and the row keeps its linkGroupId.
  return clipRow(clip, nullptr, grades);
}

namespace {

constexpr json::WriteOptions kDocumentWriting{.pretty = false, .sortedKeys = true, .escapeSlashes = false};

// Appends a document member's value as the whole document would be written.
void writeRounded(std::string& out, const Json& value) {
  json::writeTo(out, roundJSONFloatingPointNumbers(value, 3), kDocumentWriting);
}

std::string trackRowsText(const EditorViewModel& editor, const Timeline& timeline,
                          const ToolExecutor::FrameWindow& window, bool captionDetail) {
  // Holds pointers into the timeline's clips, and the partners below do too, so the timeline must
  // stay unchanged until the text is finished.
  std::vector<std::pair<const Clip*, int64_t>> clips;
  for (size_t t = 0; t < timeline.tracks.size(); ++t)
    for (const Clip& c : timeline.tracks[t].clips) clips.emplace_back(&c, static_cast<int64_t>(t));
  std::unordered_map<std::string, Partner> partners;
  std::unordered_set<std::string> folded;
  std::map<int64_t, int64_t> linkedCounts;
  foldLinkPairs(
      clips, [](const Clip& c) { return c.linkGroupId; }, [](const Clip& c) { return c.mediaType == ClipType::audio; },
      [](const Clip&) { return true; },
      [&](const std::pair<const Clip*, int64_t>& visual, const std::pair<const Clip*, int64_t>& audio) {
        partners[visual.first->id] = Partner{audio.first, audio.second};
        folded.insert(audio.first->id);
        ++linkedCounts[audio.second];
      });
  const std::map<std::string, Json> grades = gradesOf(timeline);

  std::string out = "[";
  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& track = timeline.tracks[i];
    Json row = Json::object();
    // The flags appear just when they differ from trackDefaults, matching what compactTrack leaves
    // out.
    row["type"] = std::string(toString(track.type));
    if (track.muted) row["muted"] = true;
    if (track.hidden) row["hidden"] = true;
    if (!track.syncLocked) row["syncLocked"] = false;
    row["role"] = std::string(toString(track.role));
    std::vector<Json> shaped;
    shaped.reserve(track.clips.size());
    for (const Clip& c : track.clips) {
      if (folded.count(c.id)) continue;
      auto partner = partners.find(c.id);
      shaped.push_back(clipRow(c, partner == partners.end() ? nullptr : &partner->second, grades));
    }
    row = finishTrackRow(std::move(row), std::move(shaped), window, captionDetail);
    // Takes labels and gaps from the editor's active timeline, so `timeline` has to be that one.
    // getTimeline passes it.
    labelTrackRow(row, i, editor, linkedCounts);
    if (i > 0) out += ',';
    // Each row is written and then let go, so only one track's rows exist as JSON at a time.
    writeRounded(out, row);
  }
  out += ']';
  return out;
}

}  // namespace

ToolResult ToolExecutor::getTimeline(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, getTimelineAllowedKeys(), "get_timeline");
  const FrameWindow window = frameWindow(args);
  const Json* detail = member(args, "captionDetail");
  // A captionDetail that isn't a boolean reads as false.
  const bool captionDetail = detail && detail->is_boolean() && detail->get<bool>();

  const Timeline& timeline = editor.activeTimeline();
  // The timeline's own fields as the project file codes them; its tracks
  // are written below, from the clips.
  Timeline fields = timeline;
  fields.tracks.clear();
  Json doc = toJson(fields);
  if (!doc.is_object()) throw ToolError{"Failed to encode timeline"};
  doc.erase("settingsConfigured");
  // Clearing the tracks above emptied the list but may leave the key. If it stayed, "tracks" would
  // appear twice once the written rows are added below.
  doc.erase("tracks");

  const int64_t total = timeline.totalFrames();
  doc["totalFrames"] = total;
  doc["durationSeconds"] = static_cast<double>(total) / static_cast<double>(std::max<int64_t>(timeline.fps, 1));
  // An open-ended window shows the timeline's end: startFrame 90 on a 300-frame timeline gives
  // [90, 300]. The rows are still filtered with the window as passed.
  if (window) doc["window"] = Json::array({window->first, std::min(window->second, total)});
  doc["currentFrame"] = editor.currentFrame();
  doc["canGenerate"] = canGenerate();

  // Also true for a timeline with no tracks.
  const bool empty = std::all_of(timeline.tracks.begin(), timeline.tracks.end(),
                                 [](const Track& t) { return t.clips.empty(); });
  if (empty) {
    doc["empty"] = true;
    Json library = Json::array();
    for (const MediaAssetRef& a : editor.mediaAssets()) {
      // Null entries are skipped, and text and lottie assets don't count as media to work on.
      if (!a || a->type() == ClipType::text || a->type() == ClipType::lottie) continue;
      Json row = Json::object();
      row["id"] = a->id();
      row["name"] = a->name();
      row["type"] = std::string(toString(a->type()));
      if (a->duration() > 0) row["durationSeconds"] = a->duration();
      library.push_back(std::move(row));
    }
    // The hints are in Ukrainian. With media present they tell the model to add a clip first,
    // asking the user if the choice is unclear, and not to run clean-up on an empty timeline. With
    // no media they tell it to ask the user to import a video and not to loop.
    if (!library.empty()) {
      doc["unusedLibraryMedia"] = std::move(library);
      doc["emptyHint"] =
          "Таймлайн порожній, але в бібліотеці є медіа. Щоб обробляти — спершу додай потрібний кліп на доріжку "
          "(add_clips), запитавши користувача, якщо вибір неоднозначний. Не запускай чистку/скіли на порожньому "
          "таймлайні.";
    } else {
      doc["emptyHint"] =
          "Таймлайн порожній і в бібліотеці немає медіа. Попроси користувача імпортувати відео (Імпорт) перед "
          "обробкою. Не крути цикл.";
    }
  }

  // Groups that no clip refers to are left out, so "multicamGroups" can be absent in a project
  // that has some.
  const std::set<std::string> referenced = editor.referencedMulticamGroupIds();
  Json multicam = Json::array();
  for (const MulticamSource& g : editor.multicamGroups()) {
    if (!referenced.count(g.id)) continue;
    Json angles = Json::array(), mics = Json::array();
    for (const MulticamSource::Member& m : g.angles()) angles.push_back(m.angleLabel);
    for (const MulticamSource::Member& m : g.mics()) mics.push_back(m.angleLabel);
    multicam.push_back(Json{{"groupId", g.id}, {"name", g.name}, {"angles", angles}, {"mics", mics}});
  }
  if (!multicam.empty()) doc["multicamGroups"] = std::move(multicam);
  if (editor.timelines().size() > 1) doc["timelines"] = timelineEntries(editor, false);

  // Written member by member in sorted order, the tracks among them.
  std::vector<std::pair<std::string, std::string>> members;
  // The tracks are already text, so the other members are turned into text as well and the
  // document is joined from strings.
  members.emplace_back("tracks", trackRowsText(editor, timeline, window, captionDetail));
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    std::string value;
    writeRounded(value, it.value());
    members.emplace_back(it.key(), std::move(value));
  }
  // Puts the tracks where a sorted writer would: "totalFrames", then "tracks", then
  // "unusedLibraryMedia".
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "{";
  for (const auto& [key, value] : members) {
    // The text is longer than the opening brace once a member has been written, so the first one
    // gets no comma.
    if (text.size() > 1) text += ',';
    json::writeTo(text, Json(key), kDocumentWriting);
    text += ':';
    text += value;
  }
  text += '}';
  // Names and caption text come from the project and could hold broken bytes. The call fails here
  // before such text becomes a result.
  if (!QUtf8StringView(text).isValidUtf8()) throw ToolError{"Failed to encode timeline"};
  return ToolResult::text(text);
}


// ---- Choosing the timeline ----

namespace {

std::string noTimeline(const std::string& id) {
  return "No timeline with id '" + id + "'. get_media lists the project's timelines.";
}

ToolResult compactResult(const Json& result) {
  auto text = json::write(result, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  // Falls back to an empty object instead of throwing, because by now the timeline has already
  // been created or switched.
  return ToolResult::text(text && QUtf8StringView(*text).isValidUtf8() ? *text : "{}");
}

}  // namespace

ToolResult ToolExecutor::createTimeline(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"name", "from"}, "create_timeline");
  const std::optional<std::string> name = argString(args, "name");
  std::string id;
  std::string note;
  if (const std::optional<std::string> from = argString(args, "from")) {
    // Looked up before copying, so an unknown id gets its own error and the source's name is at
    // hand for the messages.
    const std::optional<Timeline> source = editor.timeline(*from);
    if (!source) throw ToolError{noTimeline(*from)};
    const std::optional<std::string> copy = editor.duplicateTimeline(*from, true);
    if (!copy) throw ToolError{"Couldn't duplicate \"" + source->name + "\"."};
    // Without a name the copy keeps the one duplicateTimeline gave it.
    if (name) editor.renameTimeline(*copy, *name);
    id = *copy;
    note = "Duplicated \"" + source->name +
           "\" and switched to the copy. Its clip and track ids are new \u2014 re-read get_timeline before editing.";
  } else {
    id = editor.createTimeline(name, true);
    note = "Empty and now active; all edit tools target it.";
  }
  // Read back from the editor, so the reply holds the name really in use even when the caller gave
  // none.
  const std::optional<Timeline> made = editor.timeline(id);
  return compactResult(Json{{"active", true}, {"name", made ? made->name : std::string()}, {"note", note},
                            {"timelineId", id}});
}

ToolResult ToolExecutor::setActiveTimeline(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"timelineId"}, "set_active_timeline");
  const std::optional<std::string> id = argString(args, "timelineId");
  if (!id) throw ToolError{"timelineId is required"};
  const std::optional<Timeline> t = editor.timeline(*id);
  if (!t) throw ToolError{noTimeline(*id)};
  // Built from the copy fetched above, so the counts describe the requested timeline whether or
  // not it is active yet.
  Json result{{"timelineId", t->id},
              {"name", t->name},
              {"active", true},
              {"totalFrames", t->totalFrames()},
              {"fps", t->fps},
              {"trackCount", static_cast<int64_t>(t->tracks.size())}};
  // Choosing the timeline that is already active doesn't call the editor, and the note doesn't ask
  // for a new read, since the ids still apply.
  if (t->id == editor.activeTimelineId()) {
    result["note"] = "Already the active timeline.";
  } else {
    editor.activateTimeline(t->id);
    result["note"] = "Re-read get_timeline \u2014 clip and track ids from the previous timeline no longer apply.";
  }
  return compactResult(result);
}

}  // namespace tremvalo
