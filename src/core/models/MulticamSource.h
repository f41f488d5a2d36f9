#pragma once
// A multicam group: recordings of one event (camera angles, microphones)
// aligned in time against a master member. Clips showing the group carry
// its id in multicamGroupId.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/base/Uuid.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct MulticamSource {
  enum class MemberKind { angle, mic, both };

  // Source time s of a member plays together with source time
  // s + offsetSeconds of the master.
  struct SyncMap {
    double offsetSeconds = 0;  // positive: the member started recording later
    double confidence = 0;     // 0: no alignment was found
    bool locked = false;       // pinned by hand rather than measured

    bool operator==(const SyncMap&) const = default;

    // Members without usable sync stay in the group but show no picture
    // and give no sound.
    bool isUsable() const { return confidence > 0 || locked; }
    // The offset in whole frames at `fps`, halves away from zero
    // (-0.02 s at 25 fps is -1); none when it is not finite or does not
    // fit 64 bits.
    std::optional<int64_t> offsetFrames(int64_t fps) const;
  };

  struct Member {
    std::string id = uuid::make();
    std::string mediaRef;  // media entry id
    MemberKind kind = MemberKind::angle;
    std::string angleLabel;  // how the user and the agent name it
    SyncMap sync;

    bool operator==(const Member&) const = default;

    bool givesPicture() const { return kind != MemberKind::mic && sync.isUsable(); }
    bool givesSound() const { return kind != MemberKind::angle && sync.isUsable(); }
  };

  std::string id = uuid::make();
  std::string name;
  std::vector<Member> members;  // in the order they were given
  std::string masterMemberId;

  bool operator==(const MulticamSource&) const = default;

  // Synced cameras (angle or both), in stored order.
  std::vector<Member> angles() const;
  // Synced sound sources (mic or both), in stored order.
  std::vector<Member> mics() const;
  // Lookups return the first match, or null; the pointer lives as long as
  // `members` is left unchanged.
  const Member* master() const;
  const Member* member(std::string_view mediaRef) const;  // exact comparison
  // Letter case ignored, in any script ("CAM b" finds "cam B").
  const Member* memberLabeled(std::string_view label) const;
};

std::string_view toString(MulticamSource::MemberKind k);
std::optional<MulticamSource::MemberKind> multicamMemberKindFromString(std::string_view s);

// Every key always written.
Json toJson(const MulticamSource::SyncMap& s);
Json toJson(const MulticamSource::Member& m);
Json toJson(const MulticamSource& g);
// Strict throughout: every key is required, an unknown kind fails.
json::Decoded<MulticamSource::SyncMap> decodeMulticamSyncMap(const Json& j);
json::Decoded<MulticamSource::Member> decodeMulticamMember(const Json& j);
json::Decoded<MulticamSource> decodeMulticamSource(const Json& j);

}  // namespace tremvalo
