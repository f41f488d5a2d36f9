// The speech enhancer used when no model is in the model folder: FFmpeg's
// spectral noise suppressor (afftdn) with its noise profile learnt from the
// quietest blocks of the signal it is given (its pauses), its noise floor
// set from their level, and a gate on that floor for what it leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "audio/AudioEnhancer.h"
#include "platform/media/AudioFilterGraph.h"

namespace tremvalo {
namespace {

constexpr double kBlockSeconds = 0.1;  // the noise profile is learnt from blocks this long
constexpr size_t kMinNoiseBlocks = 4;
constexpr size_t kMaxNoiseBlocks = 20;
constexpr double kSilence = 1e-10;       // mean square of digital silence
constexpr int64_t kPull = 8192;

std::string describe(const AudioFilterGraph::Error& e) { return "Noise suppressor failed (" + e.stage + "): " + e.text(); }

// The noise the suppressor learns from: the quietest blocks of the signal
// that are not digital silence, the blocks within 3 dB of the quietest
// (pauses, most likely), at least 0.4 s and at most 2 s of them, joined in
// time order; with their mean square. Empty when every block is silent.
struct NoiseSample {
  std::vector<float> samples;
  double meanSquare = 0;
};
NoiseSample quietestBlocks(const std::vector<float>& x, size_t block) {
  struct Block {
    size_t start;
    double ms;
  };
  std::vector<Block> blocks;
  for (size_t s = 0; block > 0 && s + block <= x.size(); s += block) {
    double sum = 0;
    for (size_t i = s; i < s + block; ++i) sum += static_cast<double>(x[i]) * x[i];
    if (sum / static_cast<double>(block) > kSilence) blocks.push_back({s, sum / static_cast<double>(block)});
  }
  NoiseSample out;
  if (blocks.empty()) return out;
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.ms < b.ms; });
  size_t keep = 0;
  while (keep < blocks.size() && keep < kMaxNoiseBlocks && (keep < kMinNoiseBlocks || blocks[keep].ms <= 2 * blocks[0].ms))
    ++keep;
  blocks.resize(keep);
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
  for (const Block& b : blocks) {
    out.samples.insert(out.samples.end(), x.begin() + static_cast<std::ptrdiff_t>(b.start),
                       x.begin() + static_cast<std::ptrdiff_t>(b.start + block));
    out.meanSquare += b.ms / static_cast<double>(keep);
  }
  return out;
}

Expected<std::vector<float>, std::string> run(const std::string& chain, int rate, const std::vector<float>& lead,
                                              const std::vector<float>& x, int64_t delay) {
  auto made = AudioFilterGraph::make(chain, rate, 1);
  if (!made) return unexpected(describe(made.error()));
  AudioFilterGraph& graph = **made;
  std::vector<float> out;
  out.reserve(lead.size() + x.size() + static_cast<size_t>(delay) + kPull);
  std::vector<float> piece(kPull);
  const auto drain = [&] {
    for (int64_t got; (got = graph.pull(piece.data(), kPull)) > 0;) out.insert(out.end(), piece.begin(), piece.begin() + got);
  };
  const auto feed = [&](const std::vector<float>& v) -> Expected<void, std::string> {
    for (size_t at = 0; at < v.size(); at += kPull) {
      const int64_t n = static_cast<int64_t>(std::min<size_t>(kPull, v.size() - at));
      if (auto r = graph.push(v.data() + at, n); !r) return unexpected(describe(r.error()));
      drain();
    }
    return Ok{};
  };
  if (!lead.empty()) {
    if (auto r = graph.sendCommand("afftdn", "sample_noise", "start"); !r) return unexpected(describe(r.error()));
    if (auto r = feed(lead); !r) return unexpected(r.error());
    if (auto r = graph.sendCommand("afftdn", "sample_noise", "stop"); !r) return unexpected(describe(r.error()));
  }
  if (auto r = feed(x); !r) return unexpected(r.error());
  // The suppressor holds back part of a window: zeros push the tail out.
  if (auto r = feed(std::vector<float>(static_cast<size_t>(delay) + kPull, 0.0f)); !r) return unexpected(r.error());
  if (auto r = graph.push(nullptr, 0); !r) return unexpected(describe(r.error()));
  drain();
  const size_t from = lead.size() + static_cast<size_t>(delay);
  if (out.size() <= from) return std::vector<float>(x.size(), 0.0f);
  std::vector<float> y(out.begin() + static_cast<std::ptrdiff_t>(from),
                       out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), from + x.size())));
  y.resize(x.size(), 0.0f);
  return y;
}

// How many samples the suppressor delays its output at this rate, found
// once per rate from the lag that best matches a noise burst to its
// lightly suppressed copy.
Expected<int64_t, std::string> suppressorDelay(int rate) {
  // Never torn down: a bake may still be running while the process exits.
  static auto* lock = new std::mutex();
  static auto* known = new std::map<int, int64_t>();
  std::lock_guard<std::mutex> guard(*lock);
  if (auto it = known->find(rate); it != known->end()) return it->second;
  std::vector<float> burst(static_cast<size_t>(rate / 2));
  uint32_t seed = 12345;
  for (float& v : burst) {
    seed = seed * 1664525u + 1013904223u;
    v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
  }
  const int64_t reach = rate / 5;
  auto y = run("afftdn=nr=1", rate, {}, burst, 0);
  if (!y) return unexpected(y.error());
  int64_t best = 0;
  double bestScore = -1;
  for (int64_t lag = 0; lag <= reach; ++lag) {
    double score = 0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < y->size(); i += 3) score += static_cast<double>(burst[i]) * (*y)[i + static_cast<size_t>(lag)];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  (*known)[rate] = best;
  return best;
}

class SpectralEnhancer : public SpeechEnhancer {
 public:
  Expected<std::vector<float>, std::string> enhance(const std::vector<float>& x, int rate) override {
    if (x.empty()) return std::vector<float>{};
    auto delay = suppressorDelay(rate);
    if (!delay) return unexpected(delay.error());
    const NoiseSample noise = quietestBlocks(x, static_cast<size_t>(kBlockSeconds * rate));
    // The floor 3 dB above the noise's level and narrow bands of the
    // learnt profile: the settings that cleaned speech in pink noise best
    // (measured against afftdn's defaults, its other band widths and
    // adaptivities). What the suppressor leaves in the pauses is gated
    // below that floor: a soft gate (ratio 4, 5 ms attack, 200 ms release)
    // that leaves the quiet ends of words alone.
    const double floorDB =
        noise.samples.empty() ? -50.0 : std::clamp(10 * std::log10(noise.meanSquare) + 3, -80.0, -20.0);
    char chain[192];
    std::snprintf(chain, sizeof chain,
                  "afftdn=nr=%d:nf=%.1f:ad=0.85:bm=0.5,"
                  "agate=threshold=%.6f:range=0.003:ratio=4:attack=5:release=200:knee=4:detection=rms",
                  kReductionDB, floorDB, std::pow(10.0, floorDB / 20));
    const std::vector<float>& lead = noise.samples;
    return run(chain, rate, lead, x, *delay);
  }

 private:
  // Full strength: the voice chain's strength is the wet share heard.
  static constexpr int kReductionDB = 30;
};

}  // namespace

std::shared_ptr<SpeechEnhancer> makeSpectralEnhancer() { return std::make_shared<SpectralEnhancer>(); }

}  // namespace tremvalo
