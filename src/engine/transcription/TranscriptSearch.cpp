#include "engine/transcription/TranscriptSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/transcription/TranscriptCache.h"

namespace tremvalo::TranscriptSearch {

std::string folded(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(icu::UnicodeString::fromUTF8(text), status)
                                                    : icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  std::string out;
  bare.toUTF8String(out);
  return out;
}

std::vector<std::string> terms(const std::string& query) {
  std::vector<std::string> out;
  const icu::UnicodeString q = icu::UnicodeString::fromUTF8(query);
  icu::UnicodeString piece;
  auto flush = [&] {
    int32_t a = 0, b = piece.length();
    while (a < b && u_ispunct(piece.char32At(a))) a += U16_LENGTH(piece.char32At(a));
    while (b > a) {
      const int32_t last = piece.moveIndex32(b, -1);
      if (!u_ispunct(piece.char32At(last))) break;
      b = last;
    }
    if (b > a) {
      std::string s;
      piece.tempSubStringBetween(a, b).toUTF8String(s);
      out.push_back(std::move(s));
    }
    piece.remove();
  };
  for (int32_t i = 0; i < q.length();) {
    const UChar32 c = q.char32At(i);
    if (u_isUWhiteSpace(c)) flush();
    else piece.append(c);
    i += U16_LENGTH(c);
  }
  flush();
  return out;
}

std::vector<Hit> search(const std::string& query, const std::vector<std::pair<std::string, std::string>>& assets,
                        int limit) {
  return search(query, assets, limit, TranscriptCache::directory());
}

std::vector<Hit> search(const std::string& query, const std::vector<std::pair<std::string, std::string>>& assets,
                        int limit, const std::string& directory) {
  std::vector<Hit> hits;
  std::vector<std::string> wanted = terms(query);
  if (wanted.empty() || assets.empty() || limit <= 0) return hits;
  for (auto& t : wanted) t = folded(t);
  for (const auto& [id, path] : assets) {
    const auto transcript = TranscriptCache::diskTranscript(path, directory);
    if (!transcript) continue;
    for (const auto& segment : transcript->segments) {
      const std::string text = folded(segment.text);
      bool all = true;
      for (const auto& t : wanted)
        if (text.find(t) == std::string::npos) {
          all = false;
          break;
        }
      if (!all) continue;
      hits.push_back({id, segment.start, segment.end, segment.text});
      if (static_cast<int>(hits.size()) >= limit) return hits;
    }
  }
  return hits;
}

}  // namespace tremvalo::TranscriptSearch
