// A clip's rarely present parts are boxed: they must read, write, compare
// and copy as the optionals they replaced, so that no caller and no stored
// file sees a difference.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/BoxedOptional.h"
#include "core/models/Clip.h"

namespace tremvalo {
namespace {

TEST(BoxedOptional, ReadsAndComparesAsAnOptional) {
  BoxedOptional<std::string> group;
  EXPECT_FALSE(group);
  EXPECT_EQ(group, std::nullopt);
  EXPECT_EQ(group, std::optional<std::string>{});
  EXPECT_NE(group, "");
  EXPECT_EQ(group.value_or("none"), "none");
  EXPECT_THROW((void)group.value(), std::bad_optional_access);

  group = "L";  // text, as optional<string> takes it
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group, "L");
  EXPECT_EQ(group, std::string("L"));
  EXPECT_EQ(group, std::optional<std::string>("L"));
  EXPECT_NE(group, std::optional<std::string>{});
  EXPECT_NE(group, "M");
  const std::optional<std::string> plain = group;
  EXPECT_EQ(plain, "L");

  group = std::optional<std::string>{};
  EXPECT_FALSE(group);
  group = std::optional<std::string>("M");
  EXPECT_EQ(*group, "M");
  group = std::nullopt;
  EXPECT_FALSE(group);
  group.emplace(3, 'x');
  EXPECT_EQ(group, "xxx");
}

// Copies own their values: a write to one clip's copy never reaches the
// clip it was copied from, and equal values compare equal wherever held.
TEST(BoxedOptional, ClipCopiesOwnTheirBoxedParts) {
  Clip original;
  original.linkGroupId = "L";
  original.textContent = "Привіт";
  original.effects = std::vector<Effect>{Effect{}};
  original.opacityTrack = KeyframeTrack<double>{{{0, 0.5, Interpolation::linear}}};

  Clip copy = original;
  EXPECT_EQ(copy, original);
  ASSERT_TRUE(copy.linkGroupId && copy.effects && copy.opacityTrack);
  EXPECT_NE(&*copy.linkGroupId, &*original.linkGroupId);
  EXPECT_NE(&*copy.effects, &*original.effects);

  copy.linkGroupId = "other";
  copy.textContent = std::nullopt;
  copy.effects->clear();
  copy.opacityTrack->keyframes.front().value = 1;
  EXPECT_EQ(original.linkGroupId, "L");
  EXPECT_EQ(original.textContent, "Привіт");
  EXPECT_EQ(original.effects->size(), 1u);
  EXPECT_EQ(original.opacityTrack->keyframes.front().value, 0.5);
  EXPECT_NE(copy, original);

  // Moved out, the source is left without the value; the target has it.
  Clip moved = std::move(copy);
  EXPECT_EQ(moved.linkGroupId, "other");
  EXPECT_TRUE(moved.effects && moved.effects->empty());
}

}  // namespace
}  // namespace tremvalo
