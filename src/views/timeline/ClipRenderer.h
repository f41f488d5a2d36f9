#pragma once
// Paints one clip of the timeline canvas: the coloured body, its content
// (a thumbnail strip, a tiled image or a waveform), the volume line or the
// opacity fades, border and selection outline, offline and generating
// states, the name and duration label, the link-offset badge, keyframe
// marks and beat ticks. Reads the visual cache; main thread only.
//
// The canvas is y-down; a clip rectangle's top is its minimum y. Only what
// lies inside the painter's clip region is drawn: thumbnail tiles and
// waveform columns outside it are skipped.
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <map>
#include <optional>
#include <string>

#include "core/models/Clip.h"
#include "session/ports/MediaVisualCache.h"

namespace tremvalo {

class UserDefaults;
class SpeechMaskStore;

struct ClipRenderer {
  struct Args {
    ClipType type = ClipType::video;
    bool isSelected = false;
    bool isHovered = false;
    double opacity = 1;
    const MediaVisualCache* cache = nullptr;
    SpeechMaskStore* speech = nullptr;  // dead-air masks, when the cache has them
    std::optional<std::string> displayName;
    std::optional<int64_t> linkOffset;
    std::optional<std::string> multicamAngleLabel;
    int64_t fps = 30;
    bool isMissing = false;
    bool isGenerating = false;
    // The marking defaults as read once for a whole paint; unset reads
    // them for this clip.
    std::optional<bool> marksDeadAir, marksBeats;
  };

  // What the visual cache holds for a clip and the marking defaults, read
  // once per paint; null where there is nothing.
  struct Sources {
    const std::vector<VideoThumbnail>* thumbnails = nullptr;
    const QImage* image = nullptr;
    const std::vector<float>* samples = nullptr;
    const std::vector<bool>* deadAir = nullptr;
    const std::vector<int64_t>* speakers = nullptr;
    const std::map<int64_t, QColor>* tints = nullptr;
    const BeatAnalysis* beats = nullptr;
  };
  static Sources sources(const Clip& clip, const Args& args);

  static void draw(QPainter& p, const Clip& clip, const QRectF& rect, const Args& args);
  static void draw(QPainter& p, const Clip& clip, const QRectF& rect, const Args& args, const Sources& sources);

  // The "markDeadAir" and "markBeats" user defaults, true when unset.
  static bool markDeadAir();
  static bool markBeats();
  static void setDefaults(UserDefaults* defaults);

  // Pieces, public for the drop ghosts and the tests.
  // `tints`: speaker number → tint of its waveform bars, the session's.
  static void drawWaveform(QPainter& p, const std::vector<float>& samples, const std::vector<bool>* deadAir,
                           const std::vector<int64_t>* speakers, const Clip& clip, const QRectF& content,
                           const std::map<int64_t, QColor>* tints = nullptr);
  static void drawVolumeRubberBand(QPainter& p, const Clip& clip, const QRectF& r, bool isSelected,
                                   bool showsFadeControls);
  static void drawOpacityFades(QPainter& p, const Clip& clip, const QRectF& r, bool showsFadeControls);
  static void drawBeatTicks(QPainter& p, const BeatAnalysis& analysis, const Clip& clip, const QRectF& r,
                            int64_t fps);
};

}  // namespace tremvalo
