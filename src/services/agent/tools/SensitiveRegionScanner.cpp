/*
 * Looks for readable text and faces in sampled video frames and links the findings over time.
 * scanVideo decodes frames in time order and analyses them on a shared thread pool; its raw texts
 * are meant for clusterTexts and its face samples for trackFaces, which merge sightings into
 * longer-lived regions. The remaining functions work on single findings: hint guesses what kind of
 * secret a text looks like, masked hides its characters for display and padded widens its box.
 * Rectangles are fractions of the picture, so they do not depend on the decoded size.
 */
#include "services/agent/tools/SensitiveRegionScanner.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <QFuture>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "core/platform/media/FrameGrabber.h"
#include "core/platform/vision/FaceDetector.h"
#include "core/platform/vision/TextLines.h"

namespace tremvalo::SensitiveRegionScanner {

namespace {

constexpr int kFrameSide = 1920;
constexpr double kTolerance = 0.15;
constexpr double kMinFaceHeight = 0.04;
constexpr int kFaceSide = 960;
// This reach and the next are distances between box centres in picture fractions. The first
// decides whether a text continues a cluster, the second whether the cluster has moved.
constexpr double kClusterReach = 0.08;
constexpr double kMovingReach = 0.02;
constexpr double kTrackOverlap = 0.2;

RegionRect rectOf(const TextLines::Box& b) { return {b.x, b.y, b.w, b.h}; }

// Horizontal and vertical fractions weigh the same, whatever the picture's aspect ratio.
double centreDistance(const RegionRect& a, const RegionRect& b) {
  return std::hypot((a.x + a.w / 2) - (b.x + b.w / 2), (a.y + a.h / 2) - (b.y + b.h / 2));
}

// Case and diacritics folded away: decomposed, marks dropped, case-folded.
QString folded(const QString& text) {
  QString out;
  for (QChar c : text.normalized(QString::NormalizationForm_D))
    if (c.category() != QChar::Mark_NonSpacing) out += c;
  return out.toCaseFolded();
}

// Every sufficiently confident line yields one finding for the whole line, plus one for each place
// a query term occurs in it. Query findings carry the term as the caller wrote it, not its folded
// form.
std::vector<TextFinding> findingsOf(const std::vector<TextLines::Line>& lines, double minConfidence,
                                    const std::vector<std::string>& query) {
  std::vector<QString> terms;
  for (const std::string& term : query) terms.push_back(folded(QString::fromStdString(term)));
  std::vector<TextFinding> out;
  for (const TextLines::Line& line : lines) {
    if (line.confidence < minConfidence) continue;
    out.push_back({rectOf(line.rect), line.text, false});
    if (terms.empty()) continue;
    // The folded line with, per folded character, the symbol it came from.
    QString haystack;
    // A symbol can fold to several characters or to none, so positions in the haystack are not
    // symbol indexes. One entry is added per folded character, which keeps both the same length.
    std::vector<size_t> owner;
    for (size_t i = 0; i < line.symbols.size(); ++i) {
      const QString f = folded(line.symbols[i].text);
      haystack += f;
      owner.insert(owner.end(), static_cast<size_t>(f.size()), i);
    }
    for (size_t t = 0; t < terms.size(); ++t) {
      // A term that folds to nothing would match with zero length and the loop would never
      // advance.
      if (terms[t].isEmpty()) continue;
      qsizetype from = 0;
      while (from < haystack.size()) {
        const qsizetype at = haystack.indexOf(terms[t], from);
        if (at < 0) break;
        const qsizetype end = at + terms[t].size();
        std::optional<RegionRect> box;
        // The box covers whole symbols, even if the match starts or ends inside one. Symbols
        // without an area are passed over, and a match made up only of those gives no finding.
        for (size_t s = owner[at]; s <= owner[end - 1]; ++s) {
          const TextLines::Box& b = line.symbols[s].rect;
          if (b.w <= 0 || b.h <= 0) continue;
          box = box ? unite(*box, rectOf(b)) : rectOf(b);
        }
        if (box) out.push_back({*box, query[t], true});
        // Matches do not overlap: "aa" is found twice in "aaaa", not three times.
        from = end;
      }
    }
  }
  return out;
}

struct Analysis {
  std::vector<TextFinding> texts;
  std::vector<RegionRect> faces;
};

// The cache is per thread, so it needs no lock, and it compares the pattern's address, not its
// characters. The caseless flag is not part of the key, so a given literal must be used with one
// setting. Holding the expressions by pointer keeps returned references valid when the vector
// grows.
const QRegularExpression& re(const char* pattern, bool caseless = false) {
  // One compiled expression per pattern text (the patterns are literals).
  thread_local std::vector<std::pair<const char*, std::unique_ptr<QRegularExpression>>> cache;
  for (const auto& [p, e] : cache)
    if (p == pattern) return *e;
  QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
  if (caseless) options |= QRegularExpression::CaseInsensitiveOption;
  cache.emplace_back(pattern, std::make_unique<QRegularExpression>(QString::fromUtf8(pattern), options));
  return *cache.back().second;
}

}  // namespace

// The smallest rectangle that holds both, including any gap between them.
RegionRect unite(const RegionRect& a, const RegionRect& b) {
  const double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const double right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
  return {left, top, right - left, bottom - top};
}

std::vector<TextFinding> recognizeText(const QImage& picture, double minConfidence,
                                       const std::vector<std::string>& query) {
  return findingsOf(TextLines::read(picture), minConfidence, query);
}

std::vector<RegionRect> detectFaces(const QImage& picture) {
  // Boxes are fractions of the picture, so the detector may look at a
  // smaller copy: a 4 % face is still 38 px high at this size.
  std::vector<RegionRect> out;
  // The vertical axis is turned over here: a detector box at y 0.1 with height 0.2 comes out at y
  // 0.7. Smaller faces are dropped.
  for (const FaceDetector::Box& b : FaceDetector::detect(picture, kFaceSide))
    if (b.h >= kMinFaceHeight) out.push_back({b.x, 1 - b.y - b.h, b.w, b.h});
  return out;
}

namespace {

// One pool for every scan. Its threads outlive a scan by the pool's idle
// timeout (30 s), and their text engines with them, so that scans in quick
// succession do not load the language packs again. It ends with the
// process, its threads (and their engines) first.
QThreadPool& scanPool() {
  static QThreadPool pool;
  return pool;
}

}  // namespace

// Blocks until every queued frame is analysed. `stop` may be null; when it is set during the scan,
// the result holds the frames queued up to then. Frames that were never delivered have no entry in
// sampleTimes, so that list can be shorter than `times`.
ScanOutput scanVideo(const std::string& path, const std::vector<double>& times, bool wantText, bool wantFaces,
                     double minConfidence, const std::vector<std::string>& query, const std::atomic<bool>* stop) {
  // Times are asked for in ascending order; each result keeps its own time.
  std::vector<double> wanted;
  // Negative times are moved to the start of the video.
  for (double t : times) wanted.push_back(std::max(t, 0.0));
  std::vector<size_t> order(wanted.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wanted[a] < wanted[b]; });
  std::vector<double> sorted;
  for (size_t i : order) sorted.push_back(wanted[i]);

  // Each decoded frame, as grey as text and faces are read (the decoder's
  // luma), is analysed on its own thread while the next one decodes; the
  // results are collected in time order.
  QThreadPool& pool = scanPool();
  // The text engines load while the first frames decode.
  std::vector<QFuture<bool>> engines;
  // Starts no more loads than there are pool threads or frames: 3 times on 8 threads start 3. They
  // are queued ahead of any analysis and not waited for.
  if (wantText)
    for (int w = std::min(pool.maxThreadCount(), int(sorted.size())); w > 0; --w)
      engines.push_back(QtConcurrent::run(&pool, &TextLines::prepare));
  std::vector<std::pair<double, QFuture<Analysis>>> pending;
  FrameGrabber::grabGreySeries(path, sorted, kTolerance, kFrameSide, [&](size_t i, QImage picture) {
    if (stop && stop->load()) return false;
    // The task owns copies of everything it uses, with the picture moved in, so it depends on
    // nothing in the callback after that returns.
    pending.emplace_back(sorted[i], QtConcurrent::run(&pool, [=, picture = std::move(picture)] {
                           Analysis a;
                           if (wantText) a.texts = recognizeText(picture, minConfidence, query);
                           if (wantFaces) a.faces = detectFaces(picture);
                           return a;
                         }));
    return true;
  });
  ScanOutput out;
  for (auto& [time, future] : pending) {
    // Waits for this frame's task. Walking the list in delivery order makes the output independent
    // of which thread finishes first.
    const Analysis a = future.result();
    out.sampleTimes.push_back(time);
    for (const TextFinding& f : a.texts) out.rawTexts.push_back({time, f.rect, f.text, f.query});
    // A frame without faces is still recorded with an empty list, so "looked and found none"
    // differs from "not sampled".
    if (wantFaces) out.faceSamples.push_back({time, a.faces});
  }
  std::stable_sort(out.sampleTimes.begin(), out.sampleTimes.end());
  // The sort is stable, so findings from one frame keep the order in which they were read.
  std::stable_sort(out.rawTexts.begin(), out.rawTexts.end(),
                   [](const RawText& a, const RawText& b) { return a.time < b.time; });
  std::stable_sort(out.faceSamples.begin(), out.faceSamples.end(),
                   [](const FaceSample& a, const FaceSample& b) { return a.time < b.time; });
  return out;
}

// Joins each text to the first cluster with the same normalised wording, the same query flag and a
// last position nearby; otherwise it starts a new one. There is no time limit, so a text that
// vanishes and later returns to the same place continues its old cluster.
std::vector<TextCluster> clusterTexts(std::vector<RawText> texts) {
  std::stable_sort(texts.begin(), texts.end(), [](const RawText& a, const RawText& b) { return a.time < b.time; });
  auto normal = [](const std::string& text) {
    // Case and spacing are ignored: "Foo   BAR" and "foo bar" share the key "foo bar".
    return QString::fromStdString(text).toLower().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).join(' ');
  };
  std::vector<TextCluster> clusters;
  std::vector<QString> keys;
  for (const RawText& t : texts) {
    const QString key = normal(t.text);
    if (key.isEmpty()) continue;
    TextCluster* joined = nullptr;
    for (size_t i = 0; i < clusters.size() && !joined; ++i)
      if (clusters[i].query == t.query && keys[i] == key &&
          centreDistance(clusters[i].samples.back().rect, t.rect) < kClusterReach)
        joined = &clusters[i];
    if (joined) {
      joined->samples.push_back({t.time, t.rect});
      // The cluster's box grows to cover every position the text has held, while the samples keep
      // the single boxes.
      joined->rect = unite(joined->rect, t.rect);
      joined->lastTime = t.time;
      // Measured from the first sample, so slow drift counts: two steps of 0.015 in one direction
      // end 0.03 away and set the flag, though neither step would alone. Once set, it stays.
      if (centreDistance(joined->samples.front().rect, t.rect) > kMovingReach) joined->moving = true;
    } else {
      clusters.push_back({t.text, t.rect, {{t.time, t.rect}}, t.time, t.time, false, t.query});
      // Runs parallel to the clusters, one key for each at the same index.
      keys.push_back(key);
    }
  }
  return clusters;
}

// Links faces by overlap with a track's latest box. maxGap is in the unit of the sample times; a
// track unseen for longer is not continued, and the face starts a new one.
std::vector<FaceTrack> trackFaces(std::vector<FaceSample> samples, double maxGap) {
  std::stable_sort(samples.begin(), samples.end(),
                   [](const FaceSample& a, const FaceSample& b) { return a.time < b.time; });
  // Shared area divided by combined area. Two 0.2 x 0.2 boxes shifted by 0.1 share 0.02 of 0.06,
  // about 0.33, which is enough to join. Boxes with no area between them give no ratio and so
  // never match.
  auto iou = [](const RegionRect& a, const RegionRect& b) -> std::optional<double> {
    const double ix = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double iy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    const double overlap = ix > 0 && iy > 0 ? ix * iy : 0;
    const double uni = a.w * a.h + b.w * b.h - overlap;
    if (!(uni > 0)) return std::nullopt;
    return overlap / uni;
  };
  std::vector<FaceTrack> tracks;
  for (const FaceSample& s : samples)
    for (const RegionRect& face : s.faces) {
      FaceTrack* joined = nullptr;
      // Goes from the newest track to the oldest, so the most recently started match wins. The
      // decrement inside the test lets an unsigned index stop cleanly at zero.
      for (size_t i = tracks.size(); i-- > 0 && !joined;) {
        if (s.time - tracks[i].lastTime > maxGap) continue;
        const auto ratio = iou(face, tracks[i].samples.back().rect);
        if (ratio && *ratio > kTrackOverlap) joined = &tracks[i];
      }
      if (joined) {
        joined->samples.push_back({s.time, face});
        joined->rect = unite(joined->rect, face);
        joined->lastTime = s.time;
      } else {
        tracks.push_back({face, {{s.time, face}}, s.time, s.time});
      }
    }
  return tracks;
}

// Counts code points, not bytes, and accepts any Unicode number, not just 0–9.
int numericCount(const std::string& text) {
  int n = 0;
  for (char32_t c : QString::fromStdString(text).toUcs4())
    if (QChar::isNumber(c)) ++n;
  return n;
}

// The first matching pattern decides, so the order matters: specific shapes come before general
// ones that would also accept them. Many API keys, for instance, would also pass the long token
// pattern further down.
std::optional<std::string> hint(const std::string& raw) {
  const QString text = QString::fromStdString(raw).trimmed();
  if (text.toUcs4().size() < 4) return std::nullopt;
  auto found = [&](const char* pattern, bool caseless = false) { return re(pattern, caseless).match(text).hasMatch(); };
  const int numbers = numericCount(text.toStdString());
  if (found(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")) return "email";
  if (found(R"((?:sk|pk|rk)-[A-Za-z0-9_-]{16,})")) return "api_key";
  if (found(R"(AKIA[0-9A-Z]{16}|ASIA[0-9A-Z]{16}|ghp_[A-Za-z0-9]{16,}|gho_[A-Za-z0-9]{16,})"
            R"(|github_pat_[A-Za-z0-9_]{16,}|xox[abpr]-[A-Za-z0-9-]{10,}|ya29\.[A-Za-z0-9_-]{10,})"
            R"(|AIza[A-Za-z0-9_-]{16,}|eyJ[A-Za-z0-9_-]{10,})"))
    return "api_key";
  if (found(R"(\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b)")) return "iban";
  if (found(R"(\b(?:\d[ -]?){13,19}\b)") && numbers > 12) return "card_number";
  // Both token patterns are anchored to the whole trimmed text, so a sentence with spaces does not
  // pass as a token.
  if (found(R"(^[A-Fa-f0-9]{32,}$)")) return "token";
  if (found(R"(^[A-Za-z0-9+/=_-]{28,}$)")) return "token";
  // Tried after the card number, because this pattern accepts a run of 16 digits as well. The
  // count rejects matches that are mostly separators: "1 - - - - 2" fits the pattern but has only
  // two digits.
  if (found(R"(\+?\d[\d\s()-]{8,}\d)") && numbers > 8) return "phone";
  // These words match anywhere in the text and in any case. As links are tested last, one
  // containing "token" is reported as a credential label.
  if (found("(password|пароль|secret|api[_ ]?key|token|bearer)", true)) return "credential_label";
  if (found(R"(https?://[^\s]+)")) return "url";
  return std::nullopt;
}

RegionRect padded(const RegionRect& r, double factor) {
  const double pad = r.h * factor;
  const double x = std::max(r.x - pad, 0.0), y = std::max(r.y - pad, 0.0);
  const double w = std::clamp(r.w + 2 * pad, 0.002, 1.0), h = std::clamp(r.h + 2 * pad, 0.002, 1.0);
  return {std::min(x, 1 - w), std::min(y, 1 - h), w, h};
}

// Number-like kinds show only their last four letters or digits, so "+1 555 0100" as a phone
// becomes "•••• 0100". Other text is masked word by word: "Hello me" becomes "H•••o ••".
std::string masked(const std::string& text, const std::string& kind) {
  static const QString dot = QString::fromUtf8("•");
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (kind == "card_number" || kind == "iban" || kind == "phone") {
    QString tail;
    // Collected from the end with separators skipped, so the tail may span several groups of
    // digits.
    for (qsizetype i = trimmed.size(); i-- > 0 && tail.size() < 4;)
      if (trimmed[i].isLetterOrNumber()) tail.prepend(trimmed[i]);
    return (dot.repeated(4) + " " + tail).toStdString();
  }
  QStringList words;
  for (const QString& word : trimmed.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    // Works on code points, so a character stored as a surrogate pair counts once and is not cut
    // in half.
    const std::u32string chars(reinterpret_cast<const char32_t*>(word.toUcs4().constData()), word.toUcs4().size());
    // Showing the first and last character would reveal a word this short completely, so it is all
    // dots.
    if (chars.size() <= 2) {
      words << dot.repeated(qsizetype(chars.size()));
      continue;
    }
    words << QString::fromUcs4(&chars.front(), 1) + dot.repeated(qsizetype(chars.size() - 2)) +
                 QString::fromUcs4(&chars.back(), 1);
  }
  return words.join(' ').toStdString();
}

}  // namespace tremvalo::SensitiveRegionScanner
