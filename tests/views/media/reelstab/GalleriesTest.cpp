// The reel frame template gallery and the layout template gallery with its
// window diagrams, drawn offscreen: cells in table order with their
// descriptions, clicks reported and selection left to the caller, and the
// drawings' shapes found by their colours at the places they are due.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "views/media/reels/ReelTemplateGallery.h"
#include "views/media/templates/LayoutTemplateGallery.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

// `top` painted over `bottom`, as the drawings composite it.
QColor over(QColor top, QColor bottom, double opacity = 1.0) {
  QImage px(1, 1, QImage::Format_ARGB32_Premultiplied);
  px.fill(bottom);
  top.setAlphaF(top.alphaF() * opacity);
  QPainter(&px).fillRect(0, 0, 1, 1, top);
  return px.pixelColor(0, 0);
}

bool near(const QColor& got, const QColor& want, int tolerance = 3) {
  return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
         std::abs(got.blue() - want.blue()) <= tolerance && std::abs(got.alpha() - want.alpha()) <= tolerance;
}

std::string hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

#define EXPECT_COLOR(image, x, y, want)                                                                   \
  EXPECT_TRUE(near((image).pixelColor(int(x), int(y)), (want)))                                           \
      << "at (" << int(x) << ", " << int(y) << "): " << hex((image).pixelColor(int(x), int(y))) << " not " \
      << hex(want)

TEST(ReelTemplateGallery, CellsInOrderReportClicksAndFollowTheCaller) {
  std::vector<ReelFrameTemplate> clicked;
  ReelTemplateGallery gallery(ReelFrameTemplate::speaker, [&](ReelFrameTemplate t) { clicked.push_back(t); });
  gallery.resize(344, gallery.heightForWidth(344));
  gallery.show();
  ASSERT_EQ(gallery.cells().size(), kAllReelFrameTemplates.size());
  for (size_t i = 0; i < kAllReelFrameTemplates.size(); ++i)
    EXPECT_EQ(gallery.cells()[i]->toolTip().toStdString(), detail(kAllReelFrameTemplates[i]));
  EXPECT_EQ(gallery.columnsFor(344), 3);

  auto outlined = [&](size_t i) {
    const QImage cell = gallery.cells()[i]->grab().toImage();
    return near(cell.pixelColor(0, 39), AppTheme::Accent::timecodeColor(), 12);
  };
  EXPECT_TRUE(outlined(1));
  EXPECT_FALSE(outlined(0));
  // Clicks report, the already selected one too; the caller moves the mark.
  QTest::mouseClick(gallery.cells()[3], Qt::LeftButton, {}, QPoint(5, 88));  // on the label
  QTest::mouseClick(gallery.cells()[1], Qt::LeftButton);
  EXPECT_EQ(clicked, (std::vector{ReelFrameTemplate::screen, ReelFrameTemplate::speaker}));
  EXPECT_TRUE(outlined(1));
  gallery.setSelected(ReelFrameTemplate::screen);
  EXPECT_TRUE(outlined(3));
  EXPECT_FALSE(outlined(1));
}

TEST(ReelTemplateGallery, PreviewsDrawEachFraming) {
  const double W = 100, H = 100 * 16.0 / 9.0;
  const QColor canvas = AppTheme::Background::prominent();
  const QColor figure = over(AppTheme::Text::secondary(), canvas);
  struct Probe {
    ReelFrameTemplate t;
    double x, y;  // fractions of W and H
    QColor want;
  } probes[] = {
      {ReelFrameTemplate::automatic, 0.5, 0.42 - 0.9 * 0.14 * W / H, figure},       // the head
      {ReelFrameTemplate::automatic, 0.5, 0.42 + 1.35 * 0.14 * W / H, figure},      // the shoulders
      {ReelFrameTemplate::speaker, 0.5, 0.45 - 0.9 * 0.175 * W / H, figure},
      {ReelFrameTemplate::speaker, 0.5, 0.45 - 2.3 * 0.175 * W / H, over(canvas, canvas)},  // above the head
      {ReelFrameTemplate::duet, 0.5, 0.25 - 0.9 * 0.119 * W / H, figure},
      {ReelFrameTemplate::duet, 0.5, 0.75 - 0.9 * 0.119 * W / H, figure},
      {ReelFrameTemplate::screen, 0.165, 0.26, over(AppTheme::Accent::timecodeColor(), canvas)},  // zoom frame's edge
      {ReelFrameTemplate::screen, 0.5, 0.82 - 0.9 * 0.098 * W / H, figure},
      {ReelFrameTemplate::fill, 0.5, 0.5, figure},  // the whole video
  };
  for (const Probe& probe : probes) {
    QImage image(int(W), int(std::ceil(H)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      ReelTemplateGallery::paintPreview(p, probe.t, QRectF(0, 0, W, H));
    }
    SCOPED_TRACE(std::string(label(probe.t)));
    EXPECT_COLOR(image, probe.x * W, probe.y * H, probe.want);
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 64) << "corners are rounded off";
  }
}

TEST(LayoutTemplateGallery, CellsReportClicksAndKeepTheBlackBoxAtTheCellsSize) {
  std::vector<std::string> clicked;
  LayoutTemplateGallery gallery("screen-speaker", 9.0 / 16.0, [&](const LayoutTemplate& t) { clicked.push_back(t.id); });
  gallery.resize(344, gallery.heightForWidth(344));
  gallery.show();
  const auto& all = LayoutTemplate::all();
  ASSERT_EQ(gallery.cells().size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(gallery.cells()[i]->toolTip().toStdString(), all[i].detail);
  QTest::mouseClick(gallery.cells()[1], Qt::LeftButton);
  QTest::mouseClick(gallery.cells()[0], Qt::LeftButton, {}, QPoint(4, 80));  // beside the name
  EXPECT_EQ(clicked, (std::vector<std::string>{"screen-speaker", "talking-head"}));

  // A vertical canvas: the box is the cell's width and 70 high; the one
  // window of "Говоряща голова" fills a centred area 70 × 9 / 16 wide.
  const QImage head = gallery.cells()[0]->grab().toImage();
  const int w = head.width();
  EXPECT_COLOR(head, 6, 35, QColor(Qt::black));
  EXPECT_COLOR(head, w - 6, 35, QColor(Qt::black));
  EXPECT_COLOR(head, w / 2, 35, over(AppTheme::Text::muted(), Qt::black, 0.25));
  EXPECT_COLOR(head, w / 2 - 14, 35, over(AppTheme::Text::muted(), Qt::black, 0.25));
  EXPECT_COLOR(head, w / 2 - 22, 35, QColor(Qt::black));
  EXPECT_FALSE(near(head.pixelColor(0, 35), AppTheme::Accent::timecodeColor(), 12));
  const QImage chosen = gallery.cells()[1]->grab().toImage();
  EXPECT_TRUE(near(chosen.pixelColor(0, 35), AppTheme::Accent::timecodeColor(), 12)) << hex(chosen.pixelColor(0, 35));
}

TEST(LayoutTemplateGallery, SlotDiagramsToScaleNumberedOverlaysOnTop) {
  // A 404 × 229 area: 400 × 225 inside the 2-pixel inset.
  auto draw = [](VideoLayout layout) {
    QImage image(404, 229, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    LayoutTemplateGallery::paintSlots(p, layout, QRectF(0, 0, 404, 229));
    return image;
  };
  const QColor low = over(AppTheme::Text::muted(), Qt::black, 0.25);
  const QColor high = over(AppTheme::Text::muted(), low, 0.55);
  auto uniform = [](const QImage& image, QRect box) {
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (image.pixel(x, y) != image.pixel(box.left(), box.top())) return false;
    return true;
  };

  const QImage full = draw(VideoLayout::full);
  EXPECT_COLOR(full, 202, 114, low);
  EXPECT_TRUE(uniform(full, QRect(182, 104, 40, 20))) << "a single window carries no number";

  // Window 2 of the corner layout covers 0.685–0.965 of each side, on top.
  const QImage pip = draw(VideoLayout::pipBottomRight);
  EXPECT_COLOR(pip, 2 + 400 * 0.70, 2 + 225 * 0.70, high);
  EXPECT_COLOR(pip, 2 + 400 * 0.95, 2 + 225 * 0.95, high);
  EXPECT_COLOR(pip, 2 + 400 * 0.67, 2 + 225 * 0.70, low);
  EXPECT_COLOR(pip, 2 + 400 * 0.98, 2 + 225 * 0.98, low);

  // Four equal windows, 2 pixels apart, each numbered.
  const QImage grid = draw(VideoLayout::grid2x2);
  EXPECT_COLOR(grid, 100, 114, QColor(Qt::black));  // the gap between the rows
  for (QPoint centre : {QPoint(102, 58), QPoint(302, 58), QPoint(102, 171), QPoint(302, 171)}) {
    EXPECT_COLOR(grid, centre.x() - 60, centre.y(), low);
    EXPECT_FALSE(uniform(grid, QRect(centre - QPoint(8, 8), QSize(16, 16)))) << "a number at " << centre.x();
  }
}

}  // namespace
}  // namespace tremvalo
