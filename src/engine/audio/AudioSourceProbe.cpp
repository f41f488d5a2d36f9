#include "engine/audio/AudioSourceProbe.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/platform/base/FileOps.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/AudioReader.h"
#include "engine/audio/Biquad.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/VoiceDynamics.h"

namespace tremvalo::AudioSourceProbe {
namespace {

constexpr double kMaxSeconds = 1200;

std::vector<double> band(double low, double high) {
  std::vector<double> c = VoiceDynamics::butterworthHighpass(low, 48000);
  const auto lp = VoiceDynamics::butterworthLowpass(high, 48000);
  c.insert(c.end(), lp.begin(), lp.end());
  return c;
}

struct BandMeter {
  Biquad speech{band(300, 3000)};
  Biquad sibilant{band(5500, 9000)};
  int64_t blockSamples;
  double speechSum = 0, sibSum = 0;
  int64_t filled = 0;
  std::vector<std::pair<double, double>> blocks;
  std::vector<float> s, b;

  explicit BandMeter(double rate) : blockSamples(std::max<int64_t>(1, static_cast<int64_t>(0.4 * rate))) {}

  void feed(const std::vector<float>& mono, size_t n) {
    s.resize(n);
    b.resize(n);
    speech.process(mono.data(), s.data(), n);
    sibilant.process(mono.data(), b.data(), n);
    for (size_t i = 0; i < n; ++i) {
      ++filled;
      speechSum += static_cast<double>(s[i]) * s[i];
      sibSum += static_cast<double>(b[i]) * b[i];
      if (filled == blockSamples) {
        blocks.emplace_back(speechSum / static_cast<double>(blockSamples), sibSum / static_cast<double>(blockSamples));
        filled = 0;
        speechSum = sibSum = 0;
      }
    }
  }

  std::optional<double> sibilanceDB() const {
    const size_t n = blocks.size();
    if (n < 8) return std::nullopt;
    std::vector<double> speechValues;
    for (const auto& bl : blocks) speechValues.push_back(bl.first);
    std::sort(speechValues.begin(), speechValues.end());
    const double median = speechValues[n / 2];
    if (median <= 1e-12) return std::nullopt;
    double sp = 0, si = 0;
    size_t kept = 0;
    for (const auto& bl : blocks)
      if (bl.first >= median) {
        sp += bl.first;
        si += bl.second;
        ++kept;
      }
    if (kept < 4) return std::nullopt;
    sp /= static_cast<double>(kept);
    si /= static_cast<double>(kept);
    if (!(sp > 0 && si > 0)) return std::nullopt;
    return 10 * std::log10(si / sp);
  }
};

std::optional<double> number(const Json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  if (!j[key].is_number()) return std::nullopt;
  return j[key].get<double>();
}

}  // namespace

std::string ProbeError::description() const {
  return code == Code::noAudioTrack ? "Файл не містить аудіодоріжки" : message;
}

Json toJson(const Measurement& m) {
  Json j = Json::object();
  const auto put = [&](const char* k, const std::optional<double>& v) {
    if (v && std::isfinite(*v)) j[k] = *v;
  };
  put("lufs", m.lufs);
  put("peakDBFS", m.peakDBFS);
  put("noiseFloorDB", m.noiseFloorDB);
  put("loudnessRangeLU", m.loudnessRangeLU);
  put("sibilanceDB", m.sibilanceDB);
  j["analyzedSeconds"] = m.analyzedSeconds;
  return j;
}

std::optional<Measurement> measurementFromJson(const Json& j) {
  if (!j.is_object() || !j.contains("analyzedSeconds") || !j["analyzedSeconds"].is_number()) return std::nullopt;
  Measurement m;
  m.lufs = number(j, "lufs");
  m.peakDBFS = number(j, "peakDBFS");
  m.noiseFloorDB = number(j, "noiseFloorDB");
  m.loudnessRangeLU = number(j, "loudnessRangeLU");
  m.sibilanceDB = number(j, "sibilanceDB");
  m.analyzedSeconds = j["analyzedSeconds"].get<double>();
  return m;
}

std::optional<std::string> cacheURL(const std::string& path, const std::string& mediaRef) {
  static const DiskCache cache = DiskCache::named("AudioProbe");
  return cache.filePath(DiskCache::mediaRefNamePart(mediaRef) + "_" + DiskCache::sizeMtimeTag(path) + "_probeB.json");
}

Expected<Measurement, ProbeError> cachedMeasurement(const std::string& path, const std::string& mediaRef) {
  const auto url = cacheURL(path, mediaRef);
  if (url)
    if (auto text = files::readAll(*url, int64_t(1) << 20)) {
      Json j = Json::parse(*text, nullptr, false);
      if (!j.is_discarded())
        if (auto m = measurementFromJson(j)) return *m;
    }
  auto m = measure(path);
  if (!m) return m;
  if (url)
    if (auto text = json::write(toJson(*m))) (void)files::writeAtomically(*url, *text);
  return m;
}

Expected<Measurement, ProbeError> measure(const std::string& path) {
  auto asset = Asset::probe(path);
  if (!asset) {
    if (asset.error().code == MediaError::Code::noSuchTrack) return unexpected(ProbeError{ProbeError::Code::noAudioTrack, ""});
    return unexpected(ProbeError{ProbeError::Code::platform, asset.error().message});
  }
  const AssetTrack* track = asset->firstTrack(TrackKind::audio);
  if (!track) return unexpected(ProbeError{ProbeError::Code::noAudioTrack, ""});
  const double duration = asset->duration.isNumeric() ? asset->duration.seconds() : 0;
  const double analyzed = duration > 0 && duration <= kMaxSeconds ? duration : kMaxSeconds;
  auto reader = AudioReader::open(path, {{48000, 2, SampleLayout::interleaved}, track->streamIndex});
  if (!reader) return unexpected(ProbeError{ProbeError::Code::platform, reader.error().message});
  const double span = duration > 0 ? std::min(duration, analyzed) : analyzed;
  const int64_t total = static_cast<int64_t>(std::llround(span * 48000));
  LoudnessNormalizer::StreamingMeter meter(48000);
  BandMeter bands(48000);
  std::vector<float> mono;
  constexpr int64_t kPiece = 32768;
  for (int64_t at = 0; at < total; at += kPiece) {
    const int64_t n = std::min(kPiece, total - at);
    auto b = (*reader)->read({MediaTime(at, 48000), MediaTime(n, 48000)});
    if (!b) return unexpected(ProbeError{ProbeError::Code::platform, b.error().message});
    meter.feed(b->samples.data(), n);
    mono.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) mono[static_cast<size_t>(i)] = (b->samples[2 * i] + b->samples[2 * i + 1]) * 0.5f;
    bands.feed(mono, static_cast<size_t>(n));
    if ((*reader)->reachedEnd() && duration <= 0) break;
  }
  Measurement m;
  const double integrated = LoudnessNormalizer::integratedFromBlockZ(meter.blockZ);
  if (integrated > -70 && std::isfinite(integrated)) {
    m.lufs = integrated;
    m.peakDBFS = meter.peak > 0 ? 20 * std::log10(static_cast<double>(meter.peak)) : -INFINITY;
  }
  m.noiseFloorDB = meter.noiseFloorDB();
  m.loudnessRangeLU = meter.loudnessRangeLU();
  m.sibilanceDB = bands.sibilanceDB();
  m.analyzedSeconds = analyzed;
  return m;
}

}  // namespace tremvalo::AudioSourceProbe
