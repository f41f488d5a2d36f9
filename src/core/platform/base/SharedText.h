#pragma once
// Text whose copies share one buffer: copying passes a pointer, never the
// bytes. For large encoded files handed on unchanged (a conversation's file
// form, kept by its encoder until the conversation changes and given to
// every save). Equality compares the text.
#include <memory>
#include <string>

namespace tremvalo {

class SharedText {
 public:
  SharedText() : text_(none()) {}
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return *text_; }
  bool operator==(const SharedText& other) const { return text_ == other.text_ || *text_ == *other.text_; }

 private:
  static const std::shared_ptr<const std::string>& none() {
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace tremvalo
