#include "core/models/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <QImage>
#include <QPen>
#include <QString>
#include <QTextLayout>

namespace tremvalo {
namespace {

constexpr double kStrokePercent = -4;
constexpr double kShadowAllowance = 24;
constexpr double kPadding = 4;
// Line widths are fixed-point inside Qt; wider than this is unlimited.
constexpr double kUnlimitedWidth = 1e7;

std::atomic<uint64_t> laidOut{0};

// Points per pixel of the default resolution.
double pointsPerPixel() {
  static const double ratio = [] {
    const int dpi = QImage(1, 1, QImage::Format_ARGB32_Premultiplied).logicalDpiY();
    return dpi > 0 ? 72.0 / dpi : 1.0;
  }();
  return ratio;
}

Qt::Alignment qtAlignment(TextStyle::Alignment a) {
  switch (a) {
    case TextStyle::Alignment::left: return Qt::AlignLeft;
    case TextStyle::Alignment::center: return Qt::AlignHCenter;
    case TextStyle::Alignment::right: return Qt::AlignRight;
  }
  return Qt::AlignHCenter;
}

QString lines(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  s.replace(QChar('\n'), QChar::LineSeparator);
  s.replace(QChar('\r'), QChar::LineSeparator);
  return s;
}

// Width and height of the laid-out lines, each line as tall as its font's
// ascent, descent and leading.
QSizeF boundingSize(const QString& text, const TextAttributes& attrs, double maxWidth) {
  QTextLayout layout(text, attrs.font);
  layout.setTextOption(attrs.paragraph);
  layout.setCacheEnabled(false);
  const double width = std::isnan(maxWidth) ? kUnlimitedWidth : std::clamp(maxWidth, 0.0, kUnlimitedWidth);
  double used = 0;
  double height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    used = std::max(used, line.naturalTextWidth());
    height += line.ascent() + line.descent() + std::max(0.0, line.leading());
  }
  layout.endLayout();
  return {used, height};
}

}  // namespace

QTextCharFormat TextAttributes::charFormat() const {
  QTextCharFormat f;
  f.setFont(font);
  if (foregroundColor) f.setForeground(*foregroundColor);
  if (strokeWidth && strokeColor) f.setTextOutline(QPen(*strokeColor, std::abs(*strokeWidth) / 100 * size));
  return f;
}

QColor qtColor(const TextStyle::RGBA& c) {
  return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                          static_cast<float>(c.b), static_cast<float>(c.a));
}

TextStyle::RGBA rgbaFromColor(const QColor& c) {
  if (!c.isValid()) return {0, 0, 0, 1};
  const QColor rgb = c.toRgb();
  return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QFont qtFont(const FontFace& face, double size) {
  QFont f;
  f.setFamilies({QString::fromStdString(face.family)});
  f.setStyleName(QString::fromStdString(face.style));
  // Weight and slant as the face has them, so nothing is synthesised.
  f.setWeight(face.bold ? QFont::Bold : QFont::Normal);
  f.setItalic(face.italic);
  // Unhinted outlines keep advances proportional to the size.
  f.setHintingPreference(QFont::PreferNoHinting);
  if (size > 0 && std::isfinite(size)) f.setPointSizeF(size * pointsPerPixel());
  return f;
}

TextAttributes attributes(const TextStyle& style, double size, bool includeColor) {
  TextAttributes a;
  a.size = size;
  const FontFace named = fonts::resolve(style.fontName).value_or(fonts::systemFont());
  a.font = qtFont(fonts::withTraits(named, style.isBold, style.isItalic), size);
  a.paragraph.setAlignment(qtAlignment(style.alignment));
  a.paragraph.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  if (includeColor) a.foregroundColor = qtColor(style.color);
  if (style.border.enabled) {
    a.strokeWidth = kStrokePercent;
    if (includeColor) a.strokeColor = qtColor(style.border.color);
  }
  return a;
}

namespace TextLayout {

size_t characterCount(std::string_view utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

uint64_t charactersLaidOut() { return laidOut.load(std::memory_order_relaxed); }

std::string_view shownPart(std::string_view utf8) {
  size_t characters = 0;
  for (size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && ++characters > kMaxCharacters) return utf8.substr(0, i);
  return utf8;
}

QSizeF naturalSize(std::string_view content, const TextStyle& style, double maxWidth,
                   double canvasHeight) {
  double pointSize = canvasHeight / 1080 * (style.fontSize * style.fontScale);
  if (!(pointSize > 0) || !std::isfinite(pointSize)) pointSize = 0;
  const TextAttributes attrs = attributes(style, pointSize, false);
  QSizeF rect(0, 0);
  if (pointSize > 0) {
    const QString text = lines(content.empty() ? " " : shownPart(content));
    laidOut.fetch_add(static_cast<uint64_t>(text.size()), std::memory_order_relaxed);
    rect = boundingSize(text, attrs, maxWidth);
  }
  const double border = style.border.enabled ? std::ceil(pointSize * 4 / 100) * 2 : 0;
  const double shadow = style.shadow.enabled ? kShadowAllowance : 0;
  return {std::max(std::ceil(rect.width()) + shadow + border + kPadding, 1.0),
          std::max(std::ceil(rect.height()) + border + kPadding, 1.0)};
}

}  // namespace TextLayout

}  // namespace tremvalo
