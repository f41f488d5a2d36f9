#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "services/search/indexing/EmbeddingStore.h"
#include "services/search/query/VisualSearch.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using namespace EmbeddingStore;

std::string freshFolder(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("store-" + name);
  fs::remove_all(p);
  return p.string();
}

Header header768(int64_t count) { return {"siglip2-base-patch16-256", 1, 1, 768, count}; }

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[256];
  while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
  if (p) pclose(p);
  return out;
}

TEST(EmbeddingStore, WritesTheFileFormatThatAnOutsideReaderParses) {
  const std::string folder = freshFolder("format");
  std::vector<float> vectors(2 * 768, 0.25f);
  vectors[0] = 0.1f;
  vectors[768 + 5] = -2.5f;
  ASSERT_TRUE(save(header768(2), {{1, 0, 9.5}, {9.5, 9.5, 30}}, vectors, "abc", folder));
  const std::string script = R"(
import json, struct, sys
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'VESKEMB1'
L = struct.unpack('<I', b[8:12])[0]
h = json.loads(b[12:12+L])
assert sorted(h) == ['count', 'dim', 'model', 'modelVersion', 'samplerVersion'], h
assert len(b) == 12 + L + h['count'] * 1560, len(b)
t, s, e = struct.unpack('<ddd', b[12+L:12+L+24])
v0 = struct.unpack('<e', b[12+L+24:12+L+26])[0]
row1 = 12 + L + 1560
v5 = struct.unpack('<e', b[row1+24+10:row1+24+12])[0]
print(h['model'], h['count'], t, s, e, repr(v0), v5)
)";
  const std::string py = folder + "/check.py";
  writeBytes(py, script);
  EXPECT_EQ(run("python3 " + py + " " + folder + "/abc.embed"), "siglip2-base-patch16-256 2 1.0 0.0 9.5 0.0999755859375 -2.5\n");

  auto loaded = load("abc", folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->header, header768(2));
  EXPECT_EQ(loaded->rows[1], (Row{9.5, 9.5, 30}));
  EXPECT_EQ(halfToFloat(loaded->halves[0]), 0.0999755859375f);
  EXPECT_EQ(halfToFloat(loaded->halves[768 + 5]), -2.5f);
  EXPECT_EQ(halfToFloat(loaded->halves[3]), 0.25f);
}

TEST(EmbeddingStore, HalfPrecisionRoundsToNearestEven) {
  struct Case {
    float in;
    float out;
  } cases[] = {
      {0.1f, 0.0999755859375f}, {1.0f, 1.0f},          {65504.0f, 65504.0f},     {65520.0f, INFINITY},
      {1.0f + 0x1p-11f, 1.0f},  {1.0f + 3 * 0x1p-11f, 1.0f + 0x1p-9f},         {0x1p-24f, 0x1p-24f},
      {0x1p-25f, 0.0f},         {0x1.8p-25f, 0x1p-24f}, {-0.0f, -0.0f},          {0x1.ffcp-15f, 0x1p-14f}, {0x1.ff8p-15f, 0x1.ff8p-15f},
  };
  for (const auto& c : cases) EXPECT_EQ(halfToFloat(floatToHalf(c.in)), c.out) << c.in;
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
  // The vectorised widening agrees with the scalar one over every value.
  std::vector<uint16_t> all(65536);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
  std::vector<float> wide(all.size());
  widenHalves(all.data(), wide.data(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const float one = halfToFloat(all[i]);
    if (std::isnan(one)) EXPECT_TRUE(std::isnan(wide[i]));
    else ASSERT_EQ(wide[i], one) << i;
  }
}

TEST(EmbeddingStore, RefusesStructurallyWrongFilesAndReadsHeadersAlone) {
  const std::string folder = freshFolder("corrupt");
  fs::create_directories(folder);
  const std::string good = encode({"m", 1, 1, 2, 1}, {{0, 0, 0}}, {1, 2});
  const std::string json = R"({"model":"m","modelVersion":1,"samplerVersion":1,"dim":2,"count":1})";
  const auto withHeader = [](const std::string& header) {
    std::string b(kMagic, 8);
    const uint32_t n = static_cast<uint32_t>(header.size());
    b.append(reinterpret_cast<const char*>(&n), 4);
    return b + header;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
    bool hasHeader;
    StoreError::Code code;
  } cases[] = {
      {"good", good, true, true, {}},
      {"empty index", withHeader(R"({"model":"m","modelVersion":1,"samplerVersion":1,"dim":2,"count":0})"), true, true, {}},
      {"twelve bytes", good.substr(0, 12), false, false, StoreError::Code::corrupt},
      {"one byte short", good.substr(0, good.size() - 1), false, true, StoreError::Code::corrupt},
      {"one byte long", good + "x", false, true, StoreError::Code::corrupt},
      {"rows cut off", withHeader(json), false, true, StoreError::Code::corrupt},
      {"wrong magic", "VESKEMB2" + good.substr(8), false, false, StoreError::Code::corrupt},
      {"length past the end", good.substr(0, 8) + std::string("\xff\x00\x00\x00", 4) + good.substr(12), false, false,
       StoreError::Code::corrupt},
      {"missing key", withHeader(R"({"model":"m","modelVersion":1,"dim":2,"count":0})"), false, false,
       StoreError::Code::decoding},
      {"dim as text", withHeader(R"({"model":"m","modelVersion":1,"samplerVersion":1,"dim":"2","count":0})"), false, false,
       StoreError::Code::decoding},
      {"extra key", withHeader(R"({"model":"m","modelVersion":1,"samplerVersion":1,"dim":2,"count":0,"x":[]})"), true, true, {}},
  };
  for (const auto& c : cases) {
    writeBytes(folder + "/k.embed", c.bytes);
    auto loaded = load("k", folder);
    EXPECT_EQ(loaded.hasValue(), c.loads) << c.name;
    if (!loaded) EXPECT_EQ(loaded.error().code, c.code) << c.name;
    EXPECT_EQ(header("k", folder).has_value(), c.hasHeader) << c.name;
  }
}

TEST(EmbeddingStore, SavesAtomicallyRefusesWrongCountsAndClears) {
  const std::string folder = freshFolder("save");
  ASSERT_TRUE(save({"m", 1, 1, 2, 1}, {{0, 0, 0}}, {1, 2}, "k", folder));
  ASSERT_TRUE(save({"m", 1, 1, 2, 2}, {{0, 0, 1}, {1, 1, 2}}, {1, 2, 3, 4}, "k", folder));
  EXPECT_EQ(load("k", folder)->header.count, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // Wrong counts write nothing and leave the earlier file.
  auto refused = save({"m", 1, 1, 2, 2}, {{0, 0, 1}}, {1, 2, 3, 4}, "k", folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, StoreError::Code::invalidArgument);
  EXPECT_FALSE(save({"m", 1, 1, 2, 1}, {{0, 0, 1}}, {1, 2, 3}, "k", folder));
  EXPECT_EQ(load("k", folder)->header.count, 2);
  clearAll(folder);
  EXPECT_FALSE(fs::exists(folder));
  clearAll(folder);  // nothing to clear: no report
  ASSERT_TRUE(save({"m", 1, 1, 2, 0}, {}, {}, "k", folder));
  EXPECT_TRUE(fs::exists(folder + "/k.embed"));
}

TEST(EmbeddingStore, KeysFollowPathTimeAndSize) {
  const fs::path dir = freshFolder("keys");
  fs::create_directories(dir);
  const std::string a = (dir / "clip.mov").string();
  writeBytes(a, std::string(100, 'x'));
  const auto first = key(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(key(a + "/"), first);
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(3));
  EXPECT_NE(key(a), first);
  const std::string b = (dir / "moved.mov").string();
  fs::rename(a, b);
  EXPECT_NE(key(b), first);
  EXPECT_FALSE(key(a));
}

// ---- Similarity search ----

// What a score becomes once stored as binary16.
float stored(float score) { return halfToFloat(floatToHalf(score)); }

// One row a score, each the row's first value (the query is {1}).
EmbeddingStore::AssetIndex indexOf(std::vector<std::pair<Row, float>> rows, int64_t dim = 1) {
  AssetIndex index;
  index.header = {"m", 1, 1, dim, static_cast<int64_t>(rows.size())};
  for (const auto& [row, score] : rows) {
    index.rows.push_back(row);
    index.halves.push_back(floatToHalf(score));
    for (int64_t k = 1; k < dim; ++k) index.halves.push_back(0);
  }
  return index;
}

std::vector<float> scoresOf(const std::vector<VisualSearch::Hit>& hits) {
  std::vector<float> s;
  for (const auto& h : hits) s.push_back(h.score);
  return s;
}

TEST(VisualSearch, RanksShotsWithFloorLimitAndRelativeCutoff) {
  const std::vector<float> q{1};
  struct Case {
    const char* name;
    std::vector<float> shotScores;
    int64_t limit;
    std::optional<float> minScore;
    std::vector<float> expected;
  } cases[] = {
      {"cutoff 0.85 of 0.2", {0.2f, 0.18f, 0.16f}, 10, std::nullopt, {0.2f, 0.18f}},
      {"floor before the cutoff", {0.3f, 0.26f, 0.2f}, 10, 0.25f, {0.3f, 0.26f}},
      {"coordinator's floor", {0.3f, 0.2f, 0.04f}, 20, 0.05f, {0.3f}},
      {"nothing positive", {0.0f, -0.5f}, 10, -1.0f, {}},
      {"limit 0", {0.5f}, 0, std::nullopt, {}},
      {"limit before cutoff", {0.5f, 0.49f, 0.48f}, 2, std::nullopt, {0.5f, 0.49f}},
      {"all below the floor", {0.04f, 0.03f}, 20, 0.05f, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<Row, float>> rows;
    double t = 0;
    for (float s : c.shotScores) rows.push_back({{t, t, t + 1}, s}), t += 1;
    const auto index = indexOf(rows);
    std::vector<float> expected;
    for (float s : c.expected) expected.push_back(stored(s));
    EXPECT_EQ(scoresOf(VisualSearch::search(q, {{"a", &index}}, c.limit, 0.85f, c.minScore)), expected) << c.name;
  }
}

TEST(VisualSearch, KeepsTheBestFrameOfEachShotAndSkipsOtherDimensions) {
  // Two frames of one shot with equal top scores: the earlier stays.
  const auto video = indexOf({{{1, 0, 9}, 0.5f}, {{5, 0, 9}, 0.5f}, {{10, 9, 20}, 0.45f}, {{12, 9, 20}, 0.48f}});
  const auto image = indexOf({{{0, 0, 0}, 0.49f}});
  const auto other = indexOf({{{0, 0, 0}, 0.9f}}, 512);
  const auto hits = VisualSearch::search({1}, {{"v", &video}, {"i", &image}, {"o", &other}}, 10, 0.85f, 0.05f);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (VisualSearch::Hit{"v", 1, 0, 9, 0.5f}));
  EXPECT_EQ(hits[1], (VisualSearch::Hit{"i", 0, 0, 0, stored(0.49f)}));
  EXPECT_EQ(hits[2], (VisualSearch::Hit{"v", 12, 9, 20, stored(0.48f)}));
}

// A library large enough to be scored on several threads ranks exactly as
// one pass over it would: against a plain ranking of every shot, with many
// equal scores spread over the whole library and rows stored out of shot order.
TEST(VisualSearch, ALargeLibraryRanksAsOnePass) {
  std::vector<EmbeddingStore::AssetIndex> library;
  std::vector<std::pair<std::string, const EmbeddingStore::AssetIndex*>> indexes;
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int a = 0; a < 12'000; ++a) {
    std::vector<std::pair<Row, float>> rows;
    for (int r = 0; r < 10; ++r) {
      const double shot = static_cast<double>((next() >> 8) % 4) * 5;  // four shots, rows out of order
      rows.push_back({{shot + r * 0.1, shot, shot + 5}, static_cast<float>((next() >> 8) % 64) / 64.0f});
    }
    library.push_back(indexOf(rows));
  }
  library.push_back(indexOf({{{0, 0, 0}, 1.0f}}, 2));  // another model's index never ranks
  for (size_t i = 0; i < library.size(); ++i) indexes.emplace_back("asset" + std::to_string(i), &library[i]);

  // Each shot's first best row, shots by start within an asset, assets in order.
  std::vector<VisualSearch::Hit> shots;
  for (size_t i = 0; i + 1 < library.size(); ++i) {
    std::map<double, size_t> best;
    for (size_t r = 0; r < library[i].rows.size(); ++r) {
      auto [at, added] = best.try_emplace(library[i].rows[r].shotStart, r);
      if (!added && halfToFloat(library[i].halves[r]) > halfToFloat(library[i].halves[at->second])) at->second = r;
    }
    for (const auto& [start, r] : best) {
      const Row& row = library[i].rows[r];
      shots.push_back({indexes[i].first, row.time, row.shotStart, row.shotEnd, halfToFloat(library[i].halves[r])});
    }
  }
  std::stable_sort(shots.begin(), shots.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  for (int64_t limit : {1, 20, 5000}) {
    std::vector<VisualSearch::Hit> expected;
    for (const auto& h : shots)
      if (static_cast<int64_t>(expected.size()) < limit && h.score >= 0.85f * shots.front().score) expected.push_back(h);
    EXPECT_EQ(VisualSearch::search({1}, indexes, limit, 0.85f, 0.25f), expected) << limit;
  }
}

TEST(VisualSearch, ScoresRowsAsOneMatrixProduct) {
  std::vector<uint16_t> m;
  for (float x : {1, 2, 3, 4, 5, 6}) m.push_back(floatToHalf(x));
  std::vector<float> v{1, 0.5f, -1};
  std::vector<float> out(2);
  VisualSearch::scoreRows(m.data(), v.data(), 2, 3, out.data());
  EXPECT_EQ(out, (std::vector<float>{-1, 0.5f}));
  // Lengths around the vector widths (the wide lanes, their tails), against
  // sums in double precision of the widened rows.
  uint32_t seed = 99;
  const auto next = [&seed] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f; };
  for (size_t dim : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 768u, 771u}) {
    std::vector<uint16_t> rows(3 * dim);
    std::vector<float> query(dim), scores(3);
    for (uint16_t& x : rows) x = floatToHalf(next());
    for (float& x : query) x = next();
    VisualSearch::scoreRows(rows.data(), query.data(), 3, dim, scores.data());
    for (size_t r = 0; r < 3; ++r) {
      double expected = 0;
      for (size_t k = 0; k < dim; ++k) expected += double(halfToFloat(rows[r * dim + k])) * query[k];
      EXPECT_NEAR(scores[r], expected, 1e-5 * std::sqrt(double(dim))) << "dim " << dim << " row " << r;
    }
  }
}

}  // namespace
}  // namespace tremvalo
