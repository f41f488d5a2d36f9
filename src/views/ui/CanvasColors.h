#pragma once
// Colours the canvas, its overlays and the track headers share: the
// desktop stand-ins for the system yellow, orange and red, and the colour
// of each kind of track.
#include <QColor>

#include "core/models/ClipType.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::canvascolors {

inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}
inline const QColor& yellow() {
  static const QColor c(255, 214, 10);
  return c;
}
inline const QColor& orange() {
  static const QColor c(255, 159, 10);
  return c;
}
inline const QColor& playhead() {
  static const QColor c(255, 69, 58);
  return c;
}
inline const QColor& track(ClipType t) {
  switch (t) {
    case ClipType::video: return AppTheme::TrackColor::video();
    case ClipType::audio: return AppTheme::TrackColor::audio();
    case ClipType::image: return AppTheme::TrackColor::image();
    case ClipType::text: return AppTheme::TrackColor::text();
    case ClipType::lottie: return AppTheme::TrackColor::lottie();
    case ClipType::sequence: return AppTheme::TrackColor::sequence();
  }
  return AppTheme::TrackColor::video();
}

}  // namespace tremvalo::canvascolors
