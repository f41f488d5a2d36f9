#include "engine/beats/BeatDetector.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numeric>
#include <system_error>

#include "core/platform/async/Async.h"
#include "core/platform/async/SerialExecutor.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "engine/audio/AnalysisCacheFiles.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/audio/Fft.h"

namespace tremvalo::BeatDetector {
namespace fs = std::filesystem;
namespace {

constexpr float kBeatLogit = 4.0f;
constexpr float kQuietLogit = -8.0f;
constexpr int64_t kMaxCacheBytes = int64_t(16) << 20;
constexpr double kFrameSeconds = static_cast<double>(kHop) / kSampleRate;

// ---- The signal-processing runner ----

constexpr int kFftSize = 1024;
constexpr int kFrameLength = 2 * kHop;  // a frame is two hops under a Hann window centred on its time
constexpr float kMinOnset = 1.0f;       // the strongest rise a window needs before it has beats
constexpr double kFramesPerMinute = 60.0 * kSampleRate / kHop;  // 3,000
constexpr int kMinLag = 15;          // 200 beats per minute
constexpr int kMaxLag = 50;          // 60 beats per minute
constexpr double kPriorCentreBpm = 120;
constexpr double kPriorOctaves = 0.9;
constexpr double kMinPeriodicity = 0.2;  // autocorrelation at the beat lag over lag 0
constexpr double kTightness = 100;

const std::vector<float>& hannWindow() {
  static const std::vector<float> hann = [] {
    std::vector<float> w(kFrameLength);
    for (int i = 0; i < kFrameLength; ++i) w[i] = 0.5f - 0.5f * std::cos(2.0f * static_cast<float>(M_PI) * i / kFrameLength);
    return w;
  }();
  return hann;
}

// The log-compressed spectrum of the two hops from sample `from` under the
// Hann window (samples outside x count as silence).
void logSpectrum(const std::vector<float>& x, int64_t from, std::vector<std::complex<float>>& buffer,
                 std::vector<float>& out) {
  const int64_t n = static_cast<int64_t>(x.size());
  const std::vector<float>& hann = hannWindow();
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  for (int64_t i = 0; i < kFrameLength; ++i) {
    const int64_t s = from + i;
    if (s >= 0 && s < n) buffer[static_cast<size_t>(i)] = x[static_cast<size_t>(s)] * hann[static_cast<size_t>(i)];
  }
  fft(buffer);
  for (size_t b = 0; b < out.size(); ++b) out[b] = std::log1p(100.0f * std::abs(buffer[b]));
}

float rise(const std::vector<float>& current, const std::vector<float>& previous) {
  float r = 0;
  for (size_t b = 0; b < current.size(); ++b) r += std::max(0.0f, current[b] - previous[b]);
  return r;
}

// Spectral flux per frame: the rise of the log-compressed spectrum of the
// two hops centred on the frame (Hann window: a click counts fully in the
// frame it is nearest, and a steady tone gives a steady spectrum) against
// the frame before.
std::vector<float> spectralFlux(const std::vector<float>& x, int64_t frames) {
  std::vector<float> flux(static_cast<size_t>(frames), 0.0f);
  std::vector<float> previous(kFftSize / 2 + 1, 0.0f), current(previous.size());
  std::vector<std::complex<float>> buffer(kFftSize);
  for (int64_t j = -1; j < frames; ++j) {
    logSpectrum(x, j * kHop - kHop, buffer, current);
    if (j >= 0) flux[static_cast<size_t>(j)] = rise(current, previous);
    std::swap(previous, current);
  }
  return flux;
}

// The flux above its local mean (±8 frames), rectified.
std::vector<float> onsetStrength(const std::vector<float>& flux) {
  const int64_t n = static_cast<int64_t>(flux.size());
  std::vector<double> prefix(flux.size() + 1, 0.0);
  for (int64_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + flux[i];
  std::vector<float> out(flux.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t a = std::max<int64_t>(0, i - 8), b = std::min<int64_t>(n, i + 9);
    const double mean = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
    out[i] = static_cast<float>(std::max(0.0, flux[i] - mean));
  }
  return out;
}

std::vector<double> autocorrelation(const std::vector<float>& o, int maxLag) {
  std::vector<double> ac(static_cast<size_t>(maxLag) + 1, 0.0);
  for (int lag = 0; lag <= maxLag; ++lag)
    for (size_t i = 0; i + lag < o.size(); ++i) ac[lag] += static_cast<double>(o[i]) * o[i + lag];
  return ac;
}

// A slightly smoothed envelope lets a period between two whole lags count
// at both.
std::vector<float> smoothed(const std::vector<float>& onset) {
  std::vector<float> smooth(onset.size(), 0.0f);
  for (size_t i = 0; i < onset.size(); ++i) {
    float s = 0.5f * onset[i];
    if (i > 0) s += 0.25f * onset[i - 1];
    if (i + 1 < onset.size()) s += 0.25f * onset[i + 1];
    smooth[i] = s;
  }
  return smooth;
}

// How well each lag kMinLag … kMaxLag fits as the beat period (index lag −
// kMinLag): its autocorrelation and its double's over lag 0, weighted
// towards 120 beats per minute.
std::vector<double> lagScores(const std::vector<double>& ac) {
  std::vector<double> out(kMaxLag - kMinLag + 1, 0.0);
  if (ac[0] <= 0) return out;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    const double octaves = std::log2(kFramesPerMinute / lag / kPriorCentreBpm) / kPriorOctaves;
    out[lag - kMinLag] = std::exp(-0.5 * octaves * octaves) * (ac[lag] + 0.5 * ac[2 * lag]) / ac[0];
  }
  return out;
}

// The lag refined between its neighbours by a parabola through them.
double refinedLag(const std::vector<double>& ac, int lag) {
  const double l = ac[lag - 1], c = ac[lag], r = ac[lag + 1];
  const double curve = l - 2 * c + r;
  return lag + (curve < 0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0);
}

// Whether the window has a steady pulse at all: its best lag's
// autocorrelation reaches a fifth of lag 0's.
bool hasPulse(const std::vector<float>& smooth) {
  const std::vector<double> ac = autocorrelation(smooth, 2 * kMaxLag + 1);
  const std::vector<double> scores = lagScores(ac);
  const auto best = std::max_element(scores.begin(), scores.end());
  if (*best <= 0) return false;
  return ac[static_cast<size_t>(best - scores.begin() + kMinLag)] / ac[0] >= kMinPeriodicity;
}

constexpr int64_t kTempoBlock = 50;         // the tempo is followed second by second
constexpr int64_t kTempoReach = 200;        // … from the 8 s around each second
constexpr double kTempoSteadiness = 10;     // cost of a change by an octave between neighbouring seconds

// The beat period of every frame, or none without a steady pulse. Each
// second's lags are scored from the autocorrelation of the 8 s around it,
// and one path through the seconds is chosen (Viterbi) that trades their
// scores against changes of tempo: a tempo that steps or drifts is
// followed, a second that hears the half or double tempo is not.
std::optional<std::vector<double>> beatPeriods(const std::vector<float>& onset) {
  const std::vector<float> smooth = smoothed(onset);
  if (!hasPulse(smooth)) return std::nullopt;
  const int64_t n = static_cast<int64_t>(smooth.size());
  const int64_t blocks = (n + kTempoBlock - 1) / kTempoBlock;
  const int lags = kMaxLag - kMinLag + 1;
  std::vector<std::vector<double>> acs(static_cast<size_t>(blocks));
  std::vector<std::vector<double>> cost(static_cast<size_t>(blocks), std::vector<double>(lags));
  std::vector<std::vector<int>> from(static_cast<size_t>(blocks), std::vector<int>(lags, 0));
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t centre = b * kTempoBlock + kTempoBlock / 2;
    const int64_t lo = std::max<int64_t>(0, centre - kTempoReach), hi = std::min<int64_t>(n, centre + kTempoReach);
    acs[b] = autocorrelation(std::vector<float>(smooth.begin() + lo, smooth.begin() + hi), 2 * kMaxLag + 1);
    const std::vector<double> scores = lagScores(acs[b]);
    const double top = *std::max_element(scores.begin(), scores.end());
    for (int i = 0; i < lags; ++i) {
      // A second without onsets (silence, the padding past the end) holds no opinion.
      const double fit = top > 0 ? -std::log(std::max(scores[i] / top, 1e-3)) : 0.0;
      if (b == 0) {
        cost[b][i] = fit;
        continue;
      }
      double best = std::numeric_limits<double>::infinity();
      for (int j = 0; j < lags; ++j) {
        const double octaves = std::log2(static_cast<double>(i + kMinLag) / (j + kMinLag));
        const double c = cost[b - 1][j] + kTempoSteadiness * octaves * octaves;
        if (c < best) {
          best = c;
          from[b][i] = j;
        }
      }
      cost[b][i] = best + fit;
    }
  }
  std::vector<double> blockPeriod(static_cast<size_t>(blocks));
  int lag = static_cast<int>(std::min_element(cost.back().begin(), cost.back().end()) - cost.back().begin());
  for (int64_t b = blocks - 1; b >= 0; --b) {
    blockPeriod[b] = acs[b][0] > 0 ? refinedLag(acs[b], lag + kMinLag) : lag + kMinLag;
    if (b > 0) lag = from[b][lag];
  }
  std::vector<double> periods(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) periods[i] = blockPeriod[i / kTempoBlock];
  return periods;
}

// The onset of every frame in spreads of the whole window's onset.
std::vector<double> onsetInSpreads(const std::vector<float>& onset) {
  const int64_t n = static_cast<int64_t>(onset.size());
  double mean = 0, square = 0;
  for (float v : onset) {
    mean += v;
    square += static_cast<double>(v) * v;
  }
  mean /= static_cast<double>(n);
  const double spread = std::sqrt(std::max(square / static_cast<double>(n) - mean * mean, 1e-12));
  std::vector<double> local(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) local[i] = onset[i] / spread;
  return local;
}

// Beat scores by dynamic programming over frames [from, to): each beat's
// score is its onset plus the best earlier beat's score, less a penalty
// for an interval away from the period there; `back` names that earlier
// beat (−1 for none). Indexes are relative to `from`.
struct BeatPass {
  std::vector<double> score;
  std::vector<int64_t> back;
};

BeatPass beatPass(const std::vector<double>& local, const std::vector<double>& periods, int64_t from, int64_t to) {
  const size_t n = static_cast<size_t>(to - from);
  BeatPass pass{std::vector<double>(n), std::vector<int64_t>(n, -1)};
  for (int64_t t = 0; t < to - from; ++t) {
    const double period = periods[from + t];
    const int64_t lo = static_cast<int64_t>(std::round(period / 2)), hi = static_cast<int64_t>(std::round(period * 2));
    double best = -std::numeric_limits<double>::infinity();
    for (int64_t tau = t - hi; tau <= t - lo; ++tau) {
      if (tau < 0) continue;
      const double g = std::log(static_cast<double>(t - tau) / period);
      const double candidate = pass.score[tau] - kTightness * g * g;
      if (candidate > best) {
        best = candidate;
        pass.back[t] = tau;
      }
    }
    pass.score[t] = local[from + t] + (std::isfinite(best) ? std::max(best, 0.0) : 0.0);
    if (!std::isfinite(best) || best <= 0) pass.back[t] = -1;
  }
  return pass;
}

// The pass's last beat: the best score within one period of its end.
int64_t lastBeat(const BeatPass& pass, double period) {
  const int64_t n = static_cast<int64_t>(pass.score.size());
  int64_t last = n - 1;
  for (int64_t t = std::max<int64_t>(0, n - static_cast<int64_t>(std::ceil(period))); t < n; ++t)
    if (pass.score[t] > pass.score[last]) last = t;
  return last;
}

// Beat frames by dynamic programming against the periods.
std::vector<int64_t> trackBeats(const std::vector<float>& onset, const std::vector<double>& periods) {
  const int64_t n = static_cast<int64_t>(onset.size());
  const BeatPass pass = beatPass(onsetInSpreads(onset), periods, 0, n);
  std::vector<int64_t> beats;
  for (int64_t t = lastBeat(pass, periods.back()); t >= 0; t = pass.back[t]) beats.push_back(t);
  std::reverse(beats.begin(), beats.end());
  // The scores carry on through what follows the music (its fade, the
  // silence to the file's end) and would end the run on a beat there: no
  // beat lies past the last onset heard.
  if (!beats.empty()) {
    const float loudest = *std::max_element(onset.begin(), onset.end());
    int64_t lastOnset = n - 1;
    while (lastOnset > 0 && onset[static_cast<size_t>(lastOnset)] < 0.1f * loudest) --lastOnset;
    while (!beats.empty() && beats.back() > lastOnset + 1) beats.pop_back();
  }
  return beats;
}

constexpr double kBlockStep = 0.04;     // a tempo moving faster than this a second is changing
constexpr double kTempoChange = 0.10;   // … and a change of this much in all is a new section
constexpr int64_t kMaxStepBlocks = 4;   // longer changes are a tempo that drifts, and followed as it is
constexpr int64_t kBorderReach = 250;   // frames either side of the seconds of the change searched

// A tempo that changes between two steady sections is heard late by the
// seconds around the change (their 8 s straddle it, and the faster side's
// beats weigh more there): the tracker would go on at the old period for a
// few beats, off the clicks. Each such change is made a step, placed at the
// frame where beats tracked at the old period before it and the new one
// after it fit the onsets best.
void sharpenChanges(const std::vector<float>& onset, std::vector<double>& periods) {
  const int64_t n = static_cast<int64_t>(periods.size());
  const int64_t blocks = (n + kTempoBlock - 1) / kTempoBlock;
  const std::vector<double> path = periods;  // as followed, before any change is placed
  const auto blockPeriod = [&](int64_t b) { return path[static_cast<size_t>(b * kTempoBlock)]; };
  const auto moving = [&](int64_t b) {
    return std::abs(std::log(blockPeriod(b) / blockPeriod(b - 1))) > std::log1p(kBlockStep);
  };
  const std::vector<double> local = onsetInSpreads(onset);
  // Only a change with music on both sides is a step: the seconds where the
  // music stops (the end of the file) hold no tempo of their own.
  const float loudest = *std::max_element(onset.begin(), onset.end());
  const auto heard = [&](int64_t fromBlock, int64_t toBlock) {
    for (int64_t b = std::max<int64_t>(0, fromBlock); b < std::min(blocks, toBlock); ++b) {
      const auto begin = onset.begin() + b * kTempoBlock, end = onset.begin() + std::min(n, (b + 1) * kTempoBlock);
      if (*std::max_element(begin, end) < 0.1f * loudest) return false;
    }
    return true;
  };
  int64_t searchedTo = 0;  // frames before this were placed by an earlier change
  for (int64_t b = 1; b < blocks; ++b) {
    if (!moving(b)) continue;
    int64_t e = b;  // the first block after the change
    while (e + 1 < blocks && moving(e + 1)) ++e;
    const double before = blockPeriod(b - 1), after = blockPeriod(e);
    const int64_t first = b, past = e;
    b = e;
    if (past - first >= kMaxStepBlocks || std::abs(std::log(after / before)) < std::log1p(kTempoChange) ||
        !heard(first - 3, past + 3))
      continue;
    const int64_t lo = std::max(searchedTo, first * kTempoBlock - kBorderReach);
    const int64_t hi = std::min(n, past * kTempoBlock + kBorderReach);
    if (hi - lo < 4 * kTempoBlock) continue;
    // Each trial: the old period up to the frame, the new one from it.
    std::vector<double> shifted(periods);
    int64_t border = -1;
    double best = -std::numeric_limits<double>::infinity();
    for (int64_t c = lo + kTempoBlock; c < hi - kTempoBlock; c += 2) {
      for (int64_t t = lo; t < hi; ++t) shifted[t] = t < c ? before : after;
      const BeatPass pass = beatPass(local, shifted, lo, hi);
      const double score = pass.score[lastBeat(pass, after)];
      if (score > best) {
        best = score;
        border = c;
      }
    }
    if (border < 0) continue;
    for (int64_t t = lo; t < hi; ++t) periods[t] = t < border ? before : after;
    searchedTo = border;
  }
}

// ---- Downbeats from accents ----

constexpr double kLowBandHz = 150;          // a bar's first beat is usually the deepest
constexpr int kLowFft = 2048;               // 93 ms: fine enough below 150 Hz
constexpr double kLowLeadSeconds = 0.03;    // the window starts before the beat, whose time is on a 20 ms grid
constexpr double kMinContrast = 0.5;        // phase mean over the rest, in accent spreads
constexpr double kMinAccentGain = 0.2;      // … and over the rest by a fifth of the mean accent
constexpr double kThreeFourMargin = 1.25;   // how much better 3/4 must fit to be chosen
constexpr double kRephaseCost = 4;          // a bar restarting off the count: about two bars of clear accents

// The accent of the beat at sample `at`: its onset strength (the strongest
// spectral rise within two frames of it) and its energy below 150 Hz, each
// relative to its mean over all beats.
std::vector<double> beatAccents(const std::vector<float>& x, const std::vector<double>& beats) {
  std::vector<double> onset(beats.size()), low(beats.size());
  std::vector<std::complex<float>> buffer(kFftSize), wide(kLowFft);
  std::vector<float> previous(kFftSize / 2 + 1), current(previous.size());
  const int64_t n = static_cast<int64_t>(x.size());
  const size_t lowBins = static_cast<size_t>(kLowBandHz * kLowFft / kSampleRate);
  for (size_t k = 0; k < beats.size(); ++k) {
    const int64_t centre = static_cast<int64_t>(std::llround(beats[k] * kSampleRate));
    float strongest = 0;
    for (int64_t f = -2; f <= 2; ++f) {
      const int64_t c = centre + f * kHop;
      logSpectrum(x, c - 2 * kHop, buffer, previous);
      logSpectrum(x, c - kHop, buffer, current);
      strongest = std::max(strongest, rise(current, previous));
    }
    onset[k] = strongest;
    const int64_t from = centre - static_cast<int64_t>(kLowLeadSeconds * kSampleRate);
    for (int64_t i = 0; i < kLowFft; ++i) {
      const int64_t s = from + i;
      const float w = 0.5f - 0.5f * std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / kLowFft);
      wide[static_cast<size_t>(i)] = s >= 0 && s < n ? x[static_cast<size_t>(s)] * w : 0.0f;
    }
    fft(wide);
    double e = 0;
    for (size_t b = 1; b <= lowBins; ++b) e += std::norm(wide[b]);
    low[k] = e;
  }
  const auto relative = [](std::vector<double>& v) {
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    for (double& a : v) a = mean > 0 ? a / mean : 0;
  };
  relative(onset);
  relative(low);
  std::vector<double> accents(beats.size());
  for (size_t k = 0; k < beats.size(); ++k) accents[k] = onset[k] + low[k];
  return accents;
}

// How far the best phase of a bar of `m` beats stands out: its mean accent
// over the other phases' mean, in spreads of all accents (0 when it is not
// a fifth of the mean accent stronger); with the phase.
std::pair<double, int> phaseContrast(const std::vector<double>& accents, int m) {
  const double n = static_cast<double>(accents.size());
  const double mean = std::accumulate(accents.begin(), accents.end(), 0.0) / n;
  double square = 0;
  for (double a : accents) square += (a - mean) * (a - mean);
  const double spread = std::sqrt(square / n);
  double best = -std::numeric_limits<double>::infinity(), bestRest = 0;
  int phase = 0;
  for (int p = 0; p < m; ++p) {
    double in = 0, out = 0;
    int count = 0;
    for (size_t k = 0; k < accents.size(); ++k) {
      if (static_cast<int>(k % static_cast<size_t>(m)) == p) {
        in += accents[k];
        ++count;
      } else {
        out += accents[k];
      }
    }
    const double phaseMean = in / count, restMean = out / (n - count);
    if (phaseMean > best) {
      best = phaseMean;
      bestRest = restMean;
      phase = p;
    }
  }
  // Equal beats carry no bar, however small their scatter.
  if (!(spread > 1e-9) || !(best - bestRest >= kMinAccentGain * mean)) return {0, phase};
  return {(best - bestRest) / spread, phase};
}

// ---- Shared detector ----

std::mutex& factoryLock() {
  static std::mutex m;
  return m;
}
std::function<std::unique_ptr<Runner>()>& factory() {
  static std::function<std::unique_ptr<Runner>()> f = makeRunner;
  return f;
}

struct ModelBox {
  SerialExecutor executor{QStringLiteral("BeatDetector model")};
  std::unique_ptr<Runner> runner;  // executor only
};
ModelBox& modelBox() {
  static ModelBox* box = new ModelBox();  // lives as long as the process
  return *box;
}

struct Outcome {
  std::optional<BeatAnalysis> analysis;
  DetectError error;
};

DetectError readError(const AudioTrackReader::ReadError& e) {
  if (e.code == AudioTrackReader::ReadError::Code::noAudioTrack) return {DetectError::Kind::noAudioTrack, e.text};
  return {DetectError::Kind::readFailed, AnalysisCacheFiles::readFailureText(e)};
}

void releasePermit() {
  QTimer::singleShot(0, qApp, [] { pipelineGate().signal(); });
}

// The beat logits of `frames` frames of x (frame j centred on sample j × 441).
std::vector<float> trackedBeatLogits(const std::vector<float>& x, int64_t frames) {
  const std::vector<float> onset = onsetStrength(spectralFlux(x, frames));
  std::vector<float> out(static_cast<size_t>(frames), kQuietLogit);
  const float loudest = *std::max_element(onset.begin(), onset.end());
  if (loudest < kMinOnset) return out;
  auto periods = beatPeriods(onset);
  if (!periods) return out;
  sharpenChanges(onset, *periods);
  for (int64_t beat : trackBeats(onset, *periods)) {
    const int64_t reach = static_cast<int64_t>(std::ceil((*periods)[static_cast<size_t>(beat)]));
    // Beats are kept only where the music is: some onset within a period.
    float near = 0;
    for (int64_t i = std::max<int64_t>(0, beat - reach); i <= std::min<int64_t>(frames - 1, beat + reach); ++i)
      near = std::max(near, onset[static_cast<size_t>(i)]);
    if (near >= 0.1f * loudest) out[static_cast<size_t>(beat)] = kBeatLogit;
  }
  return out;
}

}  // namespace

Expected<Logits, DetectError> Runner::logitsOf(const std::vector<float>& samples) {
  return predictLogits(samples, *this);
}

Expected<Logits, DetectError> DspRunner::predict(const std::vector<float>& window) {
  return Logits{trackedBeatLogits(window, kWindowFrames), std::vector<float>(kWindowFrames, kQuietLogit)};
}

// The windows of predictLogits, each tracked with 10 s of the file on
// either side: a tempo that changes near a window's edge is heard there
// from both sides, where the window alone would carry the old tempo on to
// its end.
Expected<Logits, DetectError> DspRunner::logitsOf(const std::vector<float>& samples) {
  constexpr int64_t kContextFrames = 500;
  const int64_t n = static_cast<int64_t>(samples.size());
  const int64_t frames = n / kHop;
  const float none = -std::numeric_limits<float>::infinity();
  Logits out{std::vector<float>(static_cast<size_t>(frames + 1), none),
             std::vector<float>(static_cast<size_t>(frames + 1), kQuietLogit)};
  const int64_t span = kWindowFrames + 2 * kContextFrames;
  std::vector<float> segment(static_cast<size_t>((span - 1) * kHop));
  for (int64_t w = -kEdgeFrames; w + kEdgeFrames <= frames; w += kAdvanceFrames) {
    std::fill(segment.begin(), segment.end(), 0.0f);
    const int64_t first = (w - kContextFrames) * kHop;
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(first + static_cast<int64_t>(segment.size()), n);
    if (to > from) std::copy(samples.begin() + from, samples.begin() + to, segment.begin() + (from - first));
    const std::vector<float> beat = trackedBeatLogits(segment, span);
    for (int64_t j = kEdgeFrames; j < kWindowFrames - kEdgeFrames; ++j) {
      const int64_t f = w + j;
      if (f > frames || out.beat[static_cast<size_t>(f)] != none) continue;
      out.beat[static_cast<size_t>(f)] = beat[static_cast<size_t>(j + kContextFrames)];
    }
  }
  return out;
}

struct OnnxRunner::Impl {
  std::unique_ptr<ml::Session> session;
  int beat = -1, downbeat = -1;
};

OnnxRunner::~OnnxRunner() = default;

Expected<std::unique_ptr<OnnxRunner>, DetectError> OnnxRunner::open(const std::string& path) {
  auto session = ml::Session::open(path);
  if (!session) return unexpected(DetectError{DetectError::Kind::modelMissing, session.error().message});
  auto impl = std::make_unique<Impl>();
  impl->session = std::move(*session);
  const auto& ins = impl->session->inputs();
  const auto& outs = impl->session->outputs();
  for (size_t i = 0; i < outs.size(); ++i) {
    if (outs[i].name == "beat") impl->beat = static_cast<int>(i);
    if (outs[i].name == "downbeat") impl->downbeat = static_cast<int>(i);
  }
  if (ins.size() != 1 || ins[0].name != "audio" || ins[0].type != ml::ElementType::float32 || ins[0].shape.size() != 1)
    return unexpected(DetectError{DetectError::Kind::modelMissing, "signature mismatch: input is not audio [661059]"});
  auto runner = std::unique_ptr<OnnxRunner>(new OnnxRunner());
  runner->impl_ = std::move(impl);
  return runner;
}

Expected<Logits, DetectError> OnnxRunner::predict(const std::vector<float>& window) {
  auto ran = impl_->session->run({ml::FloatTensor{{kWindowSamples}, window}});
  if (!ran) return unexpected(DetectError{DetectError::Kind::predictionFailed, ran.error().message});
  if (impl_->beat < 0 || impl_->downbeat < 0) return unexpected(DetectError{DetectError::Kind::badOutput, {}});
  return Logits{std::move((*ran)[impl_->beat].data), std::move((*ran)[impl_->downbeat].data)};
}

std::unique_ptr<Runner> makeRunner() {
  if (auto path = BundledResources::url("Models/beats.onnx"))
    if (auto onnx = OnnxRunner::open(path->string())) return std::move(*onnx);
  return std::make_unique<DspRunner>();
}

Expected<Logits, DetectError> predictLogits(const std::vector<float>& samples, Runner& runner) {
  const int64_t n = static_cast<int64_t>(samples.size());
  const int64_t frames = n / kHop;
  const float none = -std::numeric_limits<float>::infinity();
  Logits out{std::vector<float>(static_cast<size_t>(frames + 1), none), std::vector<float>(static_cast<size_t>(frames + 1), none)};
  std::vector<float> window(kWindowSamples);
  for (int64_t w = -kEdgeFrames; w + kEdgeFrames <= frames; w += kAdvanceFrames) {
    std::fill(window.begin(), window.end(), 0.0f);
    const int64_t first = w * kHop;
    const int64_t from = std::max<int64_t>(first, 0), to = std::min<int64_t>(first + kWindowSamples, n);
    if (to > from) std::copy(samples.begin() + from, samples.begin() + to, window.begin() + (from - first));
    auto logits = runner.predict(window);
    if (!logits) return unexpected(logits.error());
    if (static_cast<int64_t>(logits->beat.size()) != kWindowFrames ||
        static_cast<int64_t>(logits->downbeat.size()) != kWindowFrames)
      return unexpected(DetectError{DetectError::Kind::badOutput, {}});
    for (int64_t j = kEdgeFrames; j < kWindowFrames - kEdgeFrames; ++j) {
      const int64_t f = w + j;
      if (f > frames || out.beat[static_cast<size_t>(f)] != none) continue;
      out.beat[static_cast<size_t>(f)] = logits->beat[static_cast<size_t>(j)];
      out.downbeat[static_cast<size_t>(f)] = logits->downbeat[static_cast<size_t>(j)];
    }
  }
  return out;
}

std::vector<double> pickPeaks(const std::vector<float>& x, double threshold) {
  std::vector<double> peaks;
  if (x.size() < 3) return peaks;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double sigmoid = 1.0 / (1.0 + std::exp(-static_cast<double>(x[i])));
    if (sigmoid >= threshold && x[i] >= x[i - 1] && x[i] > x[i + 1]) peaks.push_back(static_cast<double>(i) * kFrameSeconds);
  }
  return peaks;
}

std::optional<double> estimateBPM(const std::vector<double>& beats) {
  if (beats.size() < 3) return std::nullopt;
  std::vector<double> intervals;
  for (size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  std::sort(intervals.begin(), intervals.end());
  const double median = intervals[intervals.size() / 2];
  if (!(median > 0)) return std::nullopt;
  // Beat times sit on a 20 ms grid: a tempo between grid steps shows as
  // intervals one step apart, whose mean is the tempo's own interval.
  double sum = 0;
  int count = 0;
  for (double v : intervals)
    if (std::abs(v - median) <= kFrameSeconds * 1.0001) {
      sum += v;
      ++count;
    }
  return 60.0 / (sum / count);
}

std::vector<TempoSection> tempoSections(const std::vector<double>& beats) {
  if (beats.size() < 3) return {};
  constexpr size_t kMinBeats = 8;                   // intervals a section holds at the least
  constexpr double kOutlier = 0.15 * 0.15;          // a missed or doubled beat costs no more than this
  const double kCut = 10 * std::log(1.06) * std::log(1.06);
  std::vector<double> x;
  for (size_t i = 1; i < beats.size(); ++i) x.push_back(std::log(std::max(beats[i] - beats[i - 1], 1e-3)));
  const size_t n = x.size();
  // cost(a, b): the squared spread of x[a..b) about its median, capped per interval.
  const auto cost = [&](size_t a, size_t b) {
    std::vector<double> part(x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b));
    std::nth_element(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2), part.end());
    const double median = part[part.size() / 2];
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += std::min(kOutlier, (x[i] - median) * (x[i] - median));
    return sum;
  };
  std::vector<size_t> cuts;
  if (n >= 2 * kMinBeats) {
    // best[b]: the least cost of x[0..b) in sections; from[b]: where its last section starts.
    std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    for (size_t b = kMinBeats; b <= n; ++b)
      for (size_t a = 0; a + kMinBeats <= b; ++a) {
        if (!std::isfinite(best[a])) continue;
        const double c = best[a] + cost(a, b) + (a ? kCut : 0);
        if (c < best[b]) {
          best[b] = c;
          from[b] = a;
        }
      }
    if (std::isfinite(best[n]))
      for (size_t b = n; b > 0; b = from[b])
        if (from[b]) cuts.insert(cuts.begin(), from[b]);
  }
  std::vector<TempoSection> out;
  size_t first = 0;  // the section's first beat
  cuts.push_back(n);
  for (size_t cut : cuts) {
    const std::vector<double> own(beats.begin() + static_cast<std::ptrdiff_t>(first),
                                  beats.begin() + static_cast<std::ptrdiff_t>(cut) + 1);
    if (const auto bpm = estimateBPM(own)) out.push_back({own.front(), own.back(), *bpm});
    first = cut;
  }
  return out;
}

std::optional<BarPhase> barPhase(const std::vector<double>& accents) {
  if (accents.size() < 8) return std::nullopt;  // two bars at the least
  const auto [four, fourPhase] = phaseContrast(accents, 4);
  const auto [three, threePhase] = phaseContrast(accents, 3);
  if (three >= kMinContrast && three > four * kThreeFourMargin) return BarPhase{3, threePhase};
  if (four >= kMinContrast) return BarPhase{4, fourPhase};
  return std::nullopt;
}

std::vector<int> barPositions(const std::vector<double>& accents, const BarPhase& bar) {
  const size_t n = accents.size();
  const int m = bar.beatsPerBar;
  const double mean = std::accumulate(accents.begin(), accents.end(), 0.0) / static_cast<double>(n);
  double square = 0;
  for (double a : accents) square += (a - mean) * (a - mean);
  const double spread = std::max(std::sqrt(square / static_cast<double>(n)), 1e-9);
  // score[p]: the best sum of downbeat accents (in spreads) with beat k at
  // position p of its bar; a bar that restarts off the count pays.
  std::vector<double> score(static_cast<size_t>(m));
  std::vector<std::vector<int>> back(n, std::vector<int>(static_cast<size_t>(m), 0));
  for (int p = 0; p < m; ++p) score[p] = p == (m - bar.phase % m) % m ? 0.0 : -kRephaseCost;
  for (size_t k = 0; k < n; ++k) {
    std::vector<double> next(static_cast<size_t>(m));
    for (int p = 0; p < m; ++p) {
      double best = -std::numeric_limits<double>::infinity();
      for (int q = 0; q < m; ++q) {
        const double c = k == 0 ? (q == p ? score[q] : -std::numeric_limits<double>::infinity())
                                : score[q] - ((q + 1) % m == p ? 0.0 : kRephaseCost);
        if (c > best) {
          best = c;
          back[k][p] = q;
        }
      }
      next[p] = best + (p == 0 ? (accents[k] - mean) / spread : 0.0);
    }
    score = std::move(next);
  }
  std::vector<int> out(n);
  int p = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
  for (size_t k = n; k-- > 0;) {
    out[k] = p;
    p = back[k][p];
  }
  return out;
}

std::vector<double> accentDownbeats(const std::vector<float>& samples, const std::vector<double>& beats) {
  const std::vector<double> accents = beatAccents(samples, beats);
  const auto bar = barPhase(accents);
  std::vector<double> out;
  if (!bar) return out;
  const std::vector<int> positions = barPositions(accents, *bar);
  for (size_t k = 0; k < beats.size(); ++k)
    if (positions[k] == 0) out.push_back(beats[k]);
  return out;
}

Expected<BeatAnalysis, DetectError> detect(const std::vector<float>& samples, Runner& runner) {
  BeatAnalysis a;
  if (samples.empty()) return a;
  auto logits = runner.logitsOf(samples);
  if (!logits) return unexpected(logits.error());
  a.beats = pickPeaks(logits->beat);
  if (!runner.findsDownbeats()) {
    // The tracker marks its beats as single frames, so a beat on the very
    // first frame is a beat at 0.0 s, which peak picking never reports.
    const std::vector<float>& x = logits->beat;
    if (x.size() >= 2 && x[0] >= 0 && x[0] > x[1]) a.beats.insert(a.beats.begin(), 0.0);
  }
  a.bpm = estimateBPM(a.beats).value_or(0);
  a.downbeats = runner.findsDownbeats() ? pickPeaks(logits->downbeat) : accentDownbeats(samples, a.beats);
  return a;
}

Road road() { return BundledResources::url("Models/beats.onnx") ? Road::model : Road::accents; }

std::string roadLabel(Road r) {
  return r == Road::model ? "модель долей" : "без моделі: долі за сплесками, сильні долі за акцентами";
}

Expected<BeatAnalysis, DetectError> detect(const std::string& path, Runner& runner) {
  auto samples = AudioTrackReader::readMonoFloats(path, kSampleRate);
  if (!samples) return unexpected(readError(samples.error()));
  return detect(*samples, runner);
}

Json toJson(const BeatAnalysis& a) {
  return Json{{"bpm", a.bpm}, {"beats", a.beats}, {"downbeats", a.downbeats}};
}

std::optional<BeatAnalysis> decodeAnalysis(const std::string& bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  const auto bpm = j.contains("bpm") ? json::asDouble(j["bpm"]) : std::nullopt;
  if (!bpm || !j.contains("beats") || !j["beats"].is_array() || !j.contains("downbeats") || !j["downbeats"].is_array())
    return std::nullopt;
  BeatAnalysis a;
  a.bpm = *bpm;
  for (const char* key : {"beats", "downbeats"}) {
    auto& list = std::string(key) == "beats" ? a.beats : a.downbeats;
    for (const Json& v : j[key]) {
      const auto t = json::asDouble(v);
      if (!t) return std::nullopt;
      list.push_back(*t);
    }
  }
  return a;
}

DiskCache cache() { return DiskCache::named("BeatAnalysis"); }

std::optional<std::string> analysisFile(const std::string& path, const std::string& mediaRef) {
  return AnalysisCacheFiles::file(cache(), path, mediaRef, "_beats.json");
}

std::optional<BeatAnalysis> cachedAnalysis(const std::string& path, const std::string& mediaRef) {
  const auto file = analysisFile(path, mediaRef);
  if (!file) return std::nullopt;
  auto bytes = AnalysisCacheFiles::read(*file, kMaxCacheBytes);
  return bytes ? decodeAnalysis(*bytes) : std::nullopt;
}

void removeStaleCaches(const std::string& mediaRef, const std::string& keepingFile) {
  AnalysisCacheFiles::removeStale(cache(), mediaRef, keepingFile);
}

AsyncSemaphore& pipelineGate() {
  static AsyncSemaphore* gate = new AsyncSemaphore(2);  // process-wide, never torn down under a waiter
  return *gate;
}

void setRunnerFactory(std::function<std::unique_ptr<Runner>()> f) {
  std::lock_guard<std::mutex> guard(factoryLock());
  factory() = std::move(f);
  auto* box = &modelBox();
  box->executor.run([box] { box->runner.reset(); }).waitForFinished();
}

QCoro::Task<Expected<BeatAnalysis, DetectError>> analysis(std::string path, std::string mediaRef, bool force) {
  if (!force) {
    auto lookup = async::runDetached([path, mediaRef] { return cachedAnalysis(path, mediaRef); });
    std::optional<BeatAnalysis> hit = co_await lookup;
    if (hit) co_return std::move(*hit);
  }
  const auto permit = co_await pipelineGate().wait();
  if (!permit) co_return unexpected(DetectError{DetectError::Kind::cancelled, "Cancelled"});
  struct Samples {
    std::shared_ptr<const std::vector<float>> samples;
    DetectError error;
  };
  auto read = async::runDetached([path]() -> Samples {
    auto samples = AudioTrackReader::readMonoFloats(path, kSampleRate);
    if (!samples) return {nullptr, readError(samples.error())};
    return {std::make_shared<const std::vector<float>>(std::move(*samples)), {}};
  });
  Samples decoded = co_await read;
  if (!decoded.samples) {
    releasePermit();
    co_return unexpected(decoded.error);
  }
  auto prediction = modelBox().executor.run([samples = decoded.samples]() -> Outcome {
    ModelBox& box = modelBox();
    if (!box.runner) {
      std::lock_guard<std::mutex> guard(factoryLock());
      box.runner = factory() ? factory()() : nullptr;
    }
    if (!box.runner) return {std::nullopt, {DetectError::Kind::modelMissing, {}}};
    auto result = detect(*samples, *box.runner);
    if (!result) return {std::nullopt, result.error()};
    return {std::move(*result), {}};
  });
  Outcome outcome = co_await prediction;
  releasePermit();
  if (!outcome.analysis) co_return unexpected(outcome.error);
  const BeatAnalysis result = *outcome.analysis;
  auto write = async::runDetached(
      [path, mediaRef, result] { AnalysisCacheFiles::store(cache(), path, mediaRef, "_beats.json", toJson(result)); });
  co_await write;
  co_return result;
}

}  // namespace tremvalo::BeatDetector
