/*
 * Answers which members of a multicam group give picture or sound and which one an id, media
 * reference or label names, and carries groups to JSON and back. Queries walk the members in
 * stored order, the single lookups pointing into the group's own vector. Reading nests from group
 * to member to sync over json::View, and the overloads taking Json forward to that path.
 */
#include "core/models/MulticamSource.h"
#include "core/models/FileCoding.h"

#include <algorithm>
#include <climits>

#include <unicode/unorm.h>
#include <unicode/ustring.h>

#include "core/platform/base/Checked.h"

namespace tremvalo {
namespace {

// Measures first with no buffer, then converts into a string of exactly that length. Broken UTF-8
// becomes U+FFFD instead of failing, so two labels that differ only in broken bytes can compare
// equal.
std::u16string toUtf16(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // ICU takes 32-bit lengths and reads -1 as "ends at a NUL", so a huge size must be capped before
  // the cast.
  const auto size = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  u_strFromUTF8WithSub(nullptr, 0, &length, s.data(), size, 0xFFFD, nullptr, &status);
  std::u16string out(static_cast<size_t>(length), u'\0');
  // The measuring call leaves a buffer overflow error in status, and ICU functions do nothing when
  // entered with a failure, so it is cleared here.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), length, &length, s.data(), size,
                       0xFFFD, nullptr, &status);
  // An exact fit leaves no room for a terminator; ICU reports that as a warning, which still
  // counts as success.
  return U_SUCCESS(status) ? out : std::u16string();
}

// Equal when letter case is ignored, composed and decomposed accents
// counting as the same.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const std::u16string ua = toUtf16(a);
  const std::u16string ub = toUtf16(b);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = unorm_compare(reinterpret_cast<const UChar*>(ua.data()),
                                      static_cast<int32_t>(ua.size()),
                                      reinterpret_cast<const UChar*>(ub.data()),
                                      static_cast<int32_t>(ub.size()), U_COMPARE_IGNORE_CASE,
                                      &status);
  // The order means something only when the comparison succeeded, so a failure counts as not
  // equal.
  return U_SUCCESS(status) && order == 0;
}

template <class Pred>
std::vector<MulticamSource::Member> membersWhere(const std::vector<MulticamSource::Member>& all,
                                                 Pred pred) {
  std::vector<MulticamSource::Member> out;
  for (const auto& m : all)
    if (pred(m)) out.push_back(m);
  return out;
}

// Returns a pointer into `all`, so it must be given the group's own vector and not a temporary
// such as the result of angles().
template <class Pred>
const MulticamSource::Member* firstMember(const std::vector<MulticamSource::Member>& all,
                                          Pred pred) {
  for (const auto& m : all)
    if (pred(m)) return &m;
  return nullptr;
}

}  // namespace

// For example, 0.5 s at 25 fps is 12.5 and gives 13.
std::optional<int64_t> MulticamSource::SyncMap::offsetFrames(int64_t fps) const {
  return checked::roundToInt<int64_t>(offsetSeconds * static_cast<double>(fps));
}

// Returns copies, which do not follow later edits of the group. A synced member of kind both is in
// this list and in mics().
std::vector<MulticamSource::Member> MulticamSource::angles() const {
  return membersWhere(members, [](const Member& m) { return m.givesPicture(); });
}

std::vector<MulticamSource::Member> MulticamSource::mics() const {
  return membersWhere(members, [](const Member& m) { return m.givesSound(); });
}

// Usable sync is not asked for here, so a master that angles() and mics() leave out is still
// found. An id that matches no member gives null.
const MulticamSource::Member* MulticamSource::master() const {
  return firstMember(members, [&](const Member& m) { return m.id == masterMemberId; });
}

const MulticamSource::Member* MulticamSource::member(std::string_view mediaRef) const {
  return firstMember(members, [&](const Member& m) { return m.mediaRef == mediaRef; });
}

const MulticamSource::Member* MulticamSource::memberLabeled(std::string_view label) const {
  return firstMember(members, [&](const Member& m) { return equalIgnoringCase(m.angleLabel, label); });
}

std::string_view toString(MulticamSource::MemberKind k) {
  switch (k) {
    case MulticamSource::MemberKind::angle: return "angle";
    case MulticamSource::MemberKind::mic: return "mic";
    case MulticamSource::MemberKind::both: return "both";
  }
  return "angle";
}

// Must accept exactly the words toString() writes. Case counts: "Mic" gives none, which fails the
// decoding of the member.
std::optional<MulticamSource::MemberKind> multicamMemberKindFromString(std::string_view s) {
  if (s == "angle") return MulticamSource::MemberKind::angle;
  if (s == "mic") return MulticamSource::MemberKind::mic;
  if (s == "both") return MulticamSource::MemberKind::both;
  return std::nullopt;
}

Json toJson(const MulticamSource::SyncMap& s) {
  Json j = Json::object();
  j["offsetSeconds"] = s.offsetSeconds;
  j["confidence"] = s.confidence;
  j["locked"] = s.locked;
  return j;
}

Json toJson(const MulticamSource::Member& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["mediaRef"] = m.mediaRef;
  j["kind"] = toString(m.kind);
  j["angleLabel"] = m.angleLabel;
  j["sync"] = toJson(m.sync);
  return j;
}

Json toJson(const MulticamSource& g) {
  Json j = Json::object();
  j["id"] = g.id;
  j["name"] = g.name;
  Json members = Json::array();
  for (const auto& m : g.members) members.push_back(toJson(m));
  j["members"] = std::move(members);
  j["masterMemberId"] = g.masterMemberId;
  return j;
}

namespace decoding {
json::Decoded<MulticamSource::SyncMap> decodeMulticamSyncMap(json::View j) {
  using json::Field;
  // A read that yields nothing leaves the field at its default; the reader keeps the failure and
  // finish() reports it in place of the value.
  json::ObjectReader r(j);
  MulticamSource::SyncMap s;
  if (auto v = r.read<double>("offsetSeconds", Field::required)) s.offsetSeconds = *v;
  if (auto v = r.read<double>("confidence", Field::required)) s.confidence = *v;
  if (auto v = r.read<bool>("locked", Field::required)) s.locked = *v;
  return r.finish(std::move(s));
}
}  // namespace decoding

json::Decoded<MulticamSource::SyncMap> decodeMulticamSyncMap(const Json& j) {
  // The qualifier picks the json::View overload; without it this function would call itself.
  return decoding::decodeMulticamSyncMap(j);
}

namespace decoding {
json::Decoded<MulticamSource::Member> decodeMulticamMember(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  MulticamSource::Member m;
  if (auto v = r.read<std::string>("id", Field::required)) m.id = std::move(*v);
  if (auto v = r.read<std::string>("mediaRef", Field::required)) m.mediaRef = std::move(*v);
  if (auto v = r.readEnum("kind", multicamMemberKindFromString, Field::required)) m.kind = *v;
  if (auto v = r.read<std::string>("angleLabel", Field::required)) m.angleLabel = std::move(*v);
  if (auto v = r.record("sync", decodeMulticamSyncMap, Field::required)) m.sync = *v;
  return r.finish(std::move(m));
}
}  // namespace decoding

json::Decoded<MulticamSource::Member> decodeMulticamMember(const Json& j) {
  return decoding::decodeMulticamMember(j);
}

namespace decoding {
// Checks shape only: masterMemberId is not matched against the members, and repeated member ids
// are kept.
json::Decoded<MulticamSource> decodeMulticamSource(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  MulticamSource g;
  if (auto v = r.read<std::string>("id", Field::required)) g.id = std::move(*v);
  if (auto v = r.read<std::string>("name", Field::required)) g.name = std::move(*v);
  if (auto v = r.list("members", decodeMulticamMember, Field::required)) g.members = std::move(*v);
  if (auto v = r.read<std::string>("masterMemberId", Field::required))
    g.masterMemberId = std::move(*v);
  return r.finish(std::move(g));
}
}  // namespace decoding

json::Decoded<MulticamSource> decodeMulticamSource(const Json& j) {
  return decoding::decodeMulticamSource(j);
}

}  // namespace tremvalo
