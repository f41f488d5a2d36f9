#include "core/models/ProjectFileStream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tremvalo::decoding {
namespace {

constexpr size_t kChunk = size_t(1) << 20;
// Clip elements are parsed in runs of about this many bytes.
constexpr size_t kRun = size_t(64) << 10;

std::string tooManyClips(const ReadLimits& limits) {
  return "more than " + std::to_string(limits.freeClips) + " clips at under " + std::to_string(limits.bytesPerClip) +
         " bytes a clip";
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The bytes that end a run of plain bytes inside a string, and outside.
struct Stops {
  bool at[256] = {};
  constexpr explicit Stops(const char* bytes) {
    at[0] = true;
    for (; *bytes; ++bytes) at[static_cast<unsigned char>(*bytes)] = true;
  }
  constexpr bool operator[](unsigned char c) const { return at[c]; }
};
constexpr Stops kStopsString("\"\\");
constexpr Stops kStopsValue("\"{}[],");

// The first byte of data[i, n) that ends a run of plain bytes, or n:
// inside a string '"', '\\' or NUL; outside, '"', a bracket, ',' or NUL.
// Sixteen bytes are looked at a time.
template <bool inString>
size_t nextStop(const char* data, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), nul = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, nul));
    if constexpr (inString) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(c, _mm_set1_epi8('\\')));
    } else {
      // '[' and ']' with bit 5 set are '{' and '}'; no other byte is.
      const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(c, _mm_set1_epi8(',')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    }
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  const Stops& stops = inString ? kStopsString : kStopsValue;
  while (i < n && !stops[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

#if defined(__SSE2__)
// The bytes of interest among 64, one bit each.
struct Block {
  uint64_t quotes, backslashes, nuls, structurals;  // structurals: brackets and ','

  static Block at(const char* p) {
    Block b{};
    for (int k = 0; k < 4; ++k) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      // '[' and ']' with bit 5 set are '{' and '}'; no other byte is.
      const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
      auto bits = [&](__m128i m) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * k); };
      b.quotes |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')));
      b.backslashes |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('\\')));
      b.nuls |= bits(_mm_cmpeq_epi8(c, _mm_setzero_si128()));
      b.structurals |= bits(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(',')),
                                         _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                                      _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')))));
    }
    return b;
  }
};

// Bit i set where an odd number of bits 0...i are: with quote bits, the
// bytes inside strings (opening quotes included), where no quote is escaped.
inline uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}
#endif

// The file's bytes, through a window that keeps the text being read.
class Input {
 public:
  explicit Input(const ReadBytes& read) : read_(read), buf_(kChunk) {}

  // The next byte, or -1 at the end of the file or after a read failure.
  int peek() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  void advance() { ++pos_; }
  bool failed() const { return failed_; }

  // The bytes from here on are kept until unmark(), through refills.
  void mark() { mark_ = pos_; }
  void unmark() { mark_ = kNone; }
  bool isMarked() const { return mark_ != kNone; }
  // The marked bytes up to here.
  std::string_view marked() const { return {buf_.data() + mark_, pos_ - mark_}; }

  // The window: bytes [pos(), end()) of data() are there.
  char* data() { return buf_.data(); }
  size_t pos() const { return pos_; }
  size_t end() const { return end_; }
  void seek(size_t pos) { pos_ = pos; }
  // How far into the file position `pos` of the window is.
  size_t offsetOf(size_t pos) const { return base_ + pos; }
  // More bytes after end(), keeping the marked ones (positions move);
  // false at the end of the file or on a read failure.
  bool fill() {
    if (eof_ || failed_) return false;
    if (buf_.size() - end_ < kChunk / 2) {
      const size_t keep = mark_ == kNone ? pos_ : mark_;
      std::memmove(buf_.data(), buf_.data() + keep, end_ - keep);
      base_ += keep;
      end_ -= keep;
      pos_ -= keep;
      if (mark_ != kNone) mark_ -= keep;
      // A text longer than the window widens it.
      if (buf_.size() - end_ < kChunk / 2) buf_.resize(buf_.size() * 2);
    }
    for (;;) {
      const std::ptrdiff_t n = read_(buf_.data() + end_, buf_.size() - end_);
      if (n < 0) {
        failed_ = true;
        return false;
      }
      if (n == 0) {
        eof_ = true;
        return false;
      }
      end_ += static_cast<size_t>(n);
      if (pos_ < end_) return true;
    }
  }

 private:
  static constexpr size_t kNone = ~size_t(0);

  const ReadBytes& read_;
  std::vector<char> buf_;
  size_t base_ = 0, pos_ = 0, end_ = 0, mark_ = kNone;
  bool eof_ = false, failed_ = false;
};

// Where a container sits in a project file. Clip lists are the arrays at
// "clips" of tracks, which are the elements of "tracks" of timelines, which
// are the root's "timelines" or the root itself (a file holding a single
// timeline).
enum class Place : uint8_t { root, timelines, timeline, tracks, track, other };
enum class Key : uint8_t { none, timelines, tracks, clips, other };

struct Frame {
  Place place;
  bool object;
  bool expectsKey;
  Key key = Key::none;  // the key of the member being read, in an object
};

// Reads the file, copying all but the clip lists' elements into the
// skeleton; those are parsed and decoded one by one into `lists`.
class Splitter {
 public:
  Splitter(const ReadBytes& read, const ReadLimits& limits) : in_(read), limits_(limits) {}

  bool run() {
    skeleton_.reserve(1 << 16);
    // A byte order mark, which the parsers pass over too.
    if (in_.peek() == 0xEF) {
      for (const int mark : {0xEF, 0xBB, 0xBF}) {
        if (in_.peek() != mark) return false;
        in_.advance();
      }
    }
    // The root must be an object; other files are read whole.
    for (int c = in_.peek(); c != '{'; c = in_.peek()) {
      if (c < 0 || !isSpace(static_cast<char>(c))) return false;
      copy(c);
    }
    for (int c = in_.peek(); c >= 0; c = in_.peek()) {
      // Bytes past the root other than spaces are left to the parsers,
      // reading the file whole, rather than copied here.
      if (seenRoot_ && stack_.empty() && !isSpace(static_cast<char>(c))) return false;
      if (!step(static_cast<char>(c))) return false;
    }
    return !in_.failed() && stack_.empty() && seenRoot_;
  }

  std::string& skeleton() { return skeleton_; }
  ClipLists& lists() { return lists_; }
  // Why the file is beyond the limits; empty when it is not.
  const std::string& refusal() const { return refusal_; }

 private:
  bool refuse(std::string why) {
    if (refusal_.empty()) refusal_ = std::move(why);
    return false;
  }
  // One more value outside the clip lists; false past the limit.
  bool counted() {
    if (++values_ <= limits_.maxValues) return true;
    return refuse("more than " + std::to_string(limits_.maxValues) + " values");
  }
  // One more value in a clip list, at position `pos` of the window; false
  // where the file so far is too small for them.
  bool countedInClips(size_t pos) {
    if (ReadLimits::fits(++clipValues_, limits_.freeClipValues, limits_.bytesPerClipValue, in_.offsetOf(pos)))
      return true;
    return refuse("more than " + std::to_string(limits_.freeClipValues) + " values in clips at under " +
                  std::to_string(limits_.bytesPerClipValue) + " bytes a value");
  }
  bool deepest(size_t depth) {
    if (depth <= limits_.maxDepth) return true;
    return refuse("nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
  }

  void copy(int c) {
    skeleton_.push_back(static_cast<char>(c));
    in_.advance();
  }

  bool step(char c) {
    switch (c) {
      case '"': return string();
      case '{': case '[': return open(c);
      case '}': case ']':
        if (!stack_.empty()) stack_.pop_back();
        copy(c);
        return true;
      case ',':
        if (!stack_.empty() && stack_.back().object) stack_.back().expectsKey = true;
        copy(c);
        return counted();
      default:
        copy(c);
        return true;
    }
  }

  bool open(char c) {
    const Frame* parent = stack_.empty() ? nullptr : &stack_.back();
    const Key key = parent && parent->object ? parent->key : Key::none;
    Place place = Place::other;
    if (c == '{') {
      if (!parent && !seenRoot_) place = Place::root;
      else if (parent && parent->place == Place::timelines) place = Place::timeline;
      else if (parent && parent->place == Place::tracks) place = Place::track;
    } else if (parent) {
      if (parent->place == Place::root && key == Key::timelines) place = Place::timelines;
      else if ((parent->place == Place::root || parent->place == Place::timeline) && key == Key::tracks)
        place = Place::tracks;
      else if (parent->place == Place::track && key == Key::clips) return clipList();
    }
    if (!parent) seenRoot_ = true;
    if (!deepest(stack_.size() + 1) || !counted()) return false;
    stack_.push_back(Frame{place, c == '{', c == '{'});
    copy(c);
    return true;
  }

  // A string, copied; a key of a member of the root, a timeline or a track
  // is noted.
  bool string() {
    Frame* frame = stack_.empty() ? nullptr : &stack_.back();
    const bool isKey = frame && frame->object && frame->expectsKey;
    const bool noted = isKey && frame->place != Place::other;
    const size_t start = skeleton_.size();
    copy('"');
    bool escaped = false;
    for (;;) {
      const int c = in_.peek();
      if (c < 0) return false;
      copy(c);
      if (escaped) escaped = false;
      else if (c == '\\') {
        // An escaped key might name a list; such files are read whole.
        if (noted) return false;
        escaped = true;
      } else if (c == '"') break;
    }
    if (isKey) {
      frame->expectsKey = false;
      frame->key = Key::other;
      if (noted) {
        const std::string_view name(skeleton_.data() + start + 1, skeleton_.size() - start - 2);
        if (name == "timelines") frame->key = Key::timelines;
        else if (name == "tracks") frame->key = Key::tracks;
        else if (name == "clips") frame->key = Key::clips;
      }
    }
    return true;
  }

  // A track's clip list: its elements read one by one, the list replaced by
  // its number in the skeleton.
  bool clipList() {
    const size_t number = lists_.lists.size();
    lists_.lists.emplace_back();
    skeleton_ += '[';
    skeleton_ += std::to_string(number);
    skeleton_ += ']';
    in_.advance();  // '['
    const size_t depth = stack_.size() + 1;
    int c = skipSpace();
    if (c == ']') {
      in_.advance();
      return true;
    }
    // Runs of elements are parsed together, as an array of their own.
    in_.mark();
    for (;;) {
      if (c < 0 || c == ',' || c == ']') return false;  // no element
      if (!ReadLimits::fits(++clips_, limits_.freeClips, limits_.bytesPerClip, in_.offsetOf(in_.pos())))
        return refuse(tooManyClips(limits_));
      if (!countedInClips(in_.pos())) return false;
      char end = 0;
      if (!element(depth, &end)) return false;
      const bool last = end == ']';
      if ((last || in_.marked().size() >= kRun) && !decodeRun()) return false;
      in_.advance();  // ',' or ']'
      if (last) return true;
      c = skipSpace();
      if (!in_.isMarked()) in_.mark();
    }
  }

  int skipSpace() {
    int c = in_.peek();
    while (c >= 0 && isSpace(static_cast<char>(c))) {
      in_.advance();
      c = in_.peek();
    }
    return c;
  }

  // Over one element, up to the ',' or ']' after it (left unread, in
  // *end). A NUL byte, which a parser may take for the end of its text, is
  // refused wherever it is.
  bool element(size_t listDepth, char* end) {
    bool inString = false, escaped = false;
    size_t depth = 0;
    // A bracket or ',' outside strings: 1 where it ends the element, -1
    // where it breaks the list, else 0.
    auto structural = [&](char c, size_t at) {
      switch (c) {
        case '{': case '[': return deepest(listDepth + ++depth) && countedInClips(at) ? 0 : -1;
        case '}': case ']':
          if (depth == 0) return c == '}' ? -1 : 1;
          --depth;
          return 0;
        case ',':
          if (depth == 0) return 1;
          return countedInClips(at) ? 0 : -1;
        default: return 0;
      }
    };
    for (;;) {
      const char* data = in_.data();
      size_t i = in_.pos();
      const size_t n = in_.end();
      while (i < n) {
        size_t limit = n;
#if defined(__SSE2__)
        // Blocks of 64 bytes without escapes or NULs are read a block at
        // a time; others byte by byte.
        if (i + 64 <= n) {
          const Block b = Block::at(data + i);
          if (!escaped && !b.backslashes && !b.nuls) {
            uint64_t quoted = prefixXor(b.quotes);
            if (inString) quoted = ~quoted;
            for (uint64_t stops = b.structurals & ~quoted; stops; stops &= stops - 1) {
              const size_t at = i + static_cast<size_t>(__builtin_ctzll(stops));
              const int r = structural(data[at], at);
              if (r < 0) return false;
              if (r > 0) {
                *end = data[at];
                in_.seek(at);
                return true;
              }
            }
            inString = quoted >> 63;
            i += 64;
            continue;
          }
          limit = i + 64;
        }
#endif
        for (; i < limit; ++i) {
          if (inString) {
            if (escaped) {
              escaped = false;
              if (data[i] == '\0') return false;
              continue;
            }
            i = nextStop<true>(data, i, limit);
            if (i == limit) break;
            if (data[i] == '\0') return false;
            if (data[i] == '\\') escaped = true;
            else inString = false;
            continue;
          }
          i = nextStop<false>(data, i, limit);
          if (i == limit) break;
          const char c = data[i];
          if (c == '\0') return false;
          if (c == '"') {
            inString = true;
            continue;
          }
          const int r = structural(c, i);
          if (r < 0) return false;
          if (r > 0) {
            *end = c;
            in_.seek(i);
            return true;
          }
        }
      }
      in_.seek(i);
      // The run being read is kept whole until it is parsed: one clip may
      // not make it huge.
      if (in_.marked().size() > limits_.maxClipBytes)
        return refuse("a clip of more than " + std::to_string(limits_.maxClipBytes >> 20) + " MB");
      if (!in_.fill()) return false;
    }
  }

  // The marked run of elements, parsed as one array and decoded as clips.
  bool decodeRun() {
    run_.assign(1, '[');
    run_ += in_.marked();
    run_ += ']';
    in_.unmark();
    auto parsed = json::Document::parse(run_);
    if (!parsed) return false;
    ClipLists::List& list = lists_.lists.back();
    for (json::View e : parsed->root().elements()) {
      if (auto clip = decodeClip(e)) list.clips.push_back(std::move(*clip));
      else ++list.dropped;
    }
    return true;
  }

  Input in_;
  const ReadLimits& limits_;
  size_t values_ = 0, clipValues_ = 0, clips_ = 0;
  std::string refusal_;
  std::vector<Frame> stack_;
  std::string skeleton_;
  std::string run_;
  ClipLists lists_;
  bool seenRoot_ = false;
};

}  // namespace

std::optional<std::string> exceededLimits(std::string_view bytes, const ReadLimits& limits) {
  const char* data = bytes.data();
  const size_t n = bytes.size();
  size_t depth = 0, values = 0;
  for (size_t i = 0; i < n; ++i) {
    i = nextStop<false>(data, i, n);
    if (i == n) break;
    switch (data[i]) {
      case '"':
        // Over the string, escapes included.
        for (++i;; ++i) {
          i = nextStop<true>(data, i, n);
          if (i >= n || data[i] == '"') break;
          if (data[i] == '\\') ++i;
        }
        continue;
      case '{': case '[':
        if (++depth > limits.maxDepth) return "nested deeper than " + std::to_string(limits.maxDepth) + " levels";
        break;
      case '}': case ']':
        if (depth > 0) --depth;
        continue;
      default:  // ',' or NUL
        if (data[i] != ',') continue;
        break;
    }
    if (++values > limits.maxValues) return "more than " + std::to_string(limits.maxValues) + " values";
  }
  return std::nullopt;
}

std::optional<std::string> exceededClipLimit(json::View root, size_t bytes, const ReadLimits& limits) {
  size_t clips = 0;
  auto countTracks = [&](json::View timeline) {
    if (!timeline.is_object()) return;
    json::ObjectReader r(timeline);
    auto tracks = r.find("tracks");
    if (!tracks || !tracks->is_array()) return;
    for (json::View track : tracks->elements()) {
      if (!track.is_object()) continue;
      json::ObjectReader t(track);
      if (auto list = t.find("clips"); list && list->is_array()) clips += list->size();
    }
  };
  if (root.is_object()) {
    json::ObjectReader r(root);
    if (auto timelines = r.find("timelines"); timelines && timelines->is_array())
      for (json::View timeline : timelines->elements()) countTracks(timeline);
    countTracks(root);  // a file holding a single timeline
  }
  if (!ReadLimits::fits(clips, limits.freeClips, limits.bytesPerClip, bytes))
    return tooManyClips(limits);
  return std::nullopt;
}

std::optional<ProjectFile> streamProjectFile(const ReadBytes& read, std::string* refusal, const ReadLimits& limits) {
  std::optional<ProjectFile> project;
  {
    Splitter splitter(read, limits);
    if (!splitter.run()) {
      if (refusal) *refusal = splitter.refusal();
      return std::nullopt;
    }
    // Room for the parser's read-ahead, so that it parses the skeleton
    // where it is instead of a padded copy.
    std::string& skeleton = splitter.skeleton();
    skeleton.reserve(skeleton.size() + 64);
    auto parsed = json::Document::parseOwned(std::move(skeleton));
    if (!parsed) return std::nullopt;
    ClipLists& lists = splitter.lists();
    auto decoded = decodeProjectFileAt(parsed->root(), &lists);
    if (!decoded || lists.misread) return std::nullopt;
    project = std::move(*decoded);
  }
  return project;
}

}  // namespace tremvalo::decoding
