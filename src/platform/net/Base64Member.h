#pragma once
// Takes a JSON object reply apart as it arrives: the string value of one
// top-level member, standard base64, is decoded piece by piece into a
// device, and everything else is kept as text with that value left empty
// (""), small enough for an ordinary parse afterwards. So a reply carrying
// a large file as base64 never sits in memory whole, neither as text nor
// decoded.
//
// The decoding accepts what QByteArray::fromBase64Encoding accepts with
// AbortOnBase64DecodingErrors for the whole text, and the JSON escape "\/"
// inside the value; any other escape there, or a write the device refuses,
// spoils the value. A later member of the same name stays in the text.
#include <QByteArray>
#include <QByteArrayView>
#include <string>

class QIODevice;

namespace tremvalo::net {

class Base64Member {
 public:
  Base64Member(std::string key, QIODevice& out);

  // One piece of the reply, in order.
  void feed(QByteArrayView piece);
  // After the last piece: whether the member came as a string and all of
  // it decoded into the device.
  bool decoded() const { return found_ && !spoiled_ && !inValue_; }
  // Whether the member came as a string at all.
  bool found() const { return found_; }
  // The reply without the member's value.
  const QByteArray& rest() const { return rest_; }
  // Decoded bytes written so far.
  qint64 written() const { return written_; }

 private:
  void value(char c);
  void endValue();
  void decode(qsizetype count);

  std::string key_;
  QIODevice& out_;
  QByteArray rest_;
  QByteArray pending_;  // base64 text not decoded yet
  std::string name_;    // the top-level key being read
  std::string lastName_;
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool stringIsName_ = false;
  bool expectName_ = false;
  bool awaitingValue_ = false;
  bool inValue_ = false;
  bool found_ = false;
  bool padded_ = false;   // a group with "=" was decoded: nothing may follow
  bool spoiled_ = false;
  qint64 written_ = 0;
};

}  // namespace tremvalo::net
