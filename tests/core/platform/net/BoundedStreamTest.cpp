// A streamed reply read within bounds, against a stub on 127.0.0.1: the
// body as lines or as pieces, a refused body kept to its bound, and each
// wait ending the reply with its own error.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/net/BoundedStream.h"
#include "support/BackendStub.h"

namespace tremvalo::net {
namespace {

using testsupport::StubReply;
using Kind = BoundedStreamError::Kind;

struct Read {
  BoundedStream::Outcome outcome;
  QByteArray body;  // the pieces, or the lines each with a line feed
  bool ended = false;
};

Read read(testsupport::BackendStub& stub, const StubReply& reply, bool asLines, const StreamBounds& bounds) {
  stub.on("GET", "/reply", reply);
  auto got = std::make_shared<Read>();
  BoundedStream::Callbacks callbacks;
  if (asLines)
    callbacks.onLine = [got](std::string_view line) { got->body += QByteArray(line.data(), qsizetype(line.size())) + '\n'; };
  else
    callbacks.onPiece = [got](const QByteArray& piece) { got->body += piece; };
  callbacks.onFinished = [got](BoundedStream::Outcome outcome) {
    got->outcome = std::move(outcome);
    got->ended = true;
  };
  HttpRequest request;
  request.url = QUrl(stub.url("/reply"));
  const auto stream = BoundedStream::open(HttpClient::shared(), request, bounds, std::move(callbacks));
  EXPECT_TRUE(QTest::qWaitFor([&] { return got->ended; }, 10000));
  return *got;
}

StubReply inPieces(int status, const QByteArray& body, int gapMs, StubReply::ChunkEnd end) {
  StubReply reply{status, {}};
  for (char byte : body) reply.chunks.push_back({gapMs, QByteArray(1, byte)});
  if (reply.chunks.empty()) reply.chunks.push_back({gapMs, {}});
  reply.chunkEnd = end;
  return reply;
}

StubReply oneThenHang(const QByteArray& body) {
  StubReply reply{200, {}};
  reply.chunks.push_back({5, body});
  reply.chunkEnd = StubReply::ChunkEnd::hang;
  return reply;
}

TEST(BoundedStream, ReadsWithinItsBoundsAndEndsOnEachWait) {
  StreamBounds bounds;
  bounds.maxLineBytes = 8;
  bounds.maxRefusedBodyBytes = 64 * 1024;
  bounds.silence = std::chrono::milliseconds(300);
  bounds.slowWindow = std::chrono::milliseconds(300);
  bounds.minBytesPerWindow = 50;
  StubReply flood{503, {}};
  flood.floodPiece = "busy ";
  flood.floodBytes = int64_t(50) << 20;
  using End = StubReply::ChunkEnd;
  struct Case {
    const char* what;
    StubReply reply;
    bool asLines;
    QByteArray body;  // what was handed over, or the refused body kept
    bool refused;
    bool cut;
    std::optional<Kind> error;
  };
  const std::vector<Case> cases = {
      {"a body in pieces", {200, "one line\nand a long second one"}, false, "one line\nand a long second one", false,
       false, std::nullopt},
      {"a body as lines", inPieces(200, "a\r\nbb\rccc\n\nd", 5, End::finish), true, "a\nbb\nccc\n\nd\n", false, false,
       std::nullopt},
      {"a line over the bound", inPieces(200, "fits\n123456789\nnever", 5, End::finish), true, "fits\n", false, false,
       Kind::lineTooLong},
      {"a refused flood", flood, false, QByteArray("busy ").repeated(64 * 1024 / 5) + "b", true, true, std::nullopt},
      {"a refused body that stalls", inPieces(500, "Internal", 5, End::hang), false, "Internal", true, true,
       std::nullopt},
      {"a refusal read whole", {404, "not here"}, false, "not here", true, false, std::nullopt},
      {"the head, then silence", inPieces(200, {}, 5, End::hang), false, "", false, false, Kind::silent},
      // Enough in the first window that the rate holds.
      {"lines, then silence", oneThenHang(QByteArray("1234567\n").repeated(7) + "b"), true,
       QByteArray("1234567\n").repeated(7), false, false, Kind::silent},
      // A piece every 20 ms keeps the silence away: only the rate ends it.
      {"a trickle", inPieces(200, QByteArray(200, 'x'), 20, End::finish), false, {}, false, false, Kind::slow},
  };
  testsupport::BackendStub stub;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read got = read(stub, c.reply, c.asLines, bounds);
    const BoundedStream::Outcome& o = got.outcome;
    EXPECT_EQ(o.status, c.reply.status);
    EXPECT_EQ(o.refused, c.refused);
    EXPECT_EQ(o.refusedBodyCut, c.cut);
    if (c.error) {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->kind, *c.error) << o.error->message.toStdString();
    } else {
      EXPECT_FALSE(o.error) << o.error->message.toStdString();
    }
    if (c.error != Kind::slow) EXPECT_EQ(c.refused ? o.refusedBody : got.body, c.body);
  }
  EXPECT_LT(stub.floodedBytes(), int64_t(20) << 20) << "the refused flood was read on past its bound";
  EXPECT_EQ(BoundedStream::slowMessage(bounds), "The reply sent fewer than 50 bytes in 0.3 s.");
}

// A server faster than the reader: the body ends while most of it is still
// unread, and that rest too comes a slice at a time.
TEST(BoundedStream, AFastBodyIsHandedOverInSlicesToItsEnd) {
  testsupport::BackendStub stub;
  StubReply flood{200, {}};
  flood.floodPiece = QByteArray("0123456789abcdef").repeated(512 * 1024);  // written in one go
  flood.floodBytes = int64_t(8) << 20;
  stub.on("POST", "/reply", flood);
  std::vector<qsizetype> pieces;
  bool ended = false;
  std::optional<BoundedStreamError> error;
  BoundedStream::Callbacks callbacks;
  callbacks.onPiece = [&](const QByteArray& piece) { pieces.push_back(piece.size()); };
  callbacks.onFinished = [&](BoundedStream::Outcome outcome) {
    error = outcome.error;
    ended = true;
  };
  HttpRequest request;
  request.method = "POST";
  request.body = "{}";
  request.url = QUrl(stub.url("/reply"));
  const auto stream = BoundedStream::open(HttpClient::shared(), request, StreamBounds{}, std::move(callbacks));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
  EXPECT_FALSE(error) << error->message.toStdString();
  EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), qsizetype(0)), qsizetype(8) << 20);
  EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), qsizetype(1) << 20);
}

TEST(HttpClient, ATimeoutsTextNamesItsLimit) {
  for (const auto limit : {std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
                           std::chrono::milliseconds(60000), std::chrono::milliseconds(7200000)})
    EXPECT_EQ(HttpClient::timedOutAfter(HttpClient::timeoutMessage(limit)), limit) << limit.count();
  EXPECT_EQ(HttpClient::timeoutMessage(std::chrono::milliseconds(1500)), "The request timed out after 1.5 s.");
  for (const char* other : {"Connection refused", "The request timed out after soon s.", "timed out after 1 s."})
    EXPECT_FALSE(HttpClient::timedOutAfter(QString::fromLatin1(other))) << other;
}

}  // namespace
}  // namespace tremvalo::net
