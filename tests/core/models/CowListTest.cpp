/*
 * Checks that CowList behaves like a plain list of values while its copies share elements. Writing
 * through a non-const access clones an element if another list still holds it, and reading through
 * a const one does not. clonesMade() is a running count per element type, so the tests take it
 * before an action and compare the difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/models/CowList.h"
#include "core/models/Timeline.h"

using namespace tremvalo;

namespace {

// Value equality lets the lists be compared by content, whether or not their elements are shared.
struct Item {
  std::string name;
  int value = 0;
  bool operator==(const Item&) const = default;
};

using List = CowList<Item>;

List makeList() { return List{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}; }

std::vector<int> values(const List& l) {
  std::vector<int> out;
  for (const Item& i : l) out.push_back(i.value);
  return out;
}

// Both tracks hold clips at frames 0, 10 and 20, each 10 frames long.
Timeline twoTracks() {
  Timeline t;
  for (int k = 0; k < 2; ++k) {
    Track track;
    for (int i = 0; i < 3; ++i) {
      Clip c;
      c.mediaRef = "M";
      c.startFrame = i * 10;
      c.durationFrames = 10;
      track.clips.push_back(c);
    }
    t.tracks.push_back(track);
  }
  return t;
}

}  // namespace

// Every way of writing into a copy leaves the original as it was, and
// clones only the elements written.
TEST(CowList, WritesToACopyNeverReachTheOriginal) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as none of the lambdas below captures anything.
    void (*write)(List&);
    std::vector<int> expected;
    uint64_t clones;
  };
  // std::sort and std::remove_if reach elements through non-const iterators, so all four shared
  // elements are cloned, even those that stay. The list's own stableSort, eraseIf, insert and
  // erase rearrange or drop the shared elements without writing to them, hence 0 clones. updateIf
  // tests through a const reference and clones just the two matches.
  const Case cases[] = {
      {"operator[]", [](List& l) { l[1].value = 20; }, {1, 20, 3, 4}, 1},
      {"at", [](List& l) { l.at(2).value = 30; }, {1, 2, 30, 4}, 1},
      {"front and back", [](List& l) { l.front().value = 10, l.back().value = 40; }, {10, 2, 3, 40}, 2},
      {"iterator", [](List& l) { (l.begin() + 3)->value = 40; }, {1, 2, 3, 40}, 1},
      {"range for", [](List& l) { for (Item& i : l) i.value *= 10; }, {10, 20, 30, 40}, 4},
      {"updateIf", [](List& l) { l.updateIf([](const Item& i) { return i.value % 2 == 0; }, [](Item& i) { i.value = 0; }); },
       {1, 0, 3, 0}, 2},
      {"std::sort", [](List& l) { std::sort(l.begin(), l.end(), [](const Item& a, const Item& b) { return a.value > b.value; }); },
       {4, 3, 2, 1}, 4},
      {"stableSort", [](List& l) { l.stableSort([](const Item& a, const Item& b) { return a.value > b.value; }); },
       {4, 3, 2, 1}, 0},
      {"remove_if and erase",
       [](List& l) { l.erase(std::remove_if(l.begin(), l.end(), [](const Item& i) { return i.value == 2; }), l.end()); },
       {1, 3, 4}, 4},
      {"eraseIf", [](List& l) { l.eraseIf([](const Item& i) { return i.value < 3; }); }, {3, 4}, 0},
      {"insert and erase", [](List& l) { l.insert(l.begin() + 1, Item{"x", 9}), l.erase(l.begin()); }, {9, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List original = makeList();
    List copy = original;
    EXPECT_EQ(copy, original);
    // Taken after the copy and the comparison, so the difference holds only what the write itself
    // cost.
    const uint64_t before = List::clonesMade();
    c.write(copy);
    EXPECT_EQ(List::clonesMade() - before, c.clones);
    EXPECT_EQ(values(copy), c.expected);
    EXPECT_EQ(values(original), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(copy, original);
  }
}

TEST(CowList, ReadingAndSoleOwnershipCloneNothing) {
  List list = makeList();
  const List copy = list;
  const uint64_t before = List::clonesMade();
  // The const reference selects the reading overloads. The same loop over the non-const list would
  // clone the elements it shares with copy.
  const List& view = list;
  int sum = 0;
  for (const Item& i : view) sum += i.value;
  sum += view[0].value + view.at(1).value + view.front().value + view.back().value;
  EXPECT_EQ(std::count_if(view.begin(), view.end(), [](const Item& i) { return i.value > 2; }), 2);
  // The loop adds 10, then the four accessors add 1 + 2 + 1 + 4.
  EXPECT_EQ(sum, 18);
  std::vector<Item> plain = view;
  EXPECT_EQ(plain.size(), 4u);
  EXPECT_EQ(List::clonesMade(), before);

  // An element held by no other list is written in place, once owned.
  list[0].value = 100;
  list[0].value = 101;
  List fresh = makeList();
  fresh[2].value = 7;
  EXPECT_EQ(List::clonesMade(), before + 1);
  EXPECT_EQ(copy[0].value, 1);
}

// Equal values compare equal whether shared or not; a clone written back to
// its old value equals the original again.
TEST(CowList, EqualityIsByValue) {
  const List a = makeList();
  List b = a;
  b[1].value = 5;
  EXPECT_NE(a, b);
  // The value is 2 again, but the element is b's own clone. Equality therefore has to fall back on
  // values when the elements are not shared.
  b[1].value = 2;
  EXPECT_FALSE(a.sharesElement(b, 1));
  EXPECT_TRUE(a.sharesElement(b, 0));
  EXPECT_EQ(a, b);
  EXPECT_EQ(makeList(), a);
  EXPECT_NE(List(a.begin(), a.end() - 1), a);
}

// A copied timeline shares every track and clip; an edit of one clip copies
// that clip and its track only.
TEST(CowList, TimelineCopiesShareWhatAnEditLeaves) {
  const Timeline original = twoTracks();
  Timeline edited = original;
  const uint64_t tracks = CowList<Track>::clonesMade();
  const uint64_t clips = CowList<Clip>::clonesMade();
  // The non-const tracks[1] clones that track, whose new clip list still shares its three clips.
  // Then clips[2] clones one of them.
  edited.tracks[1].clips[2].startFrame = 25;
  EXPECT_EQ(CowList<Track>::clonesMade() - tracks, 1u);
  EXPECT_EQ(CowList<Clip>::clonesMade() - clips, 1u);
  EXPECT_TRUE(edited.tracks.sharesElement(original.tracks, 0));
  // Non-const access through edited.tracks[1] is harmless here: that track is already owned, and
  // the counts were checked above.
  EXPECT_TRUE(edited.tracks[1].clips.sharesElement(original.tracks[1].clips, 1));
  EXPECT_EQ(original.tracks[1].clips[2].startFrame, 20);
  EXPECT_NE(edited, original);
  edited.tracks[1].clips[2].startFrame = 20;
  EXPECT_EQ(edited, original);
}
