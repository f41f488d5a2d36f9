/*
 * Turns text into the fixed-length row of token ids a text encoder takes, using byte-pair encoding
 * rules read from a tokenizer.json. load() and fromJson() translate the JSON into the object's
 * tables and refuse settings the encoder does not reproduce, so a tokenizer exists only once its
 * configuration has been accepted. tokenize() then calls encode(), which cuts out added tokens and
 * sends the text between them through normalize(), preTokenize() and encodeWord() in that order.
 * The encoding methods are const and only read the tables that loading filled.
 */
#include "services/search/models/TextTokenizer.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/platform/base/FileOps.h"

namespace tremvalo {

namespace {

using json = nlohmann::json;

// tokenizer.json files of real models are tens of megabytes at most.
constexpr int64_t kMaxTokenizerBytes = int64_t{256} << 20;

// Builds the error for a setting that is well formed but has no counterpart in the encoding code.
// Loading stops there, because carrying on would yield ids that differ from those the tokenizer
// file describes.
TextTokenizer::LoadError refuse(const std::string& what) { return TextTokenizer::LoadError{"unsupported tokenizer: " + what}; }

// GPT-2's byte-to-character table: printable bytes stand for themselves,
// the others move to 256 and up.
const std::array<std::string, 256>& byteCharacters() {
  // Built once on first use; initialization of a function-local static is thread-safe.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    std::array<bool, 256> direct{};
    for (int b = '!'; b <= '~'; ++b) direct[b] = true;
    for (int b = 0xA1; b <= 0xAC; ++b) direct[b] = true;
    for (int b = 0xAE; b <= 0xFF; ++b) direct[b] = true;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      // The remaining bytes are numbered upwards in byte order. Bytes 0 to 31 take 256 to 287, so
      // the space, byte 32, becomes 288 (U+0120), and byte 0xAD, the last of the 68, becomes 323.
      // Vocabulary keys are spelled with these characters, so the order must not change.
      const char32_t c = direct[b] ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + n++);
      t[b] = QString::fromUcs4(&c, 1).toStdString();
    }
    return t;
  }();
  return table;
}

// Code points of a UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" (C3 A9) is taken as two bytes. A
    // stray continuation byte or invalid lead counts as one, so the loop moves forward on
    // malformed text too.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text gives a shorter last piece.
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Replaces from left to right without overlap and does not search the inserted text again: "aaa"
// with "aa" to "b" gives "ba". An empty `from` returns the text unchanged, since it would match at
// each position without moving `pos`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) out += text.substr(pos, hit - pos) + to;
  return out + text.substr(pos);
}

// GPT-2's word pattern, where the order of alternatives matters. Contractions come first, so
// "it's" gives "it" and "'s". The lookahead makes a run of whitespace leave its last character for
// the next word: "a  b" gives "a", " " and " b". Letters, numbers, whitespace and the rest each
// have an alternative, so no character is lost.
const QRegularExpression& gpt2Pattern() {
  static const QRegularExpression re(
      QStringLiteral("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"),
      QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

}  // namespace

// Reads tokenizer.json from the folder and leaves all checking of its content to fromJson(); a
// read failure is passed on with its own message.
Expected<std::shared_ptr<const TextTokenizer>, TextTokenizer::LoadError> TextTokenizer::load(const std::string& folder,
                                                                                             int64_t contextLength) {
  auto text = files::readAll(folder + "/tokenizer.json", kMaxTokenizerBytes);
  if (!text) return unexpected(LoadError{text.error().message});
  return fromJson(*text, contextLength);
}

Expected<std::shared_ptr<const TextTokenizer>, TextTokenizer::LoadError> TextTokenizer::fromJson(const std::string& text,
                                                                                                 int64_t contextLength) {
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line turns into a LoadError.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return unexpected(LoadError{"tokenizer.json is not a JSON object"});
  if (contextLength < 1) return unexpected(LoadError{"context length must be positive"});
  auto t = std::shared_ptr<TextTokenizer>(new TextTokenizer());
  t->contextLength_ = contextLength;
  // Yields an empty string when the value is not an object or has no textual type, so such a value
  // matches no known name and is reported as "?".
  const auto typeOf = [](const json& v) { return v.is_object() && v.contains("type") && v["type"].is_string() ? v["type"].get<std::string>() : std::string(); };

  // Normalizers.
  std::vector<json> norms;
  if (auto n = j.find("normalizer"); n != j.end() && !n->is_null()) {
    // One level of Sequence is flattened in file order. A Sequence nested inside another stays in
    // the list and is refused below, as no branch accepts that type.
    if (typeOf(*n) == "Sequence" && n->contains("normalizers") && (*n)["normalizers"].is_array())
      for (const auto& e : (*n)["normalizers"]) norms.push_back(e);
    else
      norms.push_back(*n);
  }
  for (const auto& n : norms) {
    const std::string type = typeOf(n);
    Normalizer out{Normalizer::Kind::lowercase, {}, {}};
    if (type == "Lowercase") out.kind = Normalizer::Kind::lowercase;
    else if (type == "NFC") out.kind = Normalizer::Kind::nfc;
    else if (type == "NFKC") out.kind = Normalizer::Kind::nfkc;
    else if (type == "NFD") out.kind = Normalizer::Kind::nfd;
    else if (type == "NFKD") out.kind = Normalizer::Kind::nfkd;
    else if (type == "Replace" && n.contains("pattern") && n["pattern"].is_object() && n["pattern"].contains("String") &&
             n["pattern"]["String"].is_string() && n.value("content", json()).is_string()) {
      out.kind = Normalizer::Kind::replace;
      out.pattern = n["pattern"]["String"].get<std::string>();
      out.content = n["content"].get<std::string>();
    } else if (type == "Prepend" && n.value("prepend", json()).is_string()) {
      out.kind = Normalizer::Kind::prepend;
      out.content = n["prepend"].get<std::string>();
    } else if (type == "Strip") {
      out.kind = Normalizer::Kind::strip;
      out.left = n.value("strip_left", true);
      out.right = n.value("strip_right", true);
    } else {
      return unexpected(refuse("normalizer " + (type.empty() ? std::string("?") : type)));
    }
    t->normalizers_.push_back(std::move(out));
  }

  // Pre-tokenizer.
  if (auto p = j.find("pre_tokenizer"); p != j.end() && !p->is_null()) {
    json pre = *p;
    // A Sequence holding a single step is the same as that step, so it is unwrapped. Longer
    // sequences keep their type and are refused below.
    if (typeOf(pre) == "Sequence" && pre.value("pretokenizers", json()).is_array() && pre["pretokenizers"].size() == 1)
      pre = pre["pretokenizers"][0];
    const std::string type = typeOf(pre);
    if (type == "ByteLevel") {
      t->pre_ = PreTokenizer::byteLevel;
      t->addPrefixSpace_ = pre.value("add_prefix_space", false);
      t->useRegex_ = pre.value("use_regex", true);
    } else if (type == "Metaspace") {
      t->pre_ = PreTokenizer::metaspace;
      if (pre.value("replacement", json()).is_string()) t->replacement_ = pre["replacement"].get<std::string>();
      // An explicit prepend_scheme wins; otherwise add_prefix_space decides, and with neither
      // present the scheme is "always".
      const std::string scheme = pre.value("prepend_scheme", json()).is_string() ? pre["prepend_scheme"].get<std::string>()
                                 : pre.value("add_prefix_space", true)             ? "always"
                                                                                    : "never";
      if (scheme == "always") t->prepend_ = Prepend::always;
      else if (scheme == "first") t->prepend_ = Prepend::first;
      else if (scheme == "never") t->prepend_ = Prepend::never;
      else return unexpected(refuse("metaspace prepend scheme " + scheme));
      t->split_ = pre.value("split", true);
    } else {
      return unexpected(refuse("pre-tokenizer " + (type.empty() ? std::string("?") : type)));
    }
  }

  // Model.
  const json model = j.value("model", json());
  // A model without a type is still taken as BPE if it has merges; one that names another type is
  // refused.
  if (typeOf(model) != "BPE" && !(model.is_object() && !model.contains("type") && model.contains("merges")))
    return unexpected(refuse("model " + (typeOf(model).empty() ? std::string("?") : typeOf(model))));
  // Dropout skips merges at random, whereas encodeWord() applies them deterministically. Any value
  // but null is refused, even 0.
  if (model.contains("dropout") && !model["dropout"].is_null()) return unexpected(refuse("BPE dropout"));
  // encodeWord() looks symbols up exactly as merged, with no marker for word parts or word ends,
  // so only a null or empty setting gives the right keys.
  for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"})
    if (model.contains(key) && !model[key].is_null() && !(model[key].is_string() && model[key].get<std::string>().empty()))
      return unexpected(refuse(std::string("BPE ") + key));
  if (!model.value("vocab", json()).is_object()) return unexpected(LoadError{"BPE vocabulary missing"});
  for (const auto& [token, id] : model["vocab"].items()) {
    if (!id.is_number_integer()) return unexpected(LoadError{"BPE vocabulary id is not an integer"});
    t->vocab_[token] = id.get<int64_t>();
  }
  const json merges = model.value("merges", json::array());
  if (!merges.is_array()) return unexpected(LoadError{"BPE merges are not a list"});
  int64_t rank = 0;
  for (const auto& m : merges) {
    std::string a, b;
    if (m.is_string()) {
      const std::string s = m.get<std::string>();
      // The search starts at index 1 so that the left symbol has at least one character. "ab c"
      // splits into "ab" and "c".
      const size_t space = s.find(' ', 1);
      if (space == std::string::npos) return unexpected(LoadError{"BPE merge without a space: " + s});
      a = s.substr(0, space);
      b = s.substr(space + 1);
    } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
      a = m[0].get<std::string>();
      b = m[1].get<std::string>();
    } else {
      return unexpected(LoadError{"BPE merge is neither text nor a pair"});
    }
    // The position in the list is the priority, with 0 merged first. A repeated pair keeps its
    // first, lower rank, while the counter still moves on.
    t->ranks_.try_emplace({a, b}, rank++);
  }
  if (model.value("unk_token", json()).is_string()) {
    auto it = t->vocab_.find(model["unk_token"].get<std::string>());
    // If the named token is not in the vocabulary, unk_ is not set here, and encodeWord() drops
    // symbols it cannot map when unk_ is empty.
    if (it != t->vocab_.end()) t->unk_ = it->second;
  }
  t->byteFallback_ = model.value("byte_fallback", false);
  t->fuseUnk_ = model.value("fuse_unk", false);
  t->ignoreMerges_ = model.value("ignore_merges", false);

  // Added tokens, matched longest first.
  if (auto a = j.find("added_tokens"); a != j.end() && a->is_array()) {
    for (const auto& e : *a) {
      if (!e.value("content", json()).is_string() || !e.value("id", json()).is_number_integer()) continue;
      const std::string content = e["content"].get<std::string>();
      // An empty token would match at each position in encode() without advancing it, so the loop
      // there would never end.
      if (content.empty()) continue;
      t->added_.push_back(Added{content, e["id"].get<int64_t>(), e.value("normalized", false)});
    }
    // encode() takes the first match, so this order lets a longer token win over one that is its
    // prefix. Length is in bytes, and equal lengths keep file order.
    std::stable_sort(t->added_.begin(), t->added_.end(),
                     [](const Added& x, const Added& y) { return x.content.size() > y.content.size(); });
  }

  // Post-processor.
  if (auto p = j.find("post_processor"); p != j.end() && !p->is_null()) {
    const std::string type = typeOf(*p);
    // Only the "single" template is read, since encode() takes one text. A Sequence piece marks
    // where the encoded text goes; a special token becomes its listed ids or, without a list, its
    // vocabulary id.
    if (type == "TemplateProcessing") {
      const json specials = p->value("special_tokens", json::object());
      for (const auto& piece : p->value("single", json::array())) {
        if (piece.contains("Sequence")) {
          t->template_.push_back(TemplatePiece{true, {}});
        } else if (piece.contains("SpecialToken") && piece["SpecialToken"].value("id", json()).is_string()) {
          const std::string id = piece["SpecialToken"]["id"].get<std::string>();
          TemplatePiece special;
          if (specials.contains(id) && specials[id].value("ids", json()).is_array()) {
            for (const auto& v : specials[id]["ids"])
              if (v.is_number_integer()) special.ids.push_back(v.get<int64_t>());
          } else if (auto it = t->vocab_.find(id); it != t->vocab_.end()) {
            special.ids.push_back(it->second);
          } else {
            return unexpected(LoadError{"template names an unknown special token " + id});
          }
          t->template_.push_back(std::move(special));
        } else {
          return unexpected(refuse("template piece"));
        }
      }
    } else if (type != "ByteLevel") {
      return unexpected(refuse("post-processor " + (type.empty() ? std::string("?") : type)));
    }
  }
  return std::shared_ptr<const TextTokenizer>(std::move(t));
}

// Applies the steps in stored order, each to the result of the one before, so reordering them can
// change the ids.
std::string TextTokenizer::normalize(const std::string& text) const {
  std::string s = text;
  for (const auto& n : normalizers_) {
    switch (n.kind) {
      case Normalizer::Kind::lowercase: s = QString::fromStdString(s).toLower().toStdString(); break;
      case Normalizer::Kind::nfc: s = QString::fromStdString(s).normalized(QString::NormalizationForm_C).toStdString(); break;
      case Normalizer::Kind::nfkc: s = QString::fromStdString(s).normalized(QString::NormalizationForm_KC).toStdString(); break;
      case Normalizer::Kind::nfd: s = QString::fromStdString(s).normalized(QString::NormalizationForm_D).toStdString(); break;
      case Normalizer::Kind::nfkd: s = QString::fromStdString(s).normalized(QString::NormalizationForm_KD).toStdString(); break;
      case Normalizer::Kind::replace: s = replaceAll(s, n.pattern, n.content); break;
      case Normalizer::Kind::prepend:
        // Empty text stays empty, so the prepended content alone never becomes a token.
        if (!s.empty()) s = n.content + s;
        break;
      // Trims whitespace at the chosen ends only: "  a b " becomes "a b". For text that is all
      // whitespace, the left scan reaches `e`, the right scan does nothing and the result is
      // empty.
      case Normalizer::Kind::strip: {
        QString q = QString::fromStdString(s);
        int b = 0, e = static_cast<int>(q.size());
        if (n.left)
          while (b < e && q[b].isSpace()) ++b;
        if (n.right)
          while (e > b && q[e - 1].isSpace()) --e;
        s = q.mid(b, e - b).toStdString();
        break;
      }
    }
  }
  return s;
}

// Splits normalized text into the words that encodeWord() merges separately, so no token spans two
// words. `atStart` tells whether the run begins the whole input and matters only for
// Prepend::first.
std::vector<std::string> TextTokenizer::preTokenize(const std::string& text, bool atStart) const {
  std::vector<std::string> words;
  if (pre_ == PreTokenizer::none) {
    if (!text.empty()) words.push_back(text);
    return words;
  }
  if (pre_ == PreTokenizer::metaspace) {
    std::string s = replaceAll(text, " ", replacement_);
    const bool prefix = prepend_ == Prepend::always || (prepend_ == Prepend::first && atStart);
    // The test runs after spaces were replaced, so text that already began with a space does not
    // get a second marker: with "always", both "a" and " a" become the marker followed by "a".
    if (prefix && !s.empty() && s.rfind(replacement_, 0) != 0) s = replacement_ + s;
    if (!split_) {
      if (!s.empty()) words.push_back(s);
      return words;
    }
    // Each word begins with the replacement character.
    size_t start = 0;
    for (size_t pos = s.find(replacement_, replacement_.size()); pos != std::string::npos;
         pos = s.find(replacement_, pos + replacement_.size())) {
      if (pos > start) words.push_back(s.substr(start, pos - start));
      start = pos;
    }
    if (start < s.size()) words.push_back(s.substr(start));
    return words;
  }
  std::string s = text;
  if (addPrefixSpace_ && !s.empty() && s[0] != ' ') s = " " + s;
  std::vector<std::string> pieces;
  if (useRegex_) {
    const QString q = QString::fromStdString(s);
    auto it = gpt2Pattern().globalMatch(q);
    while (it.hasNext()) pieces.push_back(it.next().captured(0).toStdString());
  } else if (!s.empty()) {
    pieces.push_back(s);
  }
  const auto& table = byteCharacters();
  for (const auto& piece : pieces) {
    std::string mapped;
    // Maps bytes, not characters, so one "é" becomes two table characters. This must come after
    // the regex, which needs the real letters and spaces to find the words.
    for (unsigned char b : piece) mapped += table[b];
    words.push_back(std::move(mapped));
  }
  return words;
}

// Appends the ids of one word to `out`. The word starts as single characters, neighbours are
// joined by merge rank, and the symbols left over are looked up in the vocabulary.
void TextTokenizer::encodeWord(const std::string& word, std::vector<int64_t>& out) const {
  // With ignore_merges, a word that is itself in the vocabulary is taken whole; others still go
  // through the merges.
  if (ignoreMerges_)
    if (auto it = vocab_.find(word); it != vocab_.end()) {
      out.push_back(it->second);
      return;
    }
  std::vector<std::string> symbols = characters(word);
  // Merge the adjacent pair of lowest rank (the leftmost on a tie) until none is left.
  while (symbols.size() > 1) {
    int64_t best = std::numeric_limits<int64_t>::max();
    size_t at = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto it = ranks_.find({symbols[i], symbols[i + 1]});
      // The strict comparison keeps the leftmost pair on a tie. With "b c" at rank 0 and "a b" at
      // rank 1, "abc" first becomes "a", "bc"; that pair has no rank, so merging stops and "ab" is
      // never formed.
      if (it != ranks_.end() && it->second < best) {
        best = it->second;
        at = i;
      }
    }
    if (best == std::numeric_limits<int64_t>::max()) break;
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  bool lastWasUnk = false;
  for (const auto& symbol : symbols) {
    if (auto it = vocab_.find(symbol); it != vocab_.end()) {
      out.push_back(it->second);
      lastWasUnk = false;
      continue;
    }
    // Spells an unknown symbol as byte tokens, for example "é" as <0xC3> and <0xA9>. They are
    // collected apart and used only if each byte has a token, so a partly covered symbol leaves no
    // stray ids and falls through to the unknown token.
    if (byteFallback_) {
      std::vector<int64_t> bytes;
      char name[8];
      for (unsigned char b : symbol) {
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        auto it = vocab_.find(name);
        if (it == vocab_.end()) break;
        bytes.push_back(it->second);
      }
      if (bytes.size() == symbol.size()) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        lastWasUnk = false;
        continue;
      }
    }
    if (!unk_) continue;
    // A run of unknown symbols gives one unknown id. The flag is local to this call, so runs are
    // not joined across words.
    if (fuseUnk_ && lastWasUnk) continue;
    out.push_back(*unk_);
    lastWasUnk = true;
  }
}

void TextTokenizer::encodePlain(const std::string& text, bool atStart, std::vector<int64_t>& out) const {
  for (const auto& word : preTokenize(normalize(text), atStart)) encodeWord(word, out);
}

std::vector<int64_t> TextTokenizer::encode(const std::string& text) const {
  // Added tokens are cut out of the text first and map straight to their ids.
  std::vector<int64_t> body;
  size_t pos = 0, plainStart = 0;
  // Encodes the plain text gathered since the last added token. Only a run starting at offset 0
  // counts as the start, so text after a leading added token does not.
  const auto flush = [&](size_t end) {
    if (end > plainStart) encodePlain(text.substr(plainStart, end - plainStart), plainStart == 0, body);
  };
  while (pos < text.size()) {
    const Added* match = nullptr;
    for (const auto& a : added_)
      if (text.compare(pos, a.content.size(), a.content) == 0) {
        match = &a;
        break;
      }
    if (!match) {
      ++pos;
      continue;
    }
    flush(pos);
    body.push_back(match->id);
    pos += match->content.size();
    plainStart = pos;
  }
  flush(text.size());
  // Without a template the ids are returned bare; otherwise the body is inserted at each sequence
  // piece, with the special ids around it.
  if (template_.empty()) return body;
  std::vector<int64_t> ids;
  for (const auto& piece : template_) {
    if (piece.sequence) ids.insert(ids.end(), body.begin(), body.end());
    else ids.insert(ids.end(), piece.ids.begin(), piece.ids.end());
  }
  return ids;
}

// Returns exactly contextLength_ ids: longer sequences are cut at that length and shorter ones
// filled with padToken. With a length of 5, three ids are followed by two pads.
std::vector<int32_t> TextTokenizer::tokenize(const std::string& text) const {
  const std::vector<int64_t> ids = encode(text);
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(contextLength_));
  for (int64_t id : ids) {
    if (static_cast<int64_t>(out.size()) == contextLength_) break;
    out.push_back(static_cast<int32_t>(id));
  }
  while (static_cast<int64_t>(out.size()) < contextLength_) out.push_back(padToken);
  return out;
}

}  // namespace tremvalo
