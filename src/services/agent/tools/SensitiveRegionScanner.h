#pragma once
// What may need hiding in a clip's pictures: lines of text, with a guess
// at the sensitive ones, and faces, each followed over the sampled frames.
//
// Data flow
//   picture ─→ recognizeText (Tesseract lines, query-term boxes)
//           └→ detectFaces   (frontal faces at least 4 % of the height)
//   video + times ─→ scanVideo (grey frames ≤ 1920 px ± 0.15 s, analysed
//                    across cores, results in time order) ─→ ScanOutput
//   RawText list ─→ clusterTexts;  face samples ─→ trackFaces
//
// Boxes are RegionRect fractions of the upright picture, origin top left;
// times are seconds of the source file.
//
// Threading: recognizeText, detectFaces and scanVideo block (call them on
// a worker, except for one still picture); the rest are pure.
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "core/models/BlurRegion.h"

namespace tremvalo::SensitiveRegionScanner {

struct RawText {
  double time = 0;
  RegionRect rect;
  std::string text;  // the line, or the query term as the caller gave it
  bool query = false;
  bool operator==(const RawText&) const = default;
};

struct Sighting {
  double time = 0;
  RegionRect rect;
  bool operator==(const Sighting&) const = default;
};

struct TextCluster {
  std::string text;  // as first recognised
  RegionRect rect;   // union of the sightings
  std::vector<Sighting> samples;
  double firstTime = 0;
  double lastTime = 0;
  bool moving = false;
  bool query = false;
  // Samples are not compared.
  bool operator==(const TextCluster& o) const {
    return text == o.text && rect == o.rect && firstTime == o.firstTime && lastTime == o.lastTime &&
           moving == o.moving && query == o.query;
  }
};

struct FaceTrack {
  RegionRect rect;
  std::vector<Sighting> samples;
  double firstTime = 0;
  double lastTime = 0;
};

struct FaceSample {
  double time = 0;
  std::vector<RegionRect> faces;
  bool operator==(const FaceSample&) const = default;
};

struct ScanOutput {
  std::vector<double> sampleTimes;  // frames read, ascending
  std::vector<RawText> rawTexts;    // by time (stable)
  std::vector<FaceSample> faceSamples;
};

struct TextFinding {
  RegionRect rect;
  std::string text;
  bool query = false;
};

// The lines at or above minConfidence, each followed by its query-term
// matches (case- and diacritic-insensitive, term by term, left to right).
std::vector<TextFinding> recognizeText(const QImage& picture, double minConfidence,
                                       const std::vector<std::string>& query);
// Faces at least 4 % of the picture's height.
std::vector<RegionRect> detectFaces(const QImage& picture);
// The frames at `times` (negative times read at 0) analysed; frames that do
// not decode are left out. `stop` set ends the scan early.
ScanOutput scanVideo(const std::string& path, const std::vector<double>& times, bool wantText, bool wantFaces,
                     double minConfidence, const std::vector<std::string>& query,
                     const std::atomic<bool>* stop = nullptr);

std::vector<TextCluster> clusterTexts(std::vector<RawText> texts);
std::vector<FaceTrack> trackFaces(std::vector<FaceSample> samples, double maxGap);

// "email", "api_key", "iban", "card_number", "token", "phone",
// "credential_label" or "url"; none for other text.
std::optional<std::string> hint(const std::string& text);
// The blur box: grown by h × factor on every side, kept in the picture.
RegionRect padded(const RegionRect& r, double factor);
// The text as it may be reported for its kind: number kinds keep their last
// four characters ("•••• 3456"), other kinds each word's first and last
// character ("p•••••d").
std::string masked(const std::string& text, const std::string& kind);

// Helpers shared by the scanner and its tests.
int numericCount(const std::string& text);
RegionRect unite(const RegionRect& a, const RegionRect& b);

}  // namespace tremvalo::SensitiveRegionScanner
