#pragma once
// How one source segment of a reel is framed in the vertical picture: a
// crop that follows the speaker's face, a split of two speakers, a zoom
// onto the on-screen material being talked about, or the whole picture
// over a blurred copy of itself.
//
// Data flow
//   video file → FrameReader (one tolerant seek, then forward decoding,
//   the frame nearest each wanted time kept, display transform applied,
//   scaled to fit 480×480) → Haar frontal faces → scene runs and camera
//   keys (ReelFramingMath).
//   For on-screen material: three frames fitted to 1280×1280 → Tesseract
//   text lines + spectral-residual saliency → the region spoken about.
//
// Threading contract
//   analyze() is synchronous and blocks while it decodes and detects: call
//   it off the main thread (the controller runs it on the thread pool). It
//   shares no state between calls. The token is checked before each
//   sampled frame; cancellation during face sampling fails the call,
//   during the screen step it only ends that step with no region.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"
#include "engine/reels/ReelRecords.h"
#include "services/reels/ReelFramingMath.h"

namespace tremvalo {

struct ReelSegmentFraming {
  struct Single {
    std::vector<ReelFramingMath::TrackKey> keys;  // never empty, times ascending
    bool operator==(const Single&) const = default;
  };
  struct Duet {
    ReelFramingMath::NormRect left;  // face boxes, not crop windows
    ReelFramingMath::NormRect right;
    bool operator==(const Duet&) const = default;
  };
  struct ScreenZoom {
    ReelFramingMath::NormRect from;  // the wide window
    ReelFramingMath::NormRect to;    // the tight one
    bool operator==(const ScreenZoom&) const = default;
  };
  struct Fill {
    bool operator==(const Fill&) const = default;
  };
  using Mode = std::variant<Single, Duet, ScreenZoom, Fill>;

  struct Scene {
    double lower = 0;  // closed range of source seconds
    double upper = 0;
    Mode mode;
    bool operator==(const Scene&) const = default;
  };
  std::vector<Scene> scenes;
  bool operator==(const ReelSegmentFraming&) const = default;
};

namespace ReelFrameAnalyzer {

struct SourceInfo {
  std::string path;
  int64_t width = 0;
  int64_t height = 0;
  // width ÷ height; 16/9 when the height is below 1.
  double aspect() const;
};

struct Range {
  double lower = 0;
  double upper = 0;
};

struct FrameSamples {
  std::vector<double> times;  // ascending
  std::vector<std::vector<ReelFramingMath::NormRect>> faces;  // per time, top-left boxes
  FrameSamples slice(double lower, double upper) const;
};

// The wanted sampling times of a range: every max(span / 90, 0.4) s from
// its lower bound while at most its upper bound.
std::vector<double> sampleTimes(Range range);

// The two frame-reading steps; tests hand in their own.
struct Readers {
  // Faces at sampleTimes(range); a cancellation error when the token was
  // cancelled before a frame.
  std::function<Expected<FrameSamples, CancellationError>(const SourceInfo&, Range, const CancellationToken&)>
      sampleFaces;
  // The region of the material spoken about, none without one.
  std::function<std::optional<ReelFramingMath::NormRect>(const SourceInfo&, Range,
                                                         const std::vector<std::string>& keywords,
                                                         const std::vector<std::string>& spokenWords,
                                                         const CancellationToken&)>
      screenRegion;
};
// The real ones: FFmpeg frames, OpenCV faces and saliency, Tesseract text.
Readers defaultReaders();

// The crop window of one frame's largest face, none without faces.
std::optional<ReelFramingMath::NormRect> faceWindow(const std::vector<ReelFramingMath::NormRect>& faces,
                                                    double c);
// Camera keys over the samples of a scene, with the 6 % push-in.
ReelSegmentFraming::Single singleMode(const FrameSamples& samples, const SourceInfo& source, Range range,
                                      double canvasAspect);
// The wide and tight windows around a region.
ReelSegmentFraming::ScreenZoom screenZoom(const ReelFramingMath::NormRect& region, double c);

Expected<ReelSegmentFraming, CancellationError> analyze(const SourceInfo& source, Range range,
                                                        ReelFrameTemplate frameTemplate, double canvasAspect,
                                                        const std::vector<std::string>& keywords,
                                                        const std::vector<std::string>& spokenWords,
                                                        const CancellationToken& token,
                                                        const Readers& readers = defaultReaders());

}  // namespace ReelFrameAnalyzer

}  // namespace tremvalo
