#pragma once
// A visual cache holding a thumbnail strip for media "m1" and a waveform
// for "a1", as the session's once they are made, and a comparison of two
// drawings of the canvas.
#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "services/preview/MediaVisualCacheService.h"

namespace tremvalo::timelinetest {

// What the session's visual cache holds once a strip and a waveform are
// made.
struct FilledVisuals : MediaVisualCacheService {
  std::vector<float> waveform;
  std::vector<VideoThumbnail> strip;
  explicit FilledVisuals(const QString& dir) : MediaVisualCacheService(DiskCache{dir.toStdString()}) {
    for (int i = 0; i < 2000; ++i) waveform.push_back(0.5f + 0.45f * std::sin(static_cast<float>(i) * 0.05f));
    setStrip(QColor(200, 60, 60));
  }
  void setStrip(QColor c) {
    strip.clear();
    for (int i = 0; i < 20; ++i) {
      QImage tile(120, 68, QImage::Format_RGB32);
      tile.fill(c.lighter(100 + 5 * i));
      strip.push_back({2.0 * i, std::make_shared<const QImage>(tile)});
    }
  }
  const std::vector<float>* samples(const std::string& ref) const override { return ref == "a1" ? &waveform : nullptr; }
  const std::vector<VideoThumbnail>* thumbnails(const std::string& ref) const override {
    return ref == "m1" ? &strip : nullptr;
  }
};

// The largest difference of a colour channel between two pictures of one
// size: a clip drawn from its picture may differ from a direct drawing by
// rounding on its smoothed edges.
inline int worstChannelDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

}  // namespace tremvalo::timelinetest
