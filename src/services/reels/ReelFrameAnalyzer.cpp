/*
 * Decides how the picture of a source range is cropped, as windows in fractions of the source.
 * analyze chooses by template: fill needs no frames, screen asks only for a region, and the others
 * sample faces once for the whole range. Without a fixed template those samples are split into
 * scenes by face count, and each scene gets its own mode from its slice. Frames are reached only
 * through the Readers callbacks, and a missing callback or an empty result leads to a plainer
 * framing instead of an error.
 */
#include "services/reels/ReelFrameAnalyzer.h"

#include <algorithm>

namespace tremvalo::ReelFrameAnalyzer {

using ReelFramingMath::NormRect;

namespace {

constexpr double kDeadzone = 0.055;
constexpr double kSettleSeconds = 0.65;
constexpr double kPushIn = 1.06;
constexpr double kMinSceneSeconds = 3.5;

// Negative sides count as 0; otherwise two of them would multiply to a positive area.
double area(const NormRect& r) { return std::max(r.w, 0.0) * std::max(r.h, 0.0); }

// Two windows of the canvas's aspect around a region, padded by k and at
// least m wide.
NormRect zoomWindow(const NormRect& r, double c, double k, double m) {
  // c is the canvas aspect divided by the source aspect, that is a window's width over its height
  // in source fractions: 0.5625 / 1.778 = 0.316 for 16:9. The padded width and height are compared
  // through it, and the side that needs the larger window sets the size.
  const double pw = std::max(k * r.w, m), ph = k * r.h;
  double W, H;
  if (pw / c < ph) {
    H = std::min(ph, 1.0);
    W = H * c;
  } else {
    W = pw;
    H = pw / c;
  }
  if (W > 1) {
    W = 1;
    H = 1 / c;
  }
  if (H > 1) {
    H = 1;
    W = c;
  }
  W = std::min(W, 1.0);
  const double x = std::clamp(r.midX() - W / 2, 0.0, std::max(1 - W, 0.0));
  const double y = std::clamp(r.midY() - H / 2, 0.0, std::max(1 - H, 0.0));
  return {x, y, W, H};
}

// Falls back to the blurred fill when there is no reader or no region; a cancelled search ends the
// same way.
ReelSegmentFraming::Mode screenMode(const Readers& readers, const SourceInfo& source, Range range, double c,
                                    const std::vector<std::string>& keywords,
                                    const std::vector<std::string>& spokenWords, const CancellationToken& token) {
  if (readers.screenRegion)
    if (auto region = readers.screenRegion(source, range, keywords, spokenWords, token))
      return screenZoom(*region, c);
  return ReelSegmentFraming::Fill{};
}

}  // namespace

double SourceInfo::aspect() const {
  return height < 1 ? 16.0 / 9.0 : static_cast<double>(width) / static_cast<double>(height);
}

// Both bounds are inclusive, so a sample on the border of two scenes goes to both.
FrameSamples FrameSamples::slice(double lower, double upper) const {
  FrameSamples out;
  for (size_t i = 0; i < times.size() && i < faces.size(); ++i)
    if (times[i] >= lower && times[i] <= upper) {
      out.times.push_back(times[i]);
      out.faces.push_back(faces[i]);
    }
  return out;
}

std::vector<double> sampleTimes(Range range) {
  std::vector<double> times;
  const double span = range.upper - range.lower;
  if (!std::isfinite(span) || span < 0) return times;
  // Keeps long ranges to about 91 frames: 180 s is sampled every 2 s, 30 s every 0.4 s. The floor
  // also keeps the step above zero, so an empty span gives one sample and the loop ends.
  const double step = std::max(span / 90, 0.4);
  for (double t = range.lower; t <= range.upper; t += step) times.push_back(t);
  return times;
}

// The face fills 34 % of the window's height and sits 42 % down: a face 0.17 high gives a window
// 0.5 high and, at c = 0.316, 0.158 wide. Of equally large faces the first wins.
std::optional<NormRect> faceWindow(const std::vector<NormRect>& faces, double c) {
  if (faces.empty()) return std::nullopt;
  const NormRect* best = &faces.front();
  for (const NormRect& f : faces)
    if (area(f) > area(*best)) best = &f;
  const NormRect& f = *best;
  double H = std::min(f.h / 0.34, 1.0), W = c * H;
  if (W > 1) {
    W = 1;
    H = 1 / c;
  }
  const double x = std::clamp(f.midX() - W / 2, 0.0, std::max(1 - W, 0.0));
  const double y = std::clamp(f.midY() - 0.42 * H, 0.0, std::max(1 - H, 0.0));
  return NormRect{x, y, W, H};
}

ReelSegmentFraming::Single singleMode(const FrameSamples& samples, const SourceInfo& source, Range range,
                                      double canvasAspect) {
  const double c = canvasAspect / source.aspect();
  std::vector<ReelFramingMath::FaceSample> windows;
  // Samples without a face are passed on as none, so the tracker sees the gaps too.
  for (size_t i = 0; i < samples.times.size() && i < samples.faces.size(); ++i)
    windows.push_back({samples.times[i], faceWindow(samples.faces[i], c)});
  auto keys = ReelFramingMath::trackKeys(windows, kDeadzone, kSettleSeconds);
  // With no face found at all, one covering window stands in from the start. ReelBuilder relies on
  // there being a key: without one it leaves the clip unframed.
  if (keys.empty()) keys.push_back({range.lower, ReelFramingMath::coverWindow(source.aspect(), canvasAspect)});
  return {ReelFramingMath::applyPunchIn(std::move(keys), {range.lower, range.upper}, kPushIn)};
}

// For a region 0.2 × 0.3 at c = 0.316 the wide window is held to the full height, 0.316 × 1, and
// the tight one is 0.3 × 0.949.
ReelSegmentFraming::ScreenZoom screenZoom(const NormRect& region, double c) {
  return {zoomWindow(region, c, 2.1, 0.62), zoomWindow(region, c, 1.24, 0.3)};
}

Expected<ReelSegmentFraming, CancellationError> analyze(const SourceInfo& source, Range range,
                                                        ReelFrameTemplate frameTemplate, double canvasAspect,
                                                        const std::vector<std::string>& keywords,
                                                        const std::vector<std::string>& spokenWords,
                                                        const CancellationToken& token, const Readers& readers) {
  const double c = canvasAspect / source.aspect();
  ReelSegmentFraming framing;
  if (frameTemplate == ReelFrameTemplate::fill) {
    framing.scenes.push_back({range.lower, range.upper, ReelSegmentFraming::Fill{}});
    return framing;
  }
  // Handled before the sampling below, which decodes frames this template has no use for.
  if (frameTemplate == ReelFrameTemplate::screen) {
    framing.scenes.push_back(
        {range.lower, range.upper, screenMode(readers, source, range, c, keywords, spokenWords, token)});
    return framing;
  }
  FrameSamples samples;
  if (readers.sampleFaces) {
    auto sampled = readers.sampleFaces(source, range, token);
    if (!sampled) return unexpected(sampled.error());
    samples = std::move(*sampled);
  }
  if (token.isCancelled()) return unexpected(CancellationError{});
  if (frameTemplate == ReelFrameTemplate::speaker) {
    framing.scenes.push_back({range.lower, range.upper, singleMode(samples, source, range, canvasAspect)});
    return framing;
  }
  // Without two usable speakers the duet becomes a single crop over the same samples.
  if (frameTemplate == ReelFrameTemplate::duet) {
    if (auto duet = ReelFramingMath::duetFaces(samples.faces))
      framing.scenes.push_back({range.lower, range.upper, ReelSegmentFraming::Duet{duet->left, duet->right}});
    else
      framing.scenes.push_back({range.lower, range.upper, singleMode(samples, source, range, canvasAspect)});
    return framing;
  }

  std::vector<ReelFramingMath::FaceCount> counts;
  for (size_t i = 0; i < samples.times.size() && i < samples.faces.size(); ++i)
    counts.push_back({samples.times[i], static_cast<int>(std::min<size_t>(samples.faces[i].size(), 1000))});
  auto runs = ReelFramingMath::sceneRuns(counts, kMinSceneSeconds);
  // Without samples the whole range is treated as one scene with one speaker.
  if (runs.empty()) runs.push_back({range.lower, range.upper, 1});
  // Runs reach only as far as the samples: in a range of 10–20.3 s the last one lies near 20 s.
  // Stretching the outer runs keeps the scenes covering the full range.
  runs.front().start = range.lower;
  runs.back().end = range.upper;
  for (const ReelFramingMath::SceneRun& run : runs) {
    const Range scene{std::min(run.start, run.end), std::max(run.start, run.end)};
    const FrameSamples slice = samples.slice(scene.lower, scene.upper);
    ReelSegmentFraming::Mode mode = ReelSegmentFraming::Fill{};
    // Two faces that do not make a duet are framed as one speaker. No face, or three and more,
    // goes to the on-screen search.
    if (run.faces == 2) {
      if (auto duet = ReelFramingMath::duetFaces(slice.faces))
        mode = ReelSegmentFraming::Duet{duet->left, duet->right};
      else
        mode = singleMode(slice, source, scene, canvasAspect);
    } else if (run.faces == 1) {
      mode = singleMode(slice, source, scene, canvasAspect);
    } else {
      mode = screenMode(readers, source, scene, c, keywords, spokenWords, token);
    }
    framing.scenes.push_back({scene.lower, scene.upper, std::move(mode)});
  }
  return framing;
}

}  // namespace tremvalo::ReelFrameAnalyzer
