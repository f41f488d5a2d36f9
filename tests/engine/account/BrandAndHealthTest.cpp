// Brand kits and cloud health against the backend stub: every failure is
// none, replies decode with their defaults, and health is asked at most
// once per ten minutes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "AccountFixture.h"
#include "engine/account/BrandClient.h"
#include "engine/account/CloudHealth.h"

namespace tremvalo {
namespace {

using testing::AccountFixture;
using testing::finished;
using testsupport::StubReply;

// The shared account signed in with a token the stub accepts.
struct BrandFixture : AccountFixture {
  BrandFixture() {
    stub.on("GET", "/api/auth/me", {200, testing::meBody().c_str()});
    AccountService::shared().adopt("BRAND-TOKEN");
    (void)QTest::qWaitFor([] { return AccountService::shared().isSignedIn(); });
  }
  ~BrandFixture() { AccountService::shared().signOut(); }
};

TEST(BrandKits, RepliesDecodeWithTheirDefaultsAndOnlyAnItemsArrayCounts) {
  const auto empty = BrandClient::parse(R"({"items": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->enabled);
  EXPECT_FALSE(empty->activeId);
  EXPECT_FALSE(BrandClient::parse(R"({"enabled": false})"));
  EXPECT_FALSE(BrandClient::parse(R"({"items": [{}, 3]})"));
  EXPECT_FALSE(BrandClient::parse("not json"));

  const auto state = BrandClient::parse(
      R"({"enabled": "yes", "active_id": 4, "items": [{}, {"id": "K", "palette": ["#fff", 3], "assets": [{"size": 2048}, 5]},
         {"palette": ["#111111"], "assets": [{"size": 2048.5, "name": "a.pdf", "id": "A"}], "has_logo": true}]})");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->enabled);
  EXPECT_FALSE(state->activeId);
  ASSERT_EQ(state->items.size(), 3u);
  EXPECT_EQ(state->items[0], BrandClient::Kit{});
  EXPECT_EQ(state->items[0].name, "Мій бренд");
  EXPECT_EQ(state->items[0].font, "Noto Sans");
  EXPECT_TRUE(state->items[1].palette.empty());  // one element not a text
  EXPECT_TRUE(state->items[1].assets.empty());   // one element not an object
  EXPECT_EQ(state->items[2].palette, std::vector<std::string>{"#111111"});
  EXPECT_EQ(state->items[2].assets, (std::vector<BrandClient::Asset>{{"A", "a.pdf", 0}}));
  EXPECT_TRUE(state->items[2].hasLogo);
}

TEST(BrandKits, TypesColoursNamesAndFonts) {
  const struct {
    const char* file;
    const char* type;
  } types[] = {{"logo.PNG", "image/png"}, {"notes.MD", "text/markdown"}, {"a.jpeg", "image/jpeg"},
               {"x.svg", "application/octet-stream"}, {"README", "application/octet-stream"}, {"b.pdf", "application/pdf"}};
  for (const auto& t : types) EXPECT_EQ(BrandClient::mime(t.file), t.type) << t.file;
  EXPECT_EQ(BrandClient::hex(QColor::fromRgbF(1, 0, 0)), "#ff0000");
  EXPECT_EQ(BrandClient::hex(QColor::fromRgbF(0.5f, 0.25f, 0)), "#804000");
  EXPECT_EQ(BrandClient::hex(QColor()), "#ffffff");
  EXPECT_EQ(BrandClient::roleKey(BrandClient::ColorRole::bg), "bg");
  EXPECT_EQ(BrandClient::encodedFileName("a&b.pdf"), "a%26b.pdf");
  EXPECT_EQ(BrandClient::encodedFileName("Лого 1.png"), "%D0%9B%D0%BE%D0%B3%D0%BE%201.png");
  EXPECT_EQ(BrandClient::fonts().front(), "Noto Sans");
}

TEST(BrandKits, SignedOutNothingIsSent) {
  AccountFixture f;
  AccountService::shared().signOut();
  EXPECT_FALSE(finished(BrandClient::load()));
  EXPECT_FALSE(finished(BrandClient::setEnabled(true)));
  EXPECT_TRUE(f.stub.requests().empty());
}

TEST(BrandKits, RequestsCarryTheTokenAndOnly200Counts) {
  BrandFixture f;
  const QByteArray state = R"({"items": [{"id": "K 1"}], "active_id": "K 1"})";
  for (int status : {201, 204, 500}) {
    f.stub.on("GET", "/api/brandkits", {status, state});
    EXPECT_FALSE(finished(BrandClient::load())) << status;
  }
  f.stub.on("GET", "/api/brandkits", {200, state});
  const auto loaded = finished(BrandClient::load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->activeId, "K 1");
  EXPECT_EQ(f.stub.requests().back().headers.value("authorization"), "Bearer BRAND-TOKEN");
  EXPECT_FALSE(f.stub.requests().back().headers.contains("content-type"));

  f.stub.on("PUT", "/api/brandkits/K%201", {200, state});
  EXPECT_TRUE(finished(BrandClient::update("K 1", {{"font", "Inter"}}, std::nullopt)));
  EXPECT_EQ(f.stub.requests().back().body, R"({"font":"Inter"})");
  EXPECT_TRUE(finished(BrandClient::update("K 1", {}, std::vector<std::string>{})));
  EXPECT_EQ(f.stub.requests().back().body, R"({"palette":[]})");

  f.stub.on("PUT", "/api/brandkit/enabled", {200, "not read"});
  EXPECT_EQ(finished(BrandClient::setEnabled(false)), false);
  EXPECT_EQ(f.stub.requests().back().body, R"({"enabled":false})");

  StubReply dropped;
  dropped.dropConnection = true;
  f.stub.on("POST", "/api/brandkits/K%201/activate", dropped);
  EXPECT_FALSE(finished(BrandClient::activate("K 1")));
  StubReply cut{200, state};
  cut.cutShort = true;
  f.stub.on("GET", "/api/brandkits", cut);
  EXPECT_FALSE(finished(BrandClient::load()));
}

TEST(BrandKits, UploadsAreCheckedRegularFilesSentWithTheirTypeAndEncodedName) {
  BrandFixture f;
  QTemporaryDir dir;
  const QString pdf = dir.filePath("a&b Лист.pdf");
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("%PDF-1.4 tiny");
  file.close();
  f.stub.on("POST", "/api/brandkits/K/assets", {200, R"({"items": []})"});
  ASSERT_TRUE(finished(BrandClient::uploadAsset("K", pdf)));
  const auto& sent = f.stub.requests().back();
  EXPECT_EQ(sent.target, "/api/brandkits/K/assets?name=a%26b%20%D0%9B%D0%B8%D1%81%D1%82.pdf");
  EXPECT_EQ(sent.headers.value("content-type"), "application/pdf");
  EXPECT_EQ(sent.body, "%PDF-1.4 tiny");

  const size_t before = f.stub.requests().size();
  EXPECT_FALSE(finished(BrandClient::uploadAsset("K", dir.path())));             // a folder
  EXPECT_FALSE(finished(BrandClient::uploadLogo("K", dir.filePath("missing"))));  // nothing there
  QFile big(dir.filePath("big.png"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(BrandClient::kMaxUploadBytes + 1));
  big.close();
  EXPECT_FALSE(finished(BrandClient::uploadLogo("K", big.fileName())));
  EXPECT_EQ(f.stub.requests().size(), before);
}

TEST(Health, IsAskedAtMostOncePerTenMinutesAndFailuresLeaveTheKeptReport) {
  AccountFixture f;
  auto now = std::chrono::steady_clock::now();
  CloudHealth::setClock([&now] { return now; });
  CloudHealth::resetForTesting();
  const QByteArray good = R"({"agent": true, "transcription": true, "tts": false, "generation": true, "overlays": true, "x": 1})";
  f.stub.on("GET", "/api/desktop/health", {200, good});
  const auto first = finished(CloudHealth::fetch(std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->tts);
  EXPECT_FALSE(first->agentProvider);
  EXPECT_FALSE(f.stub.requests().back().headers.contains("authorization"));
  now += std::chrono::seconds(599);
  EXPECT_EQ(finished(CloudHealth::fetch(std::string("T"))), first);  // from the slot, token or not
  EXPECT_EQ(f.stub.count("GET", "/api/desktop/health"), 1u);

  now += std::chrono::seconds(101);  // 700 s: stale
  StubReply cut{200, good};
  cut.cutShort = true;
  StubReply dropped;
  dropped.dropConnection = true;
  const struct {
    StubReply reply;
  } failures[] = {{{200, R"({"agent": 1, "transcription": true, "tts": true, "generation": true, "overlays": true})"}},
                  {{200, R"({"agent": true, "transcription": true, "tts": true, "generation": true})"}},
                  {{503, good}},
                  {cut},
                  {dropped}};
  for (const auto& failure : failures) {
    f.stub.on("GET", "/api/desktop/health", failure.reply);
    EXPECT_FALSE(finished(CloudHealth::fetch(std::string("T"))));
    EXPECT_FALSE(CloudHealth::cachedStatus());
  }
  EXPECT_EQ(f.stub.requests().back().headers.value("authorization"), "Bearer T");
  StubReply slow{200, good};
  slow.delayMs = 6000;
  f.stub.on("GET", "/api/desktop/health", slow);
  EXPECT_FALSE(finished(CloudHealth::fetch(std::nullopt)));  // past the 5 s limit
  f.stub.on("GET", "/api/desktop/health", {200, good});
  EXPECT_TRUE(finished(CloudHealth::fetch(std::nullopt)));
  EXPECT_TRUE(CloudHealth::cachedStatus());
  CloudHealth::setClock([] { return std::chrono::steady_clock::now(); });
}

}  // namespace
}  // namespace tremvalo
