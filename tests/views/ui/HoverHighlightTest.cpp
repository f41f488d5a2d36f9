/*
 * Checks the hover wash by itself and as used by a sidebar row, along with the radio indicator's
 * geometry and colours. The wash has two inputs, hovered and active, which together pick a target
 * opacity that is reached by a fade. Tests therefore send an event or set a state, let the fades
 * run, and then compare the opacity or a pixel. Expected pixels are the wash blended over the dark
 * window ground.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "UiTestSupport.h"
#include "views/ui/AppTheme.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/RadioIndicator.h"
#include "views/ui/SidebarRowButton.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;

TEST(HoverHighlight, FillByActiveAndHovered) {
  struct Row {
    bool active, hovered;
    qreal opacity;
  };
  // The opacities do not add up: 0.10 for active and 0.08 for hovered give 0.15 together, not
  // 0.18.
  const Row rows[] = {{true, true, 0.15}, {true, false, 0.10}, {false, true, 0.08}, {false, false, 0}};
  for (const Row& row : rows)
    EXPECT_DOUBLE_EQ(HoverHighlight::fillOpacity(row.active, row.hovered), row.opacity)
        << row.active << row.hovered;
}

struct HoverFixture : ::testing::Test {
  void SetUp() override {
    window = darkWindow();
    view = new QWidget(window.get());
    view->setGeometry(10, 10, 40, 24);
    highlight = hoverHighlight(view, 6, false);
    window->show();
  }
  // The view starts at (10, 10) and measures 40 by 24, so its centre in the window is (10 + 20, 10
  // + 12) = (30, 22).
  QColor centre() { return pixel(grabImage(*window), QPoint(30, 22)); }
  std::unique_ptr<QWidget> window;
  QWidget* view = nullptr;
  HoverHighlight* highlight = nullptr;
};

TEST_F(HoverFixture, HoverAndActiveFadeBetweenTheirFills) {
  const QColor ground(10, 10, 10);
  EXPECT_TRUE(near(centre(), ground));  // idle: nothing drawn

  sendEnter(*view);
  EXPECT_TRUE(highlight->isHovered());
  waitForFades();
  EXPECT_DOUBLE_EQ(highlight->currentOpacity(), 0.08);
  // White at 0.08 over a ground of 10 gives about 30 per channel.
  EXPECT_TRUE(near(centre(), blend(Qt::white, 0.08, ground)));

  // Activated under the pointer: 0.08 to 0.15, eased, not a jump.
  highlight->setActive(true);
  // Read before any events run, so the fade must start from the current opacity.
  EXPECT_DOUBLE_EQ(highlight->currentOpacity(), 0.08);
  waitForFades();
  EXPECT_DOUBLE_EQ(highlight->currentOpacity(), 0.15);

  sendLeave(*view);
  waitForFades();
  // Leaving drops to the active opacity and not to 0, because the active state does not depend on
  // the pointer.
  EXPECT_DOUBLE_EQ(highlight->currentOpacity(), 0.10);
}

TEST_F(HoverFixture, HidingForgetsTheHoverAndStopsTheFade) {
  sendEnter(*view);
  // Hiding alone has to clear the hover, as no leave event is sent. The opacity is read with no
  // wait, so a fade towards 0 would fail here.
  view->hide();
  EXPECT_FALSE(highlight->isHovered());
  EXPECT_DOUBLE_EQ(highlight->currentOpacity(), 0);
  view->show();
  EXPECT_FALSE(highlight->isHovered());
}

TEST(RadioIndicator, DotOnlyWhenSelectedAndPaddingLeavesRoom) {
  struct Row {
    bool selected;
    qreal size, padding;
    QRectF dot;
  };
  // The dot is the square left after taking the padding from each side: 14 - 2 * 4 = 6, placed at
  // (4, 4). Paddings of 7 and 9 leave 0 and -4, and both must give an empty rectangle, not a
  // negative one.
  const Row rows[] = {
      {true, 14, 4, QRectF(4, 4, 6, 6)},
      {false, 14, 4, QRectF()},
      {true, 14, 7, QRectF()},  // half the size: no area left
      {true, 14, 9, QRectF()},
  };
  for (const Row& row : rows) {
    RadioIndicator radio(row.selected, row.size, row.padding);
    EXPECT_EQ(radio.size(), QSize(14, 14));
    EXPECT_EQ(radio.dotRect(), row.dot) << row.selected << " " << row.padding;
  }
}

TEST(RadioIndicator, RingIsMutedUntilSelected) {
  auto window = darkWindow();
  auto* radio = new RadioIndicator(false, 16, 4, window.get());
  radio->move(0, 0);
  window->show();
  // The left edge of the ring, and the middle.
  auto ringAndCentre = [&] {
    // Grabs afresh on each call, because an image taken before setSelected would still show the
    // old state.
    const QImage image = grabImage(*window);
    return std::pair{pixel(image, QPoint(0, 8)), pixel(image, QPoint(8, 8))};
  };
  auto [ring, centre] = ringAndCentre();
  EXPECT_TRUE(near(ring, blend(Qt::white, 0.34, QColor(10, 10, 10)), 20));
  EXPECT_TRUE(near(centre, QColor(10, 10, 10)));
  radio->setSelected(true);
  std::tie(ring, centre) = ringAndCentre();
  EXPECT_TRUE(near(centre, AppTheme::Accent::primary()));
}

TEST(SidebarRowButton, ClickRunsTheActionAndSelectionShowsAsTheActiveWash) {
  // The row's action captures this by reference. It is declared before the window, so it outlives
  // the row that the window owns.
  int clicks = 0;
  auto window = darkWindow({240, 60});
  auto* row = new SidebarRowButton("Skills", "book.closed", false, [&] { ++clicks; }, window.get());
  row->setGeometry(0, 0, 240, row->sizeHint().height());
  window->show();

  // The far right of the row is padding and spacer, yet clickable.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(230, row->height() / 2));
  EXPECT_EQ(clicks, 1);
  // A click runs the action but does not select the row; the caller does that with setSelected.
  EXPECT_FALSE(row->hover().isActive());

  // Selected under the pointer, then with the pointer gone.
  row->setSelected(true);
  waitForFades();
  // 0.15 is the opacity for active and hovered together. No enter event is sent in this test, so
  // the hover comes from the mouse click above.
  EXPECT_DOUBLE_EQ(row->hover().currentOpacity(), 0.15);
  sendLeave(*row);
  waitForFades();
  EXPECT_DOUBLE_EQ(row->hover().currentOpacity(), 0.10);
  // At x = 200 the wash is seen without text over it: white at 0.10 over 10 gives about 35 per
  // channel.
  EXPECT_TRUE(near(onScreen(*row, QPoint(200, row->height() / 2)),
                   blend(Qt::white, 0.10, QColor(10, 10, 10))));
}

}  // namespace
}  // namespace tremvalo
