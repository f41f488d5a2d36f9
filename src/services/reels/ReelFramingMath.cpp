/*
 * Works out where a reel's crop window sits and how it moves, from face samples, recognised text
 * and canvas slots. For the camera, trackKeys turns face windows into sparse keys and applyPunchIn
 * can then shrink the windows of such keys over a span. For layout, duetFaces and spokenTextRegion
 * each settle on a steady area from several noisy detections, and placement maps a chosen window
 * onto a slot. Nothing is kept between calls, but trackKeys and sceneRuns expect their samples in
 * ascending time.
 */
#include "services/reels/ReelFramingMath.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QString>

namespace tremvalo::ReelFramingMath {

namespace {

// Marks count as part of a word, so a combining accent at its end is not trimmed away.
bool isAlnum(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

// Trims only the ends: "Don't!" becomes "don't", and a word made of punctuation alone becomes
// empty.
QString normalized(const QString& word) {
  const QString lower = word.toLower();
  qsizetype a = 0, b = lower.size();
  while (a < b && !isAlnum(lower[a])) ++a;
  while (b > a && !isAlnum(lower[b - 1])) --b;
  return lower.mid(a, b - a);
}

std::set<QString> wordSet(const std::vector<std::string>& words) {
  std::set<QString> out;
  for (const std::string& w : words) {
    QString n = normalized(QString::fromStdString(w));
    // Words of one or two characters are left out, since they would match nearly any text on
    // screen.
    if (n.size() > 2) out.insert(std::move(n));
  }
  return out;
}

double area(const NormRect& r) { return std::max(r.w, 0.0) * std::max(r.h, 0.0); }

bool inside(const NormRect& inner, const NormRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

NormRect unite(const NormRect& a, const NormRect& b) {
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

}  // namespace

std::string normalizedWord(const std::string& word) {
  return normalized(QString::fromStdString(word)).toStdString();
}

// Scales the source so the window gets the slot's size, then shifts it so their corners meet. A
// window at x 0.5, 0.25 wide, on the whole canvas gives width 4 and centerX 0 - 0.5 * 4 + 2 = 0.
Placement placement(const NormRect& window, const NormRect& slot) {
  Placement p;
  // Written as negations so that NaN also lands here; the source then simply fills the slot
  // instead of being divided by zero.
  if (!(window.w > 0) || !(window.h > 0)) {
    p.transform.centerX = slot.midX();
    p.transform.centerY = slot.midY();
    p.transform.width = slot.w;
    p.transform.height = slot.h;
    return p;
  }
  const double width = slot.w / window.w, height = slot.h / window.h;
  p.transform.centerX = slot.x - window.x * width + width / 2;
  p.transform.centerY = slot.y - window.y * height + height / 2;
  p.transform.width = width;
  p.transform.height = height;
  const bool wholeCanvas = slot.x == 0 && slot.y == 0 && slot.w == 1 && slot.h == 1;
  // Each value is the share cut from one edge: a window from 0.25 to 0.75 across the full height
  // gives 0.25, 0, 0.25, 0. On the whole canvas the surplus already falls outside the picture.
  if (!wholeCanvas)
    p.crop = {window.x, window.y, std::max(1 - window.x - window.w, 0.0), std::max(1 - window.y - window.h, 0.0)};
  return p;
}

NormRect coverWindow(double sourcePixelAspect, double targetAspect) {
  // The ratio of the two aspects is the window's width at full height: 0.5625 over 16:9 gives
  // 0.3164, starting at about 0.3418. Above 1 the window takes the full width and 1 / r of the
  // height. An unusable source aspect gives the whole frame.
  const double r = sourcePixelAspect > 0 ? targetAspect / sourcePixelAspect : 1;
  if (r <= 1) {
    const double w = std::min(r, 1.0);
    return {std::min(std::max((1 - r) / 2, 0.0), 1 - w), 0, w, 1};
  }
  const double h = std::min(1 / r, 1.0);
  return {0, std::min(std::max((1 - 1 / r) / 2, 0.0), 1 - h), 1, h};
}

std::vector<TrackKey> trackKeys(const std::vector<FaceSample>& samples, double deadzone, double settle) {
  std::vector<TrackKey> keys;
  NormRect current;
  for (const FaceSample& s : samples) {
    if (!s.window) continue;
    if (keys.empty()) {
      keys.push_back({s.time, *s.window});
      current = *s.window;
      continue;
    }
    const NormRect& w = *s.window;
    // Compared with the last window that was keyed, not the previous sample, so a slow drift adds
    // up until it leaves the deadzone.
    const bool move = std::abs(w.midX() - current.midX()) > deadzone || std::abs(w.midY() - current.midY()) > deadzone ||
                      std::abs(w.w - current.w) > deadzone;
    if (!move) continue;
    const double last = keys.back().time;
    // Repeats the old window shortly before the move, so the camera rests until then. With the
    // last key at 0, a move at 4 and settle 0.5, keys land at 3.5 (old) and 4 (new). If the last
    // key is nearer than settle, the move starts from that key instead.
    const double hold = std::max(last, s.time - settle);
    if (hold > last + 0.01) keys.push_back({hold, current});
    keys.push_back({s.time, w});
    current = w;
  }
  return keys;
}

std::vector<TrackKey> applyPunchIn(std::vector<TrackKey> keys, Span span, double zoom) {
  if (!(zoom > 1) || !(span.start < span.end) || keys.empty()) return keys;
  // A lone key describes a still picture; a second one at the end of the span gives the push-in
  // something to move towards.
  if (keys.size() == 1) keys.push_back({span.end, keys.front().window});
  if (keys.back().time < span.end - 0.05) keys.push_back({span.end, keys.back().window});
  for (TrackKey& k : keys) {
    const double p = std::clamp((k.time - span.start) / (span.end - span.start), 0.0, 1.0);
    // The picture's magnification grows linearly from 1 to zoom: at zoom 1.2, halfway through, the
    // window shrinks by 1 / 1.1, about 0.909. Key times outside the span are clamped to its ends.
    const double factor = 1 / ((zoom - 1) * p + 1);
    const NormRect& o = k.window;
    const double w = std::min(o.w * factor, 1.0), h = std::min(o.h * factor, 1.0);
    // Shrinks around the window's centre, held inside the frame.
    k.window = {std::clamp(o.midX() - w / 2, 0.0, 1 - w), std::clamp(o.midY() - h / 2, 0.0, 1 - h), w, h};
  }
  return keys;
}

NormRect median(const std::vector<NormRect>& rects) {
  // Each field is sorted on its own, so the result need not equal any of the input rectangles. No
  // rectangles give all zeros.
  auto pick = [&](double NormRect::*field) {
    std::vector<double> v;
    v.reserve(rects.size());
    for (const NormRect& r : rects) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  return {pick(&NormRect::x), pick(&NormRect::y), pick(&NormRect::w), pick(&NormRect::h)};
}

std::optional<Duet> duetFaces(const std::vector<std::vector<NormRect>>& samples) {
  const size_t n = samples.size();
  size_t m = 0;
  for (const auto& faces : samples) m += faces.size() >= 2;
  // Up to five samples need two with a pair of faces, longer series a third of them: 12 samples
  // need 4.
  const size_t needFrames = n <= 5 ? 2 : n / 3;
  if (m < needFrames) return std::nullopt;
  std::vector<NormRect> lefts, rights;
  for (const auto& faces : samples) {
    if (faces.size() < 2) continue;
    std::vector<NormRect> sorted = faces;
    // The two largest faces are taken as the speakers; equal areas keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const NormRect& a, const NormRect& b) { return area(a) > area(b); });
    NormRect a = sorted[0], b = sorted[1];
    if (b.midX() < a.midX()) std::swap(a, b);
    // Faces whose centres are 0.12 of the width apart or less don't count as a left and a right
    // one.
    if (b.midX() - a.midX() > 0.12) {
      lefts.push_back(a);
      rights.push_back(b);
    }
  }
  // Enough of the frames with two faces must also show them side by side: with 10 such frames, 5.
  const size_t needPairs = m <= 3 ? 2 : m / 2;
  if (lefts.size() < needPairs || lefts.empty()) return std::nullopt;
  return Duet{median(lefts), median(rights)};
}

std::optional<NormRect> spokenTextRegion(const std::vector<TextBox>& boxes, const std::vector<std::string>& spokenWords,
                                         const std::vector<std::string>& keywords) {
  const std::set<QString> spoken = wordSet(spokenWords), keys = wordSet(keywords);
  if (spoken.empty() && keys.empty()) return std::nullopt;
  struct Candidate {
    NormRect rect;
    int score;
  };
  std::vector<Candidate> candidates;
  for (const TextBox& box : boxes) {
    const QString text = QString::fromStdString(box.text);
    int score = 0;
    qsizetype i = 0;
    while (i < text.size()) {
      while (i < text.size() && !text[i].isLetterOrNumber()) ++i;
      qsizetype j = i;
      while (j < text.size() && text[j].isLetterOrNumber()) ++j;
      if (j > i) {
        const QString token = normalized(text.mid(i, j - i));
        if (token.size() > 2) {
          // Longer words weigh more and keywords double: keyword "pricing" adds 14, spoken "chart"
          // adds 5. A word in both lists counts once, as a keyword.
          if (keys.count(token)) score += 2 * int(token.size());
          else if (spoken.count(token)) score += int(token.size());
        }
      }
      i = j;
    }
    if (score > 0) candidates.push_back({box.rect, score});
  }
  if (candidates.empty()) return std::nullopt;
  NormRect region = candidates.front().rect;
  int best = candidates.front().score;
  for (const Candidate& c : candidates)
    if (c.score > best) {
      best = c.score;
      region = c.rect;
    }
  constexpr double margin = 0.06;
  // Starts from the best-scoring box and goes round again after each growth, because the larger
  // region may now reach a box passed over earlier.
  for (bool merged = true; merged;) {
    merged = false;
    for (const Candidate& c : candidates) {
      if (inside(c.rect, region)) continue;
      // Boxes join across a gap below 0.06 on both axes: with the region ending at 0.40, one
      // starting at 0.45 joins and one at 0.47 does not.
      const bool near = region.x - margin < c.rect.right() && c.rect.x - margin < region.right() &&
                        region.y - margin < c.rect.bottom() && c.rect.y - margin < region.bottom();
      if (near) {
        region = unite(region, c.rect);
        merged = true;
      }
    }
  }
  return region;
}

std::vector<SceneRun> sceneRuns(const std::vector<FaceCount>& counts, double minScene) {
  std::vector<SceneRun> runs;
  for (const FaceCount& c : counts) {
    const int faces = std::clamp(c.count, 0, 2);
    if (!runs.empty() && runs.back().faces == faces)
      runs.back().end = c.time;
    else
      runs.push_back({c.time, c.time, faces});
  }
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    // The change happened somewhere between two samples, so it is put halfway: samples at 2.0 and
    // 2.5 meet at 2.25, which leaves no gap between runs.
    const double mid = (runs[i].end + runs[i + 1].start) / 2;
    runs[i].end = mid;
    runs[i + 1].start = mid;
  }
  while (runs.size() > 1) {
    size_t shortIndex = runs.size();
    for (size_t i = 0; i < runs.size(); ++i)
      if (runs[i].end - runs[i].start < minScene) {
        shortIndex = i;
        break;
      }
    if (shortIndex == runs.size()) break;
    // A missing neighbour gets -1, shorter than any run, so the existing one is chosen. Otherwise
    // the longer neighbour absorbs the short run, and the previous one on a tie.
    const double prevLength = shortIndex > 0 ? runs[shortIndex - 1].end - runs[shortIndex - 1].start : -1;
    const double nextLength =
        shortIndex + 1 < runs.size() ? runs[shortIndex + 1].end - runs[shortIndex + 1].start : -1;
    if (nextLength <= prevLength)
      runs[shortIndex - 1].end = runs[shortIndex].end;
    else
      runs[shortIndex + 1].start = runs[shortIndex].start;
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(shortIndex));
  }
  // Absorbing a run can leave equal neighbours: with minScene 1, one face to 4, two to 4.5 and one
  // to 9 become 0 to 4 and 4 to 9, joined here into a single run.
  std::vector<SceneRun> merged;
  for (const SceneRun& r : runs) {
    if (!merged.empty() && merged.back().faces == r.faces)
      merged.back().end = r.end;
    else
      merged.push_back(r);
  }
  return merged;
}

}  // namespace tremvalo::ReelFramingMath
