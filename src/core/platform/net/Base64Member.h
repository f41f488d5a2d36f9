#pragma once
// Takes a JSON object reply apart as it arrives: the string value of one
// top-level member, standard base64, is decoded piece by piece into a
// device, and everything else is kept as text with that value left empty
// (""), small enough for an ordinary parse afterwards. So a reply carrying
// a large file as base64 never sits in memory whole, neither as text nor
// decoded.
//
// The value must be standard base64: the alphabet in groups of four, "="
// only as the padding of the last group, which may also be short (the
// rules of QByteArray::fromBase64Encoding with AbortOnBase64DecodingErrors),
// and the JSON escape "\/" for "/". Any other escape or character, or a
// write the device refuses, spoils the value. A later member of the same
// name stays in the text.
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

 private:
  void value(char c);
  void run(const char* from, const char* to);
  void endValue();
  // Decodes whole groups of four; stops at a padded group (kept as the
  // tail) or a bad one. How many characters were decoded.
  qsizetype groups(const char* from, qsizetype count);
  void write(const QByteArray& bytes);

  std::string key_;
  QIODevice& out_;
  QByteArray rest_;
  QByteArray tail_;     // base64 text short of a group, or the padded last group
  QByteArray decoded_;  // reused for each piece's bytes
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
  bool closed_ = false;  // the padded group came: only the end may follow
  bool spoiled_ = false;
};

}  // namespace tremvalo::net
