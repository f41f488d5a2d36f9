#include "platform/net/Base64Member.h"

#include <QIODevice>

namespace tremvalo::net {
namespace {

// Decoded in groups of this many characters (a multiple of 4).
constexpr qsizetype kGroup = 64 * 1024;
constexpr size_t kMaxName = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Base64Member::Base64Member(std::string key, QIODevice& out) : key_(std::move(key)), out_(out) {}

void Base64Member::feed(QByteArrayView piece) {
  for (char c : piece) {
    if (inValue_) {
      value(c);
      continue;
    }
    rest_ += c;
    if (inString_) {
      if (escape_)
        escape_ = false;
      else if (c == '\\')
        escape_ = true;
      else if (c == '"') {
        inString_ = false;
        if (stringIsName_) lastName_ = name_;
        continue;
      }
      if (stringIsName_ && name_.size() < kMaxName) name_ += c;
      continue;
    }
    if (awaitingValue_ && !isSpace(c)) {
      awaitingValue_ = false;
      if (c == '"' && !found_) {
        inValue_ = true;
        found_ = true;
        continue;
      }
    }
    switch (c) {
      case '"':
        inString_ = true;
        stringIsName_ = depth_ == 1 && expectName_;
        name_.clear();
        break;
      case '{':
        ++depth_;
        expectName_ = depth_ == 1;
        break;
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        --depth_;
        break;
      case ',':
        if (depth_ == 1) expectName_ = true;
        break;
      case ':':
        if (depth_ == 1) {
          expectName_ = false;
          awaitingValue_ = lastName_ == key_;
        }
        break;
      default:
        break;
    }
  }
}

void Base64Member::value(char c) {
  if (escape_) {
    escape_ = false;
    if (c != '/') spoiled_ = true;
    c = '/';
  } else if (c == '\\') {
    escape_ = true;
    return;
  } else if (c == '"') {
    endValue();
    return;
  }
  if (spoiled_) return;
  if (padded_) {
    spoiled_ = true;
    return;
  }
  pending_ += c;
  if (pending_.size() >= kGroup) decode(kGroup);
}

void Base64Member::endValue() {
  inValue_ = false;
  rest_ += '"';
  if (!spoiled_ && !pending_.isEmpty()) decode(pending_.size());
}

void Base64Member::decode(qsizetype count) {
  const QByteArray group = pending_.left(count);
  pending_.remove(0, count);
  const auto bytes = QByteArray::fromBase64Encoding(group, QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) {
    spoiled_ = true;
    return;
  }
  padded_ = group.endsWith('=');
  if (out_.write(bytes.decoded) != bytes.decoded.size()) {
    spoiled_ = true;
    return;
  }
  written_ += bytes.decoded.size();
}

}  // namespace tremvalo::net
