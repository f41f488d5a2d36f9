#include "views/ui/Symbols.h"

#include <QHash>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPixmapCache>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <vector>

#include "views/ui/PaintHelpers.h"

namespace tremvalo::symbols {

namespace {

// Drawings live on a 24-unit grid and keep within about 2..22 of it, so a
// symbol leaves the margin a font's glyph leaves, even at heavy weights.
constexpr qreal kGrid = 24;

// Openings cut into solid shapes are a little finer than the lines.
constexpr qreal kCutWidth = 0.7;

struct Glyph {
  QPainterPath lines;  // stroked at the weight's line width
  QPainterPath solid;  // filled
  QPainterPath cuts;   // stroked out of the drawing: openings in solid shapes
};

using Run = std::initializer_list<QPointF>;

// Open polylines, one per run.
QPainterPath polylines(std::initializer_list<Run> runs) {
  QPainterPath path;
  for (const Run& run : runs) {
    path.moveTo(*run.begin());
    for (auto it = run.begin() + 1; it != run.end(); ++it) path.lineTo(*it);
  }
  return path;
}

// A closed polygon whose corners are rounded by up to `radius` (less where
// an edge is too short for it).
QPainterPath roundedPolygon(const std::vector<QPointF>& points, qreal radius) {
  QPainterPath path;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const QPointF prev = points[(i + n - 1) % n];
    const QPointF corner = points[i];
    const QPointF next = points[(i + 1) % n];
    const QLineF in(corner, prev);
    const QLineF out(corner, next);
    const QPointF from = in.pointAt(std::min(radius, in.length() / 2) / in.length());
    const QPointF to = out.pointAt(std::min(radius, out.length() / 2) / out.length());
    if (i == 0)
      path.moveTo(from);
    else
      path.lineTo(from);
    path.quadTo(corner, to);
  }
  path.closeSubpath();
  return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

QRectF square(QPointF centre, qreal radius) {
  return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

QPainterPath joined(std::initializer_list<QPainterPath> parts) {
  QPainterPath path;
  for (const QPainterPath& part : parts) path.addPath(part);
  return path;
}

QPainterPath mirrored(const QPainterPath& path) { return QTransform(-1, 0, 0, 1, kGrid, 0).map(path); }

// A folder whose tab rises 2 units above its body on the left.
QPainterPath folderOutline(qreal left, qreal top, qreal right, qreal bottom) {
  const qreal bodyTop = top + 2;
  return roundedPolygon(
      {{left, top}, {left + 6.5, top}, {left + 8.5, bodyTop}, {right, bodyTop}, {right, bottom}, {left, bottom}}, 1.5);
}

// Seven teeth around a round hole: few enough to stay apart at 12 pixels.
QPainterPath gear() {
  constexpr int kTeeth = 7;
  constexpr qreal kOuter = 10.3;
  constexpr qreal kRoot = 7.6;
  const QPointF centre(12, 12);
  std::vector<QPointF> outline;
  auto at = [&](qreal degrees, qreal radius) {
    const qreal a = degrees * M_PI / 180;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
  };
  for (int i = 0; i < kTeeth; ++i) {
    const qreal mid = i * 360.0 / kTeeth;
    outline.push_back(at(mid - 16, kRoot));
    outline.push_back(at(mid - 9, kOuter));
    outline.push_back(at(mid + 9, kOuter));
    outline.push_back(at(mid + 16, kRoot));
  }
  return joined({roundedPolygon(outline, 0.6), circle(centre, 3.4)});
}

// A frame between two rows of perforations.
QPainterPath filmStrip() {
  QPainterPath path = paint::roundedRect(QRectF(3, 4.5, 18, 15), 2);
  path.addPath(polylines({{{7, 4.5}, {7, 19.5}}, {{17, 4.5}, {17, 19.5}}}));
  for (qreal y : {8.25, 12.0, 15.75}) path.addPath(polylines({{{3, y}, {7, y}}, {{17, y}, {21, y}}}));
  return path;
}

QPainterPath magnifier() { return joined({circle({10.5, 10.5}, 6.5), polylines({{{15.3, 15.3}, {20.5, 20.5}}})}); }

QPainterPath uturnBackward() {
  QPainterPath path = polylines({{{8.5, 4}, {4, 8.5}, {8.5, 13}}});
  path.moveTo(4, 8.5);
  path.lineTo(14.5, 8.5);
  path.arcTo(square({14.5, 13.75}, 5.25), 90, -180);
  path.lineTo(10.5, 19);
  return path;
}

QPainterPath clockwiseArrow() {
  const QRectF ring = square({12, 12.8}, 8);
  QPainterPath path;
  path.arcMoveTo(ring, 35);
  path.arcTo(ring, 35, -305);
  path.addPath(polylines({{{9.6, 1.9}, {12.5, 4.8}, {9.6, 7.7}}}));
  return path;
}

QPainterPath questionMark() {
  const QRectF hook = square({12, 11.4}, 2.2);
  QPainterPath path;
  path.arcMoveTo(hook, 165);
  path.arcTo(hook, 165, -225);
  path.quadTo(12, 13.8, 12, 14.7);
  return path;
}

// An almond eye outline.
QPainterPath eyeOutline() {
  QPainterPath path;
  path.moveTo(2.5, 12);
  path.quadTo(12, 2.5, 21.5, 12);
  path.quadTo(12, 21.5, 2.5, 12);
  return path;
}

// Two sound waves right of a speaker.
QPainterPath speakerWaves() {
  QPainterPath path;
  path.moveTo(15, 9);
  path.quadTo(17, 12, 15, 15);
  path.moveTo(18, 6.5);
  path.quadTo(21.5, 12, 18, 17.5);
  return path;
}

// The outline form: the same can drawn in lines.
Glyph trashOutline() {
  Glyph g;
  g.lines = polylines({{{4, 6.2}, {20, 6.2}}, {{10, 11.5}, {10, 17.5}}, {{14, 11.5}, {14, 17.5}}});
  g.lines.addPath(roundedPolygon({{9, 6.2}, {9, 3.5}, {15, 3.5}, {15, 6.2}}, 1.2));
  g.lines.addPath(roundedPolygon({{5.8, 8.8}, {18.2, 8.8}, {17.2, 20.5}, {6.8, 20.5}}, 1.6));
  return g;
}

Glyph trash() {
  Glyph g;
  g.lines = polylines({{{4, 6.2}, {20, 6.2}}});
  g.lines.addPath(roundedPolygon({{9, 6.2}, {9, 3.5}, {15, 3.5}, {15, 6.2}}, 1.2));
  g.solid = roundedPolygon({{5.5, 8.8}, {18.5, 8.8}, {17.4, 21}, {6.6, 21}}, 1.6);
  g.cuts = polylines({{{9.8, 12}, {9.8, 17.8}}, {{14.2, 12}, {14.2, 17.8}}});
  return g;
}

// Head and shoulders of a person, the shoulders cut flat at `bottom`.
QPainterPath person(QPointF head, qreal headRadius, qreal shoulderTop, qreal halfWidth, qreal bottom) {
  QPainterPath path = circle(head, headRadius);
  QPainterPath body;
  body.moveTo(head.x() - halfWidth, bottom);
  body.cubicTo(head.x() - halfWidth, shoulderTop, head.x() + halfWidth, shoulderTop, head.x() + halfWidth, bottom);
  body.closeSubpath();
  path.addPath(body);
  return path;
}

QPainterPath speechBubble(qreal left, qreal top, qreal right, qreal bottom, bool tailLeft) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(left, top), QPointF(right, bottom)), 2.5, 2.5);
  const qreal x = tailLeft ? left + 3 : right - 3;
  path.addPath(polylines({{{x, bottom}, {tailLeft ? left + 1.5 : right - 1.5, bottom + 3}, {tailLeft ? x + 2.5 : x - 2.5, bottom}}}));
  return path;
}

const QHash<QString, Glyph>& glyphs() {
  static const QHash<QString, Glyph> table = [] {
    auto lines = [](QPainterPath path) { return Glyph{std::move(path), {}, {}}; };
    QHash<QString, Glyph> t;
    t.insert(xmark, lines(polylines({{{5, 5}, {19, 19}}, {{19, 5}, {5, 19}}})));
    t.insert(checkmark, lines(polylines({{{4.5, 12.5}, {9.5, 17.5}, {19.5, 6}}})));
    t.insert(chevronUpChevronDown,
             lines(polylines({{{7.5, 9}, {12, 4}, {16.5, 9}}, {{7.5, 15}, {12, 20}, {16.5, 15}}})));
    t.insert(bookClosed,
             lines(joined({paint::roundedRect(QRectF(5, 3.5, 13.5, 17), 1.5), polylines({{{9, 3.5}, {9, 20.5}}})})));
    t.insert(QStringLiteral("plus"), lines(polylines({{{12, 4.5}, {12, 19.5}}, {{4.5, 12}, {19.5, 12}}})));
    // The timeline's track headers and tab bar.
    t.insert(QStringLiteral("line.3.horizontal"),
             lines(polylines({{{4, 7}, {20, 7}}, {{4, 12}, {20, 12}}, {{4, 17}, {20, 17}}})));
    t.insert(QStringLiteral("link"), lines(joined({paint::roundedRect(QRectF(2.5, 8.5, 11, 7), 3.5),
                                                   paint::roundedRect(QRectF(10.5, 8.5, 11, 7), 3.5)})));
    t.insert(QStringLiteral("personalhotspot.slash"),
             lines(joined({paint::roundedRect(QRectF(2.5, 8.5, 11, 7), 3.5), paint::roundedRect(QRectF(10.5, 8.5, 11, 7), 3.5),
                           polylines({{{4, 20}, {20, 4}}})})));
    t.insert(QStringLiteral("speaker.wave.2.fill"),
             Glyph{speakerWaves(), roundedPolygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}, 1), {}});
    t.insert(QStringLiteral("speaker.slash.fill"),
             Glyph{polylines({{{15, 9}, {21, 15}}, {{21, 9}, {15, 15}}}),
                   roundedPolygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}, 1), {}});
    t.insert(QStringLiteral("eye"), Glyph{eyeOutline(), circle({12, 12}, 2.6), {}});
    t.insert(QStringLiteral("eye.slash"),
             Glyph{joined({eyeOutline(), polylines({{{4, 20}, {20, 4}}})}), circle({12, 12}, 2.6), {}});
    t.insert(QStringLiteral("camera"),
             lines(joined({paint::roundedRect(QRectF(2.5, 7, 19, 13), 2.5), circle({12, 13.5}, 3.8),
                           polylines({{{8, 7}, {9.5, 4.5}, {14.5, 4.5}, {16, 7}}})})));
    t.insert(QStringLiteral("ellipsis"), Glyph{{}, joined({circle({5, 12}, 2.1), circle({12, 12}, 2.1), circle({19, 12}, 2.1)}), {}});
    t.insert(QStringLiteral("folder"),
             lines(joined({folderOutline(2, 4.5, 22, 19.5), polylines({{{2, 9.5}, {22, 9.5}}})})));
    t.insert(QStringLiteral("questionmark.folder"),
             Glyph{joined({folderOutline(2, 4.5, 22, 19.5), questionMark()}), circle({12, 17}, 1.2), {}});
    t.insert(QStringLiteral("gearshape"), lines(gear()));
    // The account's avatar and card.
    t.insert(QStringLiteral("person.fill"), Glyph{{}, person({12, 7.5}, 4.5, 12.5, 8, 21), {}});
    {
      QPainterPath inside = person({12, 9.5}, 3.3, 14, 6, 19.5);
      t.insert(QStringLiteral("person.crop.circle"), Glyph{circle({12, 12}, 10), inside, {}});
    }
    t.insert(QStringLiteral("bubble.left.and.bubble.right"),
             lines(joined({speechBubble(2, 3.5, 14, 12, true), speechBubble(10, 10, 22, 18.5, false)})));
    // The editor window's title bar.
    t.insert(QStringLiteral("bubble.left"), lines(speechBubble(3, 4, 21, 18, true)));
    t.insert(QStringLiteral("bubble.left.fill"), Glyph{{}, speechBubble(3, 4, 21, 18, true), {}});
    t.insert(QStringLiteral("square.and.arrow.up"),
             lines(joined({polylines({{{8.5, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {15.5, 9}}}),
                           polylines({{{12, 3}, {12, 15}}, {{8.5, 6.5}, {12, 3}, {15.5, 6.5}}})})));
    t.insert(QStringLiteral("square.and.arrow.up.on.square"),
             lines(joined({polylines({{{10.5, 10}, {8, 10}, {8, 21}, {20, 21}, {20, 10}, {17.5, 10}}}),
                           polylines({{{5, 18}, {4, 18}, {4, 7}, {6, 7}}}),
                           polylines({{{14, 3}, {14, 15}}, {{11, 6}, {14, 3}, {17, 6}}})})));
    // The project activity list.
    {
      QPainterPath arc;
      arc.arcMoveTo(QRectF(3, 3, 18, 18), 150);
      arc.arcTo(QRectF(3, 3, 18, 18), 150, -300);
      t.insert(QStringLiteral("clock.arrow.circlepath"),
               lines(joined({arc, polylines({{{2.5, 6.5}, {4.2, 10.5}, {8, 8.5}}, {{12, 7.5}, {12, 12}, {15, 14}}})})));
      QPainterPath star;
      auto sparkle = [&star](qreal cx, qreal cy, qreal r) {
        star.moveTo(cx, cy - r);
        star.quadTo(cx, cy, cx + r, cy);
        star.quadTo(cx, cy, cx, cy + r);
        star.quadTo(cx, cy, cx - r, cy);
        star.quadTo(cx, cy, cx, cy - r);
        star.closeSubpath();
      };
      sparkle(10, 13, 8);
      sparkle(18.5, 5.5, 3.5);
      t.insert(QStringLiteral("sparkles"), Glyph{{}, star, {}});
      QPainterPath camera = paint::roundedRect(QRectF(2, 6, 14, 12), 2.5);
      QPainterPath lens;
      lens.moveTo(17, 10.5);
      lens.lineTo(22, 7.5);
      lens.lineTo(22, 16.5);
      lens.lineTo(17, 13.5);
      lens.closeSubpath();
      t.insert(QStringLiteral("video.fill"), Glyph{{}, joined({camera, lens}), {}});
      QPainterPath mountains;
      mountains.moveTo(5, 17);
      mountains.lineTo(10, 11);
      mountains.lineTo(13, 14.5);
      mountains.lineTo(15.5, 12);
      mountains.lineTo(19, 17);
      t.insert(QStringLiteral("photo.fill"),
               Glyph{{}, paint::roundedRect(QRectF(2.5, 4.5, 19, 15), 2.5), joined({mountains, circle({16, 8.5}, 1.2)})});
      t.insert(QStringLiteral("music.note"),
               Glyph{polylines({{{14.5, 17}, {14.5, 3.5}, {19, 6}}}), circle({11.5, 17.5}, 3), {}});
      t.insert(QStringLiteral("arrow.up.right.square.fill"),
               Glyph{{}, paint::roundedRect(QRectF(3, 3, 18, 18), 3.5),
                     polylines({{{8.5, 15.5}, {15.5, 8.5}}, {{10, 8.5}, {15.5, 8.5}, {15.5, 14}}})});
    }
    t.insert(QStringLiteral("rectangle.portrait.and.arrow.right"),
             lines(joined({polylines({{{13, 7}, {13, 3}, {4, 3}, {4, 21}, {13, 21}, {13, 17}}}),
                           polylines({{{9, 12}, {21, 12}}, {{17.5, 8.5}, {21, 12}, {17.5, 15.5}}})})));
    t.insert(QStringLiteral("clock.fill"), Glyph{{}, circle({12, 12}, 10), polylines({{{12, 6.5}, {12, 12}, {16, 14.5}}})});
    t.insert(QStringLiteral("film"), lines(filmStrip()));
    t.insert(QStringLiteral("trash.fill"), trash());
    t.insert(QStringLiteral("chevron.right"), lines(polylines({{{9, 4.5}, {16.5, 12}, {9, 19.5}}})));
    t.insert(QStringLiteral("chevron.down"), lines(polylines({{{4.5, 8.5}, {12, 16}, {19.5, 8.5}}})));
    t.insert(QStringLiteral("arrow.down.circle.fill"),
             Glyph{{}, circle({12, 12}, 10), polylines({{{12, 6.5}, {12, 17}}, {{7.8, 13}, {12, 17.2}, {16.2, 13}}})});
    t.insert(QStringLiteral("arrow.clockwise"), lines(clockwiseArrow()));
    t.insert(QStringLiteral("arrow.up.right"),
             lines(polylines({{{6.5, 17.5}, {17, 7}}, {{8.5, 7}, {17, 7}, {17, 15.5}}})));
    // The editor toolbar's controls.
    t.insert(QStringLiteral("arrow.uturn.backward"), lines(uturnBackward()));
    t.insert(QStringLiteral("arrow.uturn.forward"), lines(mirrored(uturnBackward())));
    t.insert(QStringLiteral("cursorarrow"),
             lines(roundedPolygon(
                 {{6.5, 3}, {6.5, 19}, {10.4, 15.4}, {13, 21}, {15.6, 19.8}, {13.1, 14.3}, {18.5, 14.3}}, 0.5)));
    t.insert(QStringLiteral("scissors"),
             lines(joined({circle({7, 17.5}, 3), circle({17, 17.5}, 3),
                           polylines({{{8.9, 15.2}, {17.5, 3.5}}, {{15.1, 15.2}, {6.5, 3.5}}})})));
    t.insert(QStringLiteral("square.split.2x1"),
             lines(joined({paint::roundedRect(QRectF(3, 5, 18, 14), 2.5), polylines({{{12, 5}, {12, 19}}})})));
    t.insert(QStringLiteral("minus.magnifyingglass"),
             lines(joined({magnifier(), polylines({{{7.7, 10.5}, {13.3, 10.5}}})})));
    t.insert(QStringLiteral("plus.magnifyingglass"),
             lines(joined({magnifier(), polylines({{{7.7, 10.5}, {13.3, 10.5}}, {{10.5, 7.7}, {10.5, 13.3}}})})));
    // The inspector's controls.
    t.insert(QStringLiteral("arrow.counterclockwise"), lines(mirrored(clockwiseArrow())));
    t.insert(QStringLiteral("chevron.left"), lines(polylines({{{15, 4.5}, {7.5, 12}, {15, 19.5}}})));
    t.insert(QStringLiteral("diamond"), lines(roundedPolygon({{12, 3}, {21, 12}, {12, 21}, {3, 12}}, 1.5)));
    t.insert(QStringLiteral("diamond.slash"),
             lines(joined({roundedPolygon({{12, 3}, {21, 12}, {12, 21}, {3, 12}}, 1.5), polylines({{{4, 20}, {20, 4}}})})));
    // The blur regions' list and span buttons.
    t.insert(QStringLiteral("square"), lines(paint::roundedRect(QRectF(3.5, 3.5, 17, 17), 3)));
    {
      Glyph box{{}, paint::roundedRect(QRectF(3, 3, 18, 18), 3.5), {}};
      box.cuts = polylines({{{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}});
      t.insert(QStringLiteral("checkmark.square.fill"), box);
    }
    t.insert(QStringLiteral("trash"), trashOutline());
    t.insert(QStringLiteral("arrow.right.to.line"),
             lines(polylines({{{3, 12}, {16, 12}}, {{12, 8}, {16, 12}, {12, 16}}, {{20, 5}, {20, 19}}})));
    t.insert(QStringLiteral("arrow.left.to.line"),
             lines(polylines({{{21, 12}, {8, 12}}, {{12, 8}, {8, 12}, {12, 16}}, {{4, 5}, {4, 19}}})));
    t.insert(QStringLiteral("diamond.fill"), Glyph{{}, roundedPolygon({{12, 2.5}, {21.5, 12}, {12, 21.5}, {2.5, 12}}, 1.5), {}});
    t.insert(QStringLiteral("crop"), lines(polylines({{{6.5, 2.5}, {6.5, 17.5}, {21.5, 17.5}}, {{2.5, 6.5}, {17.5, 6.5}, {17.5, 21.5}}})));
    t.insert(QStringLiteral("arrow.left.and.right"),
             lines(polylines({{{3, 12}, {21, 12}}, {{7, 8}, {3, 12}, {7, 16}}, {{17, 8}, {21, 12}, {17, 16}}})));
    t.insert(QStringLiteral("arrow.up.and.down"),
             lines(polylines({{{12, 3}, {12, 21}}, {{8, 7}, {12, 3}, {16, 7}}, {{8, 17}, {12, 21}, {16, 17}}})));
    t.insert(QStringLiteral("star.fill"),
             Glyph{{}, roundedPolygon({{12, 2.5}, {14.6, 8.6}, {21.5, 9.2}, {16.2, 13.6}, {17.9, 20.5}, {12, 16.8},
                                       {6.1, 20.5}, {7.8, 13.6}, {2.5, 9.2}, {9.4, 8.6}}, 0.8), {}});
    t.insert(QStringLiteral("sparkle.magnifyingglass"),
             Glyph{joined({magnifier()}), roundedPolygon({{10.5, 6.5}, {11.5, 9.5}, {14.5, 10.5}, {11.5, 11.5}, {10.5, 14.5},
                                                          {9.5, 11.5}, {6.5, 10.5}, {9.5, 9.5}}, 0.3), {}});
    t.insert(QStringLiteral("exclamationmark.triangle"),
             lines(joined({roundedPolygon({{12, 2.5}, {22, 20.5}, {2, 20.5}}, 2), polylines({{{12, 8.5}, {12, 14}}}),
                           circle({12, 17.3}, 0.4)})));
    t.insert(QStringLiteral("exclamationmark.triangle.fill"),
             Glyph{{}, roundedPolygon({{12, 2.5}, {22, 20.5}, {2, 20.5}}, 2),
                   joined({polylines({{{12, 8.5}, {12, 14}}}), circle({12, 17.3}, 0.4)})});
    t.insert(QStringLiteral("doc.on.doc"), lines(joined({paint::roundedRect(QRectF(8, 7, 11.5, 14.5), 2),
                                                         polylines({{{5, 16.5}, {4.5, 16.5}, {4.5, 2.5}, {15.5, 2.5}, {15.5, 4}}})})));
    t.insert(QStringLiteral("info.circle"),
             Glyph{joined({circle({12, 12}, 9.5), polylines({{{12, 10.5}, {12, 17}}})}), circle({12, 7.3}, 1.2), {}});
    // The preview's header and transport.
    auto solid = [](QPainterPath path) { return Glyph{{}, std::move(path), {}}; };
    const QPainterPath play = roundedPolygon({{7, 4.5}, {19.5, 12}, {7, 19.5}}, 1.2);
    t.insert(QStringLiteral("play.fill"), solid(play));
    t.insert(QStringLiteral("pause.fill"), solid(joined({paint::roundedRect(QRectF(6, 4.5, 4.2, 15), 1.2),
                                                         paint::roundedRect(QRectF(13.8, 4.5, 4.2, 15), 1.2)})));
    const QPainterPath toEnd = joined({roundedPolygon({{4.5, 5}, {15.5, 12}, {4.5, 19}}, 1),
                                       paint::roundedRect(QRectF(16.5, 5, 3, 14), 1)});
    t.insert(QStringLiteral("forward.end.fill"), solid(toEnd));
    t.insert(QStringLiteral("backward.end.fill"), solid(mirrored(toEnd)));
    const QPainterPath frameOn = joined({paint::roundedRect(QRectF(4.5, 5, 3, 14), 1),
                                         roundedPolygon({{9.5, 5}, {19.5, 12}, {9.5, 19}}, 1)});
    t.insert(QStringLiteral("forward.frame.fill"), solid(frameOn));
    t.insert(QStringLiteral("backward.frame.fill"), solid(mirrored(frameOn)));
    {
      QPainterPath waves;
      const QRectF inner(9.5, 8.5, 7, 7), outer(7.5, 5, 13, 14);
      waves.arcMoveTo(inner, 50);
      waves.arcTo(inner, 50, -100);
      waves.arcMoveTo(outer, 50);
      waves.arcTo(outer, 50, -100);
      t.insert(QStringLiteral("speaker.wave.2"),
               Glyph{waves, roundedPolygon({{3, 9}, {6.5, 9}, {11, 5}, {11, 19}, {6.5, 15}, {3, 15}}, 0.8), {}});
    }
    // The settings and help windows' sidebars and pages.
    t.insert(QStringLiteral("person.circle"),
             lines(joined({circle({12, 12}, 10), circle({12, 9.5}, 3.3), polylines({{{6.5, 18.5}, {9, 15}, {15, 15}, {17.5, 18.5}}})})));
    t.insert(QStringLiteral("paintpalette"),
             Glyph{roundedPolygon({{3, 12}, {7, 4}, {17, 4}, {21, 10}, {17, 13}, {19, 18}, {12, 20.5}, {5, 18}}, 3),
                   joined({circle({8.5, 9}, 1.3), circle({12.5, 7.5}, 1.3), circle({16, 9}, 1.3)}), {}});
    t.insert(QStringLiteral("square.stack.3d.up"),
             lines(joined({roundedPolygon({{12, 3}, {21, 7.5}, {12, 12}, {3, 7.5}}, 0.8),
                           polylines({{{3, 12}, {12, 16.5}, {21, 12}}, {{3, 16.5}, {12, 21}, {21, 16.5}}})})));
    t.insert(QStringLiteral("paperplane"),
             lines(joined({roundedPolygon({{3, 11}, {21, 3.5}, {14, 21}, {11, 13}}, 0.8), polylines({{{11, 13}, {21, 3.5}}})})));
    t.insert(QStringLiteral("book.closed.fill"),
             Glyph{{}, paint::roundedRect(QRectF(5, 3.5, 13.5, 17), 1.5), polylines({{{9, 3.5}, {9, 20.5}}})});
    t.insert(QStringLiteral("book.fill"),
             Glyph{{}, joined({roundedPolygon({{2.5, 5}, {11.3, 6.5}, {11.3, 20}, {2.5, 18.5}}, 1),
                               roundedPolygon({{12.7, 6.5}, {21.5, 5}, {21.5, 18.5}, {12.7, 20}}, 1)}), {}});
    t.insert(QStringLiteral("internaldrive"),
             Glyph{paint::roundedRect(QRectF(2.5, 7, 19, 10), 2.5), circle({17.5, 12}, 1.2), {}});
    t.insert(QStringLiteral("stethoscope"),
             Glyph{joined({polylines({{{6, 3.5}, {5, 3.5}, {5, 9}}, {{12, 3.5}, {13, 3.5}, {13, 9}}}),
                           QPainterPath([] { QPainterPath p; p.moveTo(5, 9); p.cubicTo(5, 14, 13, 14, 13, 9); return p; }()),
                           QPainterPath([] { QPainterPath p; p.moveTo(9, 12.8); p.cubicTo(9, 21, 18, 21, 18, 15); return p; }())}),
                   circle({18, 13}, 2.3), {}});
    t.insert(QStringLiteral("keyboard"),
             Glyph{paint::roundedRect(QRectF(2, 6, 20, 12), 2),
                   joined({circle({6, 10}, 0.9), circle({9.3, 10}, 0.9), circle({12.6, 10}, 0.9), circle({15.9, 10}, 0.9),
                           circle({19, 10}, 0.9)}),
                   polylines({{{7, 14.5}, {17, 14.5}}})});
    t.insert(QStringLiteral("network"),
             lines(joined({circle({12, 12}, 9.5), polylines({{{2.5, 12}, {21.5, 12}}}),
                           QPainterPath([] { QPainterPath p; p.addEllipse(QRectF(8, 2.5, 8, 19)); return p; }())})));
    t.insert(QStringLiteral("magnifyingglass"), lines(joined({circle({10, 10}, 6.5), polylines({{{14.8, 14.8}, {20.5, 20.5}}})})));
    t.insert(QStringLiteral("arrow.down.circle"),
             lines(joined({circle({12, 12}, 10), polylines({{{12, 6.5}, {12, 17}}, {{7.5, 12.5}, {12, 17}, {16.5, 12.5}}})})));
    t.insert(QStringLiteral("checkmark.circle.fill"),
             Glyph{{}, circle({12, 12}, 10), polylines({{{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}})});
    t.insert(QStringLiteral("puzzlepiece.extension.fill"),
             Glyph{{}, joined({paint::roundedRect(QRectF(3, 7, 14, 14), 1.5), circle({10, 6}, 2.5), circle({18, 14}, 2.5)}), {}});
    t.insert(QStringLiteral("gearshape.fill"), Glyph{{}, gear(), {}});
    {
      QPainterPath dots;
      for (int i = 0; i < 10; ++i) {
        const qreal a = i * 2 * M_PI / 10;
        dots.addPath(circle({12 + 9 * std::cos(a), 12 + 9 * std::sin(a)}, 1.1));
      }
      t.insert(QStringLiteral("circle.dotted"), Glyph{{}, dots, {}});
    }
    // The media panel: its rail, the library tab's tiles, toolbar and menus.
    t.insert(QStringLiteral("folder.fill"), Glyph{{}, folderOutline(2, 4.5, 22, 19.5), {}});
    t.insert(QStringLiteral("folder.badge.plus"),
             lines(joined({folderOutline(2, 4.5, 22, 19.5), polylines({{{12, 10}, {12, 17}}, {{8.5, 13.5}, {15.5, 13.5}}})})));
    t.insert(QStringLiteral("waveform"),
             lines(polylines({{{3, 10}, {3, 14}}, {{7, 7}, {7, 17}}, {{11, 4}, {11, 20}}, {{15, 8}, {15, 16}},
                              {{19, 10.5}, {19, 13.5}}})));
    t.insert(QStringLiteral("captions.bubble"),
             lines(joined({speechBubble(2.5, 4, 21.5, 18, true), polylines({{{6.5, 9}, {12, 9}}, {{14, 9}, {17.5, 9}},
                                                                          {{6.5, 13}, {10, 13}}, {{12, 13}, {17.5, 13}}})})));
    t.insert(QStringLiteral("list.bullet.rectangle"),
             lines(joined({paint::roundedRect(QRectF(2.5, 4.5, 19, 15), 2),
                           polylines({{{10, 9}, {18, 9}}, {{10, 12}, {18, 12}}, {{10, 15}, {18, 15}}}),
                           circle({6.5, 9}, 0.6), circle({6.5, 12}, 0.6), circle({6.5, 15}, 0.6)})));
    t.insert(QStringLiteral("rectangle.portrait.badge.plus"),
             lines(joined({paint::roundedRect(QRectF(4, 2.5, 11, 18), 2),
                           polylines({{{18.5, 14}, {18.5, 21}}, {{15, 17.5}, {22, 17.5}}})})));
    t.insert(QStringLiteral("rectangle.3.group"),
             lines(joined({paint::roundedRect(QRectF(2.5, 4, 8.5, 7), 1.5), paint::roundedRect(QRectF(13, 4, 8.5, 7), 1.5),
                           paint::roundedRect(QRectF(2.5, 13, 19, 7), 1.5)})));
    t.insert(QStringLiteral("photo"),
             lines(joined({paint::roundedRect(QRectF(2.5, 4.5, 19, 15), 2), polylines({{{3, 17}, {9, 11}, {13, 15}, {16, 12.5}, {21, 17}}}),
                           circle({15.5, 8.5}, 1.5)})));
    t.insert(QStringLiteral("photo.on.rectangle.angled"),
             lines(joined({paint::roundedRect(QRectF(2.5, 7, 15, 12), 2), polylines({{{3, 17}, {8, 12.5}, {11.5, 15.5}, {17, 11}}}),
                           polylines({{{6, 4.5}, {20, 3}, {21.5, 15}, {19, 15.3}}})})));
    t.insert(QStringLiteral("film.stack"),
             lines(joined({paint::roundedRect(QRectF(3, 7.5, 18, 13), 2), polylines({{{5, 5}, {19, 5}}, {{7, 2.5}, {17, 2.5}}}),
                           polylines({{{3, 11}, {21, 11}}, {{3, 17}, {21, 17}}})})));
    t.insert(QStringLiteral("sparkles"),
             Glyph{{}, joined({roundedPolygon({{10, 3}, {12, 9}, {18, 11}, {12, 13}, {10, 19}, {8, 13}, {2, 11}, {8, 9}}, 0.5),
                               roundedPolygon({{18, 2}, {19, 5}, {22, 6}, {19, 7}, {18, 10}, {17, 7}, {14, 6}, {17, 5}}, 0.3)}),
                   {}});
    t.insert(QStringLiteral("textformat"), lines(polylines({{{3, 19}, {8, 5}, {13, 19}}, {{5, 14}, {11, 14}},
                                                           {{15, 11}, {21, 11}}, {{18, 11}, {18, 19}}})));
    t.insert(QStringLiteral("doc.text"),
             lines(joined({roundedPolygon({{5, 2.5}, {14, 2.5}, {19, 7.5}, {19, 21.5}, {5, 21.5}}, 1.5),
                           polylines({{{8.5, 11}, {15.5, 11}}, {{8.5, 14.5}, {15.5, 14.5}}, {{8.5, 18}, {13, 18}}})})));
    t.insert(QStringLiteral("doc.text.magnifyingglass"),
             lines(joined({roundedPolygon({{4, 2.5}, {13, 2.5}, {17, 6.5}, {17, 11}}, 1),
                           polylines({{{4, 2.5}, {4, 21.5}, {11, 21.5}}, {{7, 9}, {13, 9}}}), circle({15, 16}, 3.5),
                           polylines({{{17.5, 18.5}, {21, 22}}})})));
    t.insert(QStringLiteral("xmark.circle.fill"),
             Glyph{{}, circle({12, 12}, 10), polylines({{{8.5, 8.5}, {15.5, 15.5}}, {{15.5, 8.5}, {8.5, 15.5}}})});
    t.insert(QStringLiteral("rectangle.grid.2x2"),
             lines(joined({paint::roundedRect(QRectF(3, 3, 7.5, 7.5), 1.5), paint::roundedRect(QRectF(13.5, 3, 7.5, 7.5), 1.5),
                           paint::roundedRect(QRectF(3, 13.5, 7.5, 7.5), 1.5), paint::roundedRect(QRectF(13.5, 13.5, 7.5, 7.5), 1.5)})));
    t.insert(QStringLiteral("square.grid.2x2"),
             lines(joined({paint::roundedRect(QRectF(3, 3, 18, 18), 2), polylines({{{12, 3}, {12, 21}}, {{3, 12}, {21, 12}}})})));
    t.insert(QStringLiteral("rectangle.split.1x2"),
             lines(joined({paint::roundedRect(QRectF(3, 3, 18, 18), 2), polylines({{{3, 12}, {21, 12}}})})));
    t.insert(QStringLiteral("arrow.up.arrow.down"),
             lines(polylines({{{8, 20}, {8, 4}}, {{4, 8}, {8, 4}, {12, 8}}, {{16, 4}, {16, 20}}, {{12, 16}, {16, 20}, {20, 16}}})));
    t.insert(QStringLiteral("line.3.horizontal.decrease"),
             lines(polylines({{{3, 7}, {21, 7}}, {{6.5, 12}, {17.5, 12}}, {{10, 17}, {14, 17}}})));
    t.insert(QStringLiteral("arrow.left.arrow.right"),
             lines(polylines({{{3, 8}, {20, 8}}, {{16, 4}, {20, 8}, {16, 12}}, {{21, 16}, {4, 16}}, {{8, 12}, {4, 16}, {8, 20}}})));
    t.insert(QStringLiteral("square.fill"), Glyph{{}, paint::roundedRect(QRectF(4, 4, 16, 16), 2.5), {}});
    t.insert(QStringLiteral("wand.and.stars"),
             Glyph{polylines({{{3, 21}, {14, 10}}}),
                   joined({roundedPolygon({{17, 2}, {18, 5}, {21, 6}, {18, 7}, {17, 10}, {16, 7}, {13, 6}, {16, 5}}, 0.3),
                           circle({7, 5}, 1), circle({20, 15}, 1)}),
                   {}});
    t.insert(QStringLiteral("aspectratio"),
             lines(joined({paint::roundedRect(QRectF(2.5, 5, 19, 14), 2), polylines({{{6, 11}, {6, 8.5}, {8.5, 8.5}},
                                                                                      {{18, 13}, {18, 15.5}, {15.5, 15.5}}})})));
    t.insert(QStringLiteral("ruler"),
             lines(joined({paint::roundedRect(QRectF(2.5, 8, 19, 8), 1.5),
                           polylines({{{6, 8}, {6, 11}}, {{9.5, 8}, {9.5, 12}}, {{13, 8}, {13, 11}}, {{16.5, 8}, {16.5, 12}}})})));
    // The agent panel's symbols.
    {
      const QPainterPath bolt = roundedPolygon({{13.5, 2}, {5, 13.5}, {11, 13.5}, {10, 22}, {19, 10}, {13, 10}}, 0.6);
      t.insert(QStringLiteral("bolt.fill"), Glyph{{}, bolt, {}});
      t.insert(QStringLiteral("bolt.circle"),
               Glyph{circle({12, 12}, 10),
                     QTransform().translate(12, 12).scale(0.55, 0.55).translate(-12, -12).map(bolt), {}});
    }
    t.insert(QStringLiteral("arrow.down"), lines(polylines({{{12, 3.5}, {12, 20}}, {{5.5, 13.5}, {12, 20}, {18.5, 13.5}}})));
    t.insert(QStringLiteral("arrow.up"), lines(polylines({{{12, 20.5}, {12, 4}}, {{5.5, 10.5}, {12, 4}, {18.5, 10.5}}})));
    t.insert(QStringLiteral("stop.fill"), Glyph{{}, paint::roundedRect(QRectF(5, 5, 14, 14), 2.5), {}});
    {
      const QPainterPath capsule = paint::roundedRect(QRectF(8.5, 2.5, 7, 12.5), 3.5);
      const QPainterPath stand = polylines({{{5, 11}, {5, 12}, {6, 15}, {9, 17.5}, {12, 18}, {15, 17.5}, {18, 15}, {19, 12}, {19, 11}},
                                            {{12, 18}, {12, 21.5}}});
      t.insert(QStringLiteral("mic"), lines(joined({capsule, stand})));
      t.insert(QStringLiteral("mic.fill"), Glyph{stand, capsule, {}});
    }
    t.insert(QStringLiteral("trash"),
             lines(joined({polylines({{{3.5, 6}, {20.5, 6}}, {{9, 6}, {9.5, 3.5}, {14.5, 3.5}, {15, 6}},
                                      {{10, 10}, {10, 17}}, {{14, 10}, {14, 17}}}),
                           roundedPolygon({{5.5, 6}, {18.5, 6}, {17.5, 21}, {6.5, 21}}, 1.2)})));
    t.insert(QStringLiteral("brain"),
             lines(joined({polylines({{{12, 4}, {12, 20}}}),
                           roundedPolygon({{12, 4}, {8, 3.5}, {5, 6}, {3.5, 10}, {4.5, 14}, {6, 18}, {9, 20.5}, {12, 20}}, 2),
                           roundedPolygon({{12, 4}, {16, 3.5}, {19, 6}, {20.5, 10}, {19.5, 14}, {18, 18}, {15, 20.5}, {12, 20}}, 2),
                           polylines({{{6.5, 10}, {9, 11}}, {{17.5, 10}, {15, 11}}, {{7, 15}, {9.5, 14.5}}, {{17, 15}, {14.5, 14.5}}})})));
    t.insert(QStringLiteral("radio"),
             lines(joined({paint::roundedRect(QRectF(2.5, 8, 19, 13), 2), circle({15.5, 14.5}, 3.2),
                           polylines({{{5.5, 12}, {10, 12}}, {{5.5, 15}, {10, 15}}, {{5.5, 18}, {10, 18}}, {{6, 8}, {17, 3}}})})));
    t.insert(QStringLiteral("photo.artframe"),
             lines(joined({paint::roundedRect(QRectF(2.5, 3.5, 19, 17), 1.5), paint::roundedRect(QRectF(6, 7, 12, 10), 1),
                           polylines({{{6, 15}, {10, 11}, {13, 14}, {15, 12.5}, {18, 15}}})})));
    t.insert(QStringLiteral("rectangle.portrait"), lines(paint::roundedRect(QRectF(6, 2.5, 12, 19), 2.5)));
    t.insert(QStringLiteral("sparkles.rectangle.stack"),
             lines(joined({paint::roundedRect(QRectF(3, 8, 18, 13), 2), polylines({{{5, 5}, {19, 5}}, {{7, 2.5}, {17, 2.5}}}),
                           roundedPolygon({{12, 10.5}, {13, 13.5}, {16, 14.5}, {13, 15.5}, {12, 18.5}, {11, 15.5}, {8, 14.5}, {11, 13.5}}, 0.3)})));
    t.insert(QStringLiteral("square.stack.3d.forward.dottedline"),
             lines(joined({paint::roundedRect(QRectF(8, 2.5, 13.5, 13.5), 2),
                           polylines({{{5, 6}, {5, 19}, {18, 19}}, {{2.5, 9}, {2.5, 10}}, {{2.5, 13}, {2.5, 14}},
                                      {{2.5, 17}, {2.5, 18}}, {{2.5, 21.5}, {3.5, 21.5}}, {{7, 21.5}, {8, 21.5}},
                                      {{11, 21.5}, {12, 21.5}}, {{15, 21.5}, {16, 21.5}}})})));
    t.insert(QStringLiteral("rectangle.stack.badge.plus"),
             lines(joined({paint::roundedRect(QRectF(2.5, 7, 15, 13), 2), polylines({{{5, 4.5}, {15, 4.5}}}),
                           circle({18, 18}, 4), polylines({{{18, 16}, {18, 20}}, {{16, 18}, {20, 18}}})})));
    t.insert(QStringLiteral("person.crop.rectangle.badge.plus"),
             lines(joined({paint::roundedRect(QRectF(2.5, 4, 17, 14), 2), circle({11, 9.5}, 2.6),
                           polylines({{{6.5, 17.5}, {7.5, 15}, {11, 13.8}, {14.5, 15}, {15.5, 17.5}}}), circle({19, 18.5}, 3.5),
                           polylines({{{19, 16.8}, {19, 20.2}}, {{17.3, 18.5}, {20.7, 18.5}}})})));
    // The generation panel's controls.
    t.insert(QStringLiteral("video"),
             lines(joined({paint::roundedRect(QRectF(2, 6.5, 14, 11), 2), polylines({{{16, 10.5}, {22, 7}, {22, 17}, {16, 13.5}}})})));
    t.insert(QStringLiteral("photo.badge.plus"),
             lines(joined({paint::roundedRect(QRectF(2, 6, 15, 13), 2), polylines({{{2.5, 17}, {7.5, 12}, {11, 15.5}, {16.5, 11}}}),
                           polylines({{{19, 2.5}, {19, 8.5}}, {{16, 5.5}, {22, 5.5}}})})));
    t.insert(QStringLiteral("video.badge.plus"),
             lines(joined({paint::roundedRect(QRectF(2, 8, 12, 10), 2), polylines({{{14, 11.5}, {18.5, 9}, {18.5, 17}, {14, 14.5}}}),
                           polylines({{{19.5, 1.5}, {19.5, 7.5}}, {{16.5, 4.5}, {22.5, 4.5}}})})));
    t.insert(QStringLiteral("person.wave.2"),
             lines(joined({circle({9, 7.5}, 3.5), polylines({{{3, 20}, {3.5, 16.5}, {6, 14}, {12, 14}, {14.5, 16.5}, {15, 20}}}),
                           polylines({{{17, 5}, {18.5, 7.5}, {17, 10}}, {{19.5, 3}, {22, 7.5}, {19.5, 12}}})})));
    t.insert(QStringLiteral("dollarsign.circle.fill"),
             Glyph{{}, circle({12, 12}, 10),
                   polylines({{{15, 8.5}, {13.5, 7.5}, {10.5, 7.5}, {9, 9}, {9.5, 11}, {14.5, 13}, {15, 15}, {13.5, 16.5}, {10.5, 16.5}, {9, 15.5}},
                              {{12, 5.5}, {12, 18.5}}})});
    // The reels and templates tabs.
    t.insert(QStringLiteral("globe"),
             lines(joined({circle({12, 12}, 9.5), polylines({{{2.5, 12}, {21.5, 12}}, {{12, 2.5}, {9, 7}, {8.5, 12}, {9, 17}, {12, 21.5}},
                                                             {{12, 2.5}, {15, 7}, {15.5, 12}, {15, 17}, {12, 21.5}}})})));
    t.insert(QStringLiteral("number"),
             lines(polylines({{{9.5, 3}, {7.5, 21}}, {{16.5, 3}, {14.5, 21}}, {{4, 8.5}, {20.5, 8.5}}, {{3.5, 15.5}, {20, 15.5}}})));
    t.insert(QStringLiteral("timer"),
             lines(joined({circle({12, 13}, 8.5), polylines({{{12, 13}, {15.5, 9.5}}, {{9.5, 2.5}, {14.5, 2.5}}, {{12, 2.5}, {12, 4.5}}})})));
    t.insert(QStringLiteral("textformat.123"),
             lines(polylines({{{3, 8}, {4.5, 7}, {4.5, 17}}, {{7.5, 8.5}, {9, 7}, {11.5, 7}, {12.5, 8.5}, {12, 10.5}, {7.5, 17}, {13, 17}},
                              {{15.5, 7.5}, {17, 7}, {19.5, 7}, {20.5, 8.5}, {20, 11}, {18, 12}, {20, 13}, {21, 15}, {20, 16.5}, {17.5, 17}, {15.5, 16}}})));
    t.insert(QStringLiteral("rectangle.inset.bottomright.filled"),
             Glyph{paint::roundedRect(QRectF(2.5, 4.5, 19, 15), 2), paint::roundedRect(QRectF(12.5, 11.5, 6, 5), 1), {}});
    t.insert(QStringLiteral("arrow.up.left.and.arrow.down.right"),
             lines(polylines({{{4, 10}, {4, 4}, {10, 4}}, {{4, 4}, {10.5, 10.5}}, {{20, 14}, {20, 20}, {14, 20}}, {{20, 20}, {13.5, 13.5}}})));
    t.insert(QStringLiteral("person.crop.rectangle"),
             lines(joined({paint::roundedRect(QRectF(2.5, 4, 19, 16), 2), circle({12, 10}, 2.8),
                           polylines({{{7, 20}, {7.5, 17}, {10, 15}, {14, 15}, {16.5, 17}, {17, 20}}})})));
    t.insert(QStringLiteral("person.2.crop.square.stack"),
             lines(joined({paint::roundedRect(QRectF(5, 6, 16.5, 15.5), 2), polylines({{{2.5, 17}, {2.5, 3.5}, {16, 3.5}}}),
                           circle({10.5, 12}, 2), circle({16, 12}, 2),
                           polylines({{{7.5, 21}, {8, 17.5}, {10.5, 16}, {12.5, 17.5}}, {{13.5, 17.5}, {16, 16}, {18.5, 17.5}, {19, 21}}})})));
    t.insert(QStringLiteral("rectangle.inset.filled.and.person.filled"),
             Glyph{paint::roundedRect(QRectF(2, 3, 20, 13), 2),
                   joined({paint::roundedRect(QRectF(5, 6, 9, 7), 1), person({17, 16.5}, 2, 19.5, 4, 22)}), {}});
    t.insert(QStringLiteral("rectangle.portrait.on.rectangle.portrait"),
             lines(joined({paint::roundedRect(QRectF(8, 2.5, 11, 16), 2), polylines({{{5, 6}, {5, 21.5}, {15.5, 21.5}}})})));
    // The captions, audio and queue tabs of the media panel.
    t.insert(QStringLiteral("exclamationmark.bubble"),
             lines(joined({speechBubble(2.5, 3.5, 21.5, 18, true), polylines({{{12, 6.5}, {12, 11}}, {{12, 13.8}, {12, 14.2}}})})));
    t.insert(QStringLiteral("highlighter"),
             lines(joined({roundedPolygon({{14, 3}, {20.5, 9.5}, {11, 19}, {4.5, 12.5}}, 1),
                           polylines({{{7, 15}, {4, 18}, {3, 21}, {6, 20}, {9, 17}}})})));
    t.insert(QStringLiteral("text.badge.minus"),
             lines(polylines({{{3, 6}, {14, 6}}, {{3, 11}, {14, 11}}, {{3, 16}, {9, 16}}, {{14, 17}, {21, 17}}})));
    t.insert(QStringLiteral("checkmark.bubble"),
             lines(joined({speechBubble(2.5, 3.5, 21.5, 18, true), polylines({{{8, 10.5}, {11, 13.5}, {16, 7.5}}})})));
    t.insert(QStringLiteral("face.smiling"),
             Glyph{joined({circle({12, 12}, 9.5), polylines({{{8, 14}, {10, 16}, {14, 16}, {16, 14}}})}),
                   joined({circle({9, 9.5}, 1.2), circle({15, 9.5}, 1.2)}), {}});
    t.insert(QStringLiteral("waveform.badge.mic"),
             lines(joined({polylines({{{3, 10}, {3, 14}}, {{7, 6}, {7, 18}}, {{11, 9}, {11, 15}}}),
                           paint::roundedRect(QRectF(15, 4, 5, 9), 2.5),
                           polylines({{{13, 11}, {13.5, 13.5}, {15.5, 15.5}, {19.5, 15.5}, {21.5, 13.5}, {22, 11}}, {{17.5, 15.5}, {17.5, 20}}})})));
    t.insert(QStringLiteral("clock"),
             lines(joined({circle({12, 12}, 9.5), polylines({{{12, 6.5}, {12, 12}, {16, 14.5}}})})));
    t.insert(QStringLiteral("arrow.triangle.2.circlepath"),
             lines(polylines({{{4.5, 10}, {6.5, 6.5}, {10, 4.5}, {14, 4.5}, {17.5, 6.5}, {19.5, 10}},
                              {{16.5, 9}, {19.5, 10}, {21, 7}},
                              {{19.5, 14}, {17.5, 17.5}, {14, 19.5}, {10, 19.5}, {6.5, 17.5}, {4.5, 14}},
                              {{7.5, 15}, {4.5, 14}, {3, 17}}})));
    t.insert(QStringLiteral("minus.circle"),
             lines(joined({circle({12, 12}, 9.5), polylines({{{7.5, 12}, {16.5, 12}}})})));
    t.insert(QStringLiteral("character"),
             lines(polylines({{{4, 20}, {12, 4}, {20, 20}}, {{7, 14}, {17, 14}}})));
    t.insert(QStringLiteral("textformat.size"),
             lines(polylines({{{2.5, 19}, {7.5, 8}, {12.5, 19}}, {{4.5, 15}, {10.5, 15}},
                              {{12, 19}, {16.5, 4}, {21.5, 19}}, {{13.5, 13.5}, {19.5, 13.5}}})));
    t.insert(QStringLiteral("rectangle.fill"), Glyph{{}, paint::roundedRect(QRectF(2.5, 5, 19, 14), 2), {}});
    t.insert(QStringLiteral("a.square"),
             lines(joined({paint::roundedRect(QRectF(3, 3, 18, 18), 3),
                           polylines({{{8, 17}, {12, 7}, {16, 17}}, {{9.5, 13.5}, {14.5, 13.5}}})})));
    return t;
  }();
  return table;
}

// Heavier weights draw thicker lines, as a font's glyphs would.
qreal lineWidth(QFont::Weight weight) {
  if (weight >= QFont::Bold) return 3.2;
  if (weight >= QFont::DemiBold) return 2.8;
  if (weight >= QFont::Medium) return 2.4;
  if (weight <= QFont::Light) return 1.6;
  return 2.0;
}

// A coordinate of a line `width` pixels wide moved onto the pixel grid: odd
// widths centre on a pixel, even ones on a pixel edge, so a straight line
// covers whole pixels instead of two half-lit rows.
qreal snap(qreal v, int width) { return width % 2 ? std::floor(v) + 0.5 : std::round(v); }

// `path` scaled to pixels; with `snapWidth`, the horizontal and vertical
// straight segments are moved onto the pixel grid. Curves keep their shape.
QPainterPath scaled(const QPainterPath& path, qreal scale, std::optional<int> snapWidth) {
  QPainterPath out = QTransform::fromScale(scale, scale).map(path);
  if (!snapWidth) return out;
  const int n = out.elementCount();
  std::vector<bool> snapX(n), snapY(n);
  for (int i = 1; i < n; ++i) {
    if (!out.elementAt(i).isLineTo()) continue;
    const QPointF d = QPointF(out.elementAt(i)) - QPointF(out.elementAt(i - 1));
    if (std::abs(d.x()) < 1e-6) snapX[i] = snapX[i - 1] = true;
    if (std::abs(d.y()) < 1e-6) snapY[i] = snapY[i - 1] = true;
  }
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = out.elementAt(i);
    out.setElementPositionAt(i, snapX[i] ? snap(e.x, *snapWidth) : e.x, snapY[i] ? snap(e.y, *snapWidth) : e.y);
  }
  return out;
}

QPainterPath stroked(const QPainterPath& path, qreal scale, qreal width, bool fitted) {
  if (path.isEmpty()) return {};
  const int whole = std::max(1, checked::roundClamped<int>(width * scale));
  QPainterPathStroker stroker;
  stroker.setWidth(fitted ? whole : width * scale);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(scaled(path, scale, fitted ? std::optional<int>(whole) : std::nullopt));
}

// The glyph as one filled area, `px` pixels square. Filling a single area
// keeps a translucent colour even where lines cross. A fitted shape is
// snapped to the pixel grid for drawing at exactly that size.
QPainterPath buildShape(const Glyph& glyph, qreal width, int px, bool fitted) {
  const qreal scale = px / kGrid;
  QPainterPath shape = stroked(glyph.lines, scale, width, fitted);
  if (!glyph.solid.isEmpty()) {
    const QPainterPath solid = scaled(glyph.solid, scale, fitted ? std::optional<int>(2) : std::nullopt);
    shape = shape.isEmpty() ? solid : shape.united(solid);
  }
  if (!glyph.cuts.isEmpty()) shape = shape.subtracted(stroked(glyph.cuts, scale, width * kCutWidth, fitted));
  return shape;
}

// Shapes are built once per name, weight and pixel size; painting only
// fills them.
const QPainterPath& shape(const Glyph& glyph, const QString& name, QFont::Weight weight, int px, bool fitted) {
  static QHash<QString, QPainterPath> shapes;
  const QString key = QStringLiteral("%1:%2:%3:%4").arg(name).arg(int(weight)).arg(px).arg(fitted);
  auto found = shapes.find(key);
  if (found == shapes.end()) found = shapes.insert(key, buildShape(glyph, lineWidth(weight), px, fitted));
  return found.value();
}

// Whether the painter maps the box to the screen without turning or
// stretching it, so the symbol can be fitted to the pixel grid.
bool axisAligned(const QTransform& t) {
  return t.type() <= QTransform::TxScale && t.m11() > 0 && qFuzzyCompare(t.m11(), t.m22());
}

void draw(QPainter& painter, const QString& name, const Glyph& glyph, const QRectF& target, const QColor& color,
          int size, QFont::Weight weight) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The world transform and the pixel ratio, not deviceTransform(): a
  // widget's painter also carries its offset in the window, which the
  // painter adds again below whatever world transform is set.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QTransform device = painter.worldTransform() * QTransform::fromScale(dpr, dpr);
  if (axisAligned(device) && dpr > 0) {
    const int px = std::max(1, checked::roundClamped<int>(size * device.m11()));
    const QPointF origin = device.map(target.topLeft());
    painter.setWorldTransform(QTransform::fromTranslate(std::round(origin.x()), std::round(origin.y())) *
                              QTransform::fromScale(1 / dpr, 1 / dpr));
    painter.fillPath(shape(glyph, name, weight, px, true), color);
  } else {
    painter.translate(target.topLeft());
    painter.fillPath(shape(glyph, name, weight, size, false), color);
  }
  painter.restore();
}

QPixmap render(const QString& name, const Glyph& glyph, const QColor& color, int size, QFont::Weight weight,
               qreal dpr) {
  const int px = paint::ceilToInt(size * dpr);
  const QString key =
      QStringLiteral("tremvalo-symbol:%1:%2:%3:%4").arg(name, color.name(QColor::HexArgb)).arg(px).arg(int(weight));
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    draw(p, name, glyph, QRectF(0, 0, px, px), color, px, weight);
  }
  pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

const Glyph* find(const QString& name) {
  const auto found = glyphs().constFind(name);
  return found == glyphs().constEnd() ? nullptr : &found.value();
}

}  // namespace

QString ofMediaKind(ClipType type) {
  switch (type) {
    case ClipType::video: return QStringLiteral("film");
    case ClipType::audio: return QStringLiteral("waveform");
    case ClipType::image: return QStringLiteral("photo");
    case ClipType::text: return QStringLiteral("textformat");
    case ClipType::lottie: return QStringLiteral("sparkles");
    case ClipType::sequence: return QStringLiteral("film.stack");
  }
  return QStringLiteral("film");
}

bool isKnown(const QString& name) { return find(name) != nullptr; }

QStringList knownNames() {
  QStringList names = glyphs().keys();
  names.sort();
  return names;
}

bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color, int size,
           QFont::Weight weight) {
  const Glyph* glyph = find(name);
  if (!glyph || size <= 0) return false;
  const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
  draw(painter, name, *glyph, target, color, size, weight);
  return true;
}

QIcon icon(const QString& name, const QColor& color, int size, QFont::Weight weight) {
  const Glyph* glyph = find(name);
  if (!glyph || size <= 0) return {};
  QIcon result;
  for (qreal dpr : {1.0, 2.0}) result.addPixmap(render(name, *glyph, color, size, weight, dpr));
  return result;
}

}  // namespace tremvalo::symbols
