#pragma once
// The one source of the interface's fixed colours, gradients, fonts,
// metrics and durations. The interface is always dark: nothing here follows
// the desktop's colour scheme. Every colour is built once, on its first read
// (function-local statics, so the first read from any thread is safe), and
// never changes.
//
// Sizes are logical pixels: one point of the original design is one
// device-independent pixel here, fonts included (pixel sizes, not points, so
// a 13-point label is as tall as the design means at any screen DPI).
#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QGradientStops>
#include <QLinearGradient>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <array>
#include <chrono>

class QWidget;

namespace tremvalo::AppTheme {

namespace Background {
const QColor& base();         // the darkest ground of every window
const QColor& surface();      // panel surfaces
const QColor& raised();       // raised controls, cards, pop-up pickers
const QColor& prominent();    // secondary capsule buttons, slider tracks
const QColor& placeholder();  // behind project-card thumbnails; equals raised()
}  // namespace Background

namespace Border {
const QColor& primary();       // outlines of panels, overlays and cards
const QColor& subtle();        // fine outlines of pickers and popovers
const QColor& divider();       // 2-pixel lines of the timeline canvas
const QColor& timelineClip();  // the 1-pixel clip outline
}  // namespace Border

// A linear gradient in unit coordinates of whatever it fills: (0,0) is the
// top-left corner, (1,1) the bottom-right one.
struct Gradient {
  QPointF start;
  QPointF end;
  QGradientStops stops;

  // The gradient laid over a concrete rectangle.
  QLinearGradient over(const QRectF& rect) const;
  bool operator==(const Gradient&) const = default;
};

namespace Accent {
const QColor& timecodeNSColor();  // the gold of the timeline canvas
const QColor& timecodeColor();    // the same gold for panels; equals timecodeNSColor()
const QColor& primary();          // selections, prominent buttons, radio marks
const QColor& bright();           // the light end of the gold gradients
const QColor& spotlight();        // the tour overlay; same value as primary()
const Gradient& spotlightGradient();
}  // namespace Accent

namespace Update {
const QColor& accent();  // the update badge; equals Accent::timecodeColor()
}

namespace Slider {
// Plain colour lists; the slider builds its own track gradient from them.
const std::array<QColor, 2>& tempGradient();
const std::array<QColor, 2>& tintGradient();
const std::array<QColor, 2>& lumaGradient();
}  // namespace Slider

namespace Wheels {
const QColor& crosshairColor();
}

namespace Curve {
const QColor& lumaColor();
const QColor& redColor();
const QColor& greenColor();
const QColor& blueColor();
}  // namespace Curve

// The mark of AI work, and the dark ground of the generation panel.
const Gradient& aiGradient();
const Gradient& aiGradientDark();

namespace Status {
const QColor& error();
const QColor& success();
}  // namespace Status

namespace Text {
const QColor& primary();
const QColor& secondary();
const QColor& tertiary();
const QColor& muted();
}  // namespace Text

namespace TrackColor {
const QColor& video();
const QColor& audio();
const QColor& image();
const QColor& text();  // equals image()
const QColor& lottie();
const QColor& sequence();
// The desktop has no system red to adapt; this is the dark-appearance red.
const QColor& multicam();
}  // namespace TrackColor

namespace FontWeight {
inline constexpr QFont::Weight light = QFont::Light;
inline constexpr QFont::Weight medium = QFont::Medium;
inline constexpr QFont::Weight semibold = QFont::DemiBold;
inline constexpr QFont::Weight bold = QFont::Bold;
}  // namespace FontWeight

struct ShadowStyle {
  QColor color;
  qreal radius = 0;  // blur radius
  qreal x = 0;
  qreal y = 0;  // positive moves the shadow down
  bool operator==(const ShadowStyle&) const = default;
};

namespace Shadow {
const ShadowStyle& sm();  // under small controls
const ShadowStyle& lg();  // under floating cards and overlays
}  // namespace Shadow

// The system font at a pixel size and weight.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The dark palette for the platform-drawn parts (menus, text fields,
// tooltips), built from the colours above.
QPalette palette();

// Durations and easing of the kit's animations.
namespace Motion {
inline constexpr std::chrono::milliseconds hover{150};
inline constexpr std::chrono::milliseconds tabScroll{200};
inline constexpr std::chrono::milliseconds generatingProgress{45000};
inline constexpr std::chrono::milliseconds shimmerCycle{1350};
// The standard ease-out curve, cubic Bézier (0, 0, 0.58, 1).
QEasingCurve easeOut();
}  // namespace Motion

// Sizes of the shared controls.
namespace Metrics {
struct CapsuleMetrics {
  int fontSize;
  qreal horizontalPadding;  // each side
  qreal verticalPadding;    // each side
};
inline constexpr CapsuleMetrics capsuleSmall{10, 8, 4};
inline constexpr CapsuleMetrics capsuleRegular{12, 16, 8};
inline constexpr qreal capsulePressedOpacity = 0.55;
inline constexpr qreal capsuleSymbolSpacing = 4;

// White fill of a hover highlight by state.
inline constexpr qreal hoverActiveHovered = 0.15;
inline constexpr qreal hoverActive = 0.10;
inline constexpr qreal hoverHovered = 0.08;

inline constexpr int tabStripSpacing = 10;
inline constexpr int tabStripSidePadding = 6;
inline constexpr int tabCloseSize = 14;
inline constexpr qreal tabCloseCornerRadius = 3;
inline constexpr int tabCloseGlyphSize = 8;

inline constexpr int pickerFontSize = 13;
inline constexpr int pickerChevronSize = 9;
inline constexpr qreal pickerSpacing = 4;
inline constexpr qreal pickerHorizontalPadding = 8;
inline constexpr qreal pickerVerticalPadding = 4;
inline constexpr qreal pickerOutlineWidth = 0.5;

inline constexpr qreal radioRingWidth = 1;

inline constexpr int sidebarSymbolSize = 12;
inline constexpr qreal sidebarSymbolFrameWidth = 16;
inline constexpr int sidebarFontSize = 13;
inline constexpr qreal sidebarSpacing = 8;
inline constexpr qreal sidebarHorizontalPadding = 8;
inline constexpr qreal sidebarVerticalPadding = 6;
inline constexpr qreal sidebarCornerRadius = 6;

struct GeneratingOverlayMetrics {
  qreal spacing;  // between label and bar
  int fontSize;
  qreal barWidth;
  qreal barHeight;
};
inline constexpr GeneratingOverlayMetrics generatingThumbnail{8, 10, 60, 3};
inline constexpr GeneratingOverlayMetrics generatingPreview{14, 18, 160, 4};
inline constexpr qreal generatingTrackOpacity = 0.15;
inline constexpr qreal generatingFillOpacity = 0.55;
inline constexpr qreal generatingProgressTarget = 0.9;
inline constexpr qreal shimmerPeakOpacity = 0.42;
inline constexpr qreal shimmerBandWidth = 0.45;  // of the content's width
inline constexpr qreal shimmerAngleDegrees = 18;
inline constexpr qreal shimmerPhaseStart = -1;
inline constexpr qreal shimmerPhaseEnd = 2;

inline constexpr int skillsButtonSize = 20;
inline constexpr int skillsButtonSymbolSize = 11;
}  // namespace Metrics

}  // namespace tremvalo::AppTheme

namespace tremvalo {

// Lays the drop shadow of `style` under `view` (replacing any other
// graphics effect it had) and returns the view.
QWidget* shadow(QWidget* view, const AppTheme::ShadowStyle& style);

}  // namespace tremvalo
