/*
 * Holds the colours, gradients, font, palette and shadow that the widgets share. Each named colour
 * is a function-local static, built on its first call and returned by reference, so one may be
 * defined from another without regard to start-up order. Gradients are kept in unit coordinates
 * and fitted to a rectangle when painting. palette() hands the same colours to stock Qt controls,
 * while shadow() attaches its style to a widget as a graphics effect.
 */
#include "views/ui/AppTheme.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

namespace tremvalo::AppTheme {

namespace {

// Components given as n/255 are exact in QColor's 16-bit channels.
QColor rgb255(int r, int g, int b) { return QColor(r, g, b); }
QColor grey255(int n) { return QColor(n, n, n); }
// Takes fractions from 0 to 1, unlike the two helpers above, which take whole numbers from 0 to
// 255.
QColor rgbF(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
QColor whiteAlpha(double a) { return rgbF(1, 1, 1, a); }
QColor blackAlpha(double a) { return rgbF(0, 0, 0, a); }

// The three golds of the gradients; the darkest has no name of its own.
QColor lightGold() { return rgb255(231, 212, 171); }
QColor gold() { return rgb255(201, 169, 106); }
QColor darkGold() { return rgb255(168, 135, 77); }

}  // namespace

QLinearGradient Gradient::over(const QRectF& rect) const {
  // Maps a unit point into the rectangle: with a rectangle at (10, 20) of 200 by 100, (0.5, 1)
  // becomes (110, 120). The rectangle must be in the coordinates of the painter that will use the
  // gradient.
  auto at = [&](QPointF unit) {
    return QPointF(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
  };
  QLinearGradient g(at(start), at(end));
  g.setStops(stops);
  return g;
}

namespace Background {
const QColor& base() { static const QColor c = grey255(10); return c; }
const QColor& surface() { static const QColor c = grey255(22); return c; }
const QColor& raised() { static const QColor c = grey255(30); return c; }
const QColor& prominent() { static const QColor c = grey255(44); return c; }
// Copies raised(), so a change to that colour carries over here.
const QColor& placeholder() { static const QColor c = raised(); return c; }
}  // namespace Background

namespace Border {
// Translucent white takes its shade from the ground beneath. At 0.16 over the surface grey of 22
// it comes out near 59, and lighter over a lighter ground. The timeline clip border is the opaque
// exception.
const QColor& primary() { static const QColor c = whiteAlpha(0.16); return c; }
const QColor& subtle() { static const QColor c = whiteAlpha(0.12); return c; }
const QColor& divider() { static const QColor c = whiteAlpha(0.44); return c; }
const QColor& timelineClip() { static const QColor c = QColor(0, 0, 0); return c; }
}  // namespace Border

namespace Accent {
// timecodeColor() copies this one and Update::accent() copies that in turn, so a new value here
// reaches all three.
const QColor& timecodeNSColor() { static const QColor c = gold(); return c; }
const QColor& timecodeColor() { static const QColor c = timecodeNSColor(); return c; }
const QColor& primary() { static const QColor c = gold(); return c; }
const QColor& bright() { static const QColor c = lightGold(); return c; }
const QColor& spotlight() { static const QColor c = gold(); return c; }
const Gradient& spotlightGradient() {
  static const Gradient g{{0, 0}, {1, 1}, {{0.0, lightGold()}, {0.5, gold()}, {1.0, darkGold()}}};
  return g;
}
}  // namespace Accent

namespace Update {
const QColor& accent() { static const QColor c = Accent::timecodeColor(); return c; }
}

namespace Slider {
const std::array<QColor, 2>& tempGradient() {
  static const std::array<QColor, 2> c{rgbF(0.32, 0.55, 0.92), rgbF(0.95, 0.72, 0.32)};
  return c;
}
const std::array<QColor, 2>& tintGradient() {
  static const std::array<QColor, 2> c{rgbF(0.42, 0.78, 0.45), rgbF(0.82, 0.38, 0.72)};
  return c;
}
const std::array<QColor, 2>& lumaGradient() {
  static const std::array<QColor, 2> c{rgbF(0.05, 0.05, 0.05), rgbF(0.95, 0.95, 0.95)};
  return c;
}
}  // namespace Slider

namespace Wheels {
const QColor& crosshairColor() { static const QColor c = whiteAlpha(0.08); return c; }
}

namespace Curve {
const QColor& lumaColor() { static const QColor c = rgbF(1, 1, 1); return c; }
const QColor& redColor() { static const QColor c = rgbF(1, 0.22, 0.18); return c; }
const QColor& greenColor() { static const QColor c = rgbF(0.32, 0.82, 0.36); return c; }
const QColor& blueColor() { static const QColor c = rgbF(0.32, 0.56, 1); return c; }
}  // namespace Curve

const Gradient& aiGradient() {
  // The middle pair of stops drops from gold to dark gold within a tenth of the length, which
  // gives a crease across the diagonal; both ends are the same light gold.
  static const Gradient g{
      {0, 0}, {1, 1}, {{0.0, lightGold()}, {0.45, gold()}, {0.55, darkGold()}, {1.0, lightGold()}}};
  return g;
}

const Gradient& aiGradientDark() {
  // Start and end share x = 0.5, so the blend runs straight down from the lighter brown to the
  // darker.
  static const Gradient g{
      {0.5, 0}, {0.5, 1}, {{0.0, rgbF(0.13, 0.11, 0.07)}, {1.0, rgbF(0.08, 0.06, 0.04)}}};
  return g;
}

namespace Status {
const QColor& error() { static const QColor c = rgb255(229, 79, 79); return c; }
const QColor& success() { static const QColor c = rgb255(79, 184, 95); return c; }
}  // namespace Status

namespace Text {
// The four text levels differ in alpha alone, so each keeps its rank on any of the dark grounds.
// Muted text on the base grey of 10 comes out near 93.
const QColor& primary() { static const QColor c = whiteAlpha(1); return c; }
const QColor& secondary() { static const QColor c = whiteAlpha(0.8); return c; }
const QColor& tertiary() { static const QColor c = whiteAlpha(0.62); return c; }
const QColor& muted() { static const QColor c = whiteAlpha(0.34); return c; }
}  // namespace Text

namespace TrackColor {
const QColor& video() { static const QColor c = rgb255(29, 88, 120); return c; }
const QColor& audio() { static const QColor c = rgb255(46, 119, 101); return c; }
const QColor& image() { static const QColor c = rgb255(113, 84, 134); return c; }
// Text clips share the image colour, so changing image() changes both.
const QColor& text() { static const QColor c = image(); return c; }
const QColor& lottie() { static const QColor c = rgb255(160, 120, 34); return c; }
const QColor& sequence() { static const QColor c = rgb255(185, 178, 154); return c; }
const QColor& multicam() { static const QColor c = rgb255(255, 69, 58); return c; }
}  // namespace TrackColor

namespace Shadow {
const ShadowStyle& sm() { static const ShadowStyle s{blackAlpha(0.3), 1, 0, 0.5}; return s; }
const ShadowStyle& lg() { static const ShadowStyle s{blackAlpha(0.25), 24, 0, 8}; return s; }
}  // namespace Shadow

QFont systemFont(int pixelSize, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // A size in pixels replaces the system font's own size, so text keeps its proportion to layouts
  // that are measured in pixels too. It must be above zero.
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

QPalette palette() {
  QPalette p;
  // Sets the active, inactive and disabled groups together, so controls do not change colour when
  // their window loses focus.
  auto both = [&](QPalette::ColorRole role, const QColor& c) {
    p.setColor(QPalette::All, role, c);
  };
  both(QPalette::Window, Background::base());
  both(QPalette::WindowText, Text::primary());
  both(QPalette::Base, Background::surface());
  both(QPalette::AlternateBase, Background::raised());
  both(QPalette::Text, Text::primary());
  both(QPalette::PlaceholderText, Text::muted());
  both(QPalette::Button, Background::raised());
  both(QPalette::ButtonText, Text::primary());
  both(QPalette::BrightText, Text::primary());
  both(QPalette::Highlight, Accent::primary());
  // Selected text is the near-black base colour, because white would be hard to read on the gold
  // highlight.
  both(QPalette::HighlightedText, Background::base());
  both(QPalette::ToolTipBase, Background::raised());
  both(QPalette::ToolTipText, Text::primary());
  both(QPalette::Light, Background::prominent());
  both(QPalette::Midlight, Background::prominent());
  both(QPalette::Mid, Background::raised());
  both(QPalette::Dark, Background::base());
  both(QPalette::Shadow, QColor(0, 0, 0));
  both(QPalette::Link, Accent::primary());
  // Must come after the calls above, which also write the disabled group and would otherwise paint
  // over the muted colour.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, Text::muted());
  return p;
}

namespace Motion {
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The curve starts fast and settles gently: half the distance is covered after about 34 percent
  // of the time. A Bezier easing curve has to finish at (1, 1), as this single segment does.
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}
}  // namespace Motion

}  // namespace tremvalo::AppTheme

namespace tremvalo {

// The widget owns the effect and can hold only one: a second call replaces the first shadow, and
// any other graphics effect on the widget is lost. The view is returned so that the call can be
// nested where the widget is made.
QWidget* shadow(QWidget* view, const AppTheme::ShadowStyle& style) {
  auto* effect = new QGraphicsDropShadowEffect(view);
  effect->setColor(style.color);
  effect->setBlurRadius(style.radius);
  effect->setOffset(style.x, style.y);
  view->setGraphicsEffect(effect);
  return view;
}

}  // namespace tremvalo
