// The base64 member of a JSON reply decoded as the reply arrives: the same
// bytes whatever the pieces, the rest kept for parsing, and the values it
// must refuse.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QRandomGenerator>

#include "core/platform/json/Json.h"
#include "core/platform/net/Base64Member.h"

namespace tremvalo::net {
namespace {

struct Taken {
  bool decoded = false;
  QByteArray bytes;
  QByteArray rest;
};

Taken take(const QByteArray& reply, qsizetype piece) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  Base64Member member("b64", out);
  for (qsizetype at = 0; at < reply.size(); at += piece)
    member.feed(QByteArrayView(reply).sliced(at, std::min(piece, reply.size() - at)));
  return {member.decoded(), out.data(), member.rest()};
}

TEST(Base64Member, DecodesTheSameBytesWhateverThePieces) {
  QByteArray audio(200 * 1024 + 7, Qt::Uninitialized);
  QRandomGenerator generator(7);
  for (char& c : audio) c = char(generator.bounded(256));
  QByteArray text = audio.toBase64();
  text.replace("/", "\\/");  // as a writer that escapes slashes sends it
  const QByteArray reply = R"({"nested": {"b64": "no", "list": ["b64", "}"]}, "b64": ")" + text +
                           R"(", "seconds": 12, "label": "a\"b64\"c"})";
  for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(4096), reply.size()}) {
    const Taken t = take(reply, piece);
    ASSERT_TRUE(t.decoded) << piece;
    EXPECT_EQ(t.bytes, audio) << piece;
    EXPECT_EQ(Json::parse(t.rest.toStdString()),
              (Json{{"nested", {{"b64", "no"}, {"list", {"b64", "}"}}}}, {"b64", ""}, {"seconds", 12},
                    {"label", "a\"b64\"c"}}))
        << piece;
  }
}

TEST(Base64Member, RefusesWhatTheWholeTextWouldNotDecodeTo) {
  struct Case {
    QByteArray reply;
    bool found;
    bool decoded;
    QByteArray bytes;
  };
  const Case cases[] = {
      {R"({"b64": "QUJD"})", true, true, "ABC"},
      {R"({"b64": "QUI="})", true, true, "AB"},
      {R"({"b64": ""})", true, true, ""},
      {R"({"b64": "***"})", true, false, ""},
      {R"({"b64": "QQ==QUJD"})", true, false, "A"},    // data after the padding
      {R"({"b64": "QU\u004aD"})", true, false, "A"},  // no escapes but "\/"
      {R"({"b64": 7, "x": "QUJD"})", false, false, ""},
      {R"({"other": {"b64": "QUJD"}})", false, false, ""},
      {R"({"b64": "QUJD)", true, false, ""},  // cut short
  };
  for (const Case& c : cases) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    Base64Member member("b64", out);
    member.feed(c.reply);
    EXPECT_EQ(member.found(), c.found) << c.reply.toStdString();
    EXPECT_EQ(member.decoded(), c.decoded) << c.reply.toStdString();
    if (c.decoded) EXPECT_EQ(out.data(), c.bytes) << c.reply.toStdString();
  }
  // Every byte inside a long run (read sixteen characters at a time where
  // the processor allows): taken exactly when the library takes it.
  const QByteArray run = QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").repeated(2);
  for (int b = 0; b < 256; ++b) {
    if (b == '"' || b == '\\') continue;
    for (qsizetype at : {qsizetype(0), qsizetype(21), qsizetype(127)}) {
      QByteArray text = run;
      text[at] = char(b);
      const auto library = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
      QBuffer out;
      out.open(QIODevice::WriteOnly);
      Base64Member member("b64", out);
      member.feed(R"({"b64": ")" + text + R"("})");
      EXPECT_EQ(member.decoded(), bool(library)) << b << " at " << at;
      if (library && member.decoded()) EXPECT_EQ(out.data(), library.decoded) << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace tremvalo::net
