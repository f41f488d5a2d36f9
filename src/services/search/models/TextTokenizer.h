#pragma once
// Query tokenizer of the visual-search text encoder: reads the BPE model of
// a tokenizer.json (byte-level or metaspace pre-tokenizer, byte fallback,
// added tokens, a template post-processor) and turns a text into exactly
// contextLength ids, cut or padded with 0. Tokenizer files that use any
// other component are refused at load.
//
// Immutable after load; tokenize() may run on any thread at once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/base/Expected.h"

namespace tremvalo {

class TextTokenizer {
 public:
  struct LoadError {
    std::string message;
  };

  // <folder>/tokenizer.json.
  static Expected<std::shared_ptr<const TextTokenizer>, LoadError> load(const std::string& tokenizerFolder,
                                                                       int64_t contextLength);
  static Expected<std::shared_ptr<const TextTokenizer>, LoadError> fromJson(const std::string& json,
                                                                           int64_t contextLength);

  // The ids the tokenizer gives (special tokens of its template included).
  std::vector<int64_t> encode(const std::string& text) const;
  // Exactly contextLength ids: cut to it, or padded with padToken.
  std::vector<int32_t> tokenize(const std::string& text) const;

  int64_t contextLength() const { return contextLength_; }
  static constexpr int32_t padToken = 0;

 private:
  struct Normalizer {
    enum class Kind { lowercase, nfc, nfkc, nfd, nfkd, replace, prepend, strip } kind;
    std::string pattern, content;
    bool left = true, right = true;
  };
  enum class PreTokenizer { none, byteLevel, metaspace };
  struct TemplatePiece {
    bool sequence = false;
    std::vector<int64_t> ids;  // of a special token
  };

  std::string normalize(const std::string& text) const;
  std::vector<std::string> preTokenize(const std::string& text, bool atStart) const;
  void encodeWord(const std::string& word, std::vector<int64_t>& out) const;
  void encodePlain(const std::string& text, bool atStart, std::vector<int64_t>& out) const;

  int64_t contextLength_ = 64;
  std::vector<Normalizer> normalizers_;
  PreTokenizer pre_ = PreTokenizer::none;
  bool addPrefixSpace_ = false;  // byte-level
  bool useRegex_ = true;         // byte-level
  std::string replacement_ = "\xE2\x96\x81";  // metaspace "▁"
  enum class Prepend { always, first, never } prepend_ = Prepend::always;
  bool split_ = true;  // metaspace
  std::unordered_map<std::string, int64_t> vocab_;
  std::map<std::pair<std::string, std::string>, int64_t> ranks_;
  std::optional<int64_t> unk_;
  bool byteFallback_ = false;
  bool fuseUnk_ = false;
  bool ignoreMerges_ = false;
  struct Added {
    std::string content;
    int64_t id;
    bool normalized;
  };
  std::vector<Added> added_;  // longest first
  std::vector<TemplatePiece> template_;
};

}  // namespace tremvalo
