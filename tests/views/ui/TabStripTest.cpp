#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "UiTestSupport.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/MouseWheelHorizontalScroll.h"
#include "views/ui/TabStrip.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;

QLabel* tabLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setFixedSize(80, 24);
  return label;
}

std::vector<TabStrip::Tab> numberedTabs(int count) {
  std::vector<TabStrip::Tab> tabs;
  for (int i = 0; i < count; ++i) {
    const QString id = QStringLiteral("t%1").arg(i);
    tabs.push_back({id, tabLabel(id)});
  }
  return tabs;
}

// Twelve 80-pixel tabs in a 300-pixel strip: most of the row is out of view.
struct StripFixture : ::testing::Test {
  void SetUp() override {
    window = darkWindow({300, 40});
    strip = new TabStrip(window.get());
    strip->setGeometry(0, 0, 300, 40);
    strip->setTabs(numberedTabs(12));
  }
  void show() {
    window->show();
    QTest::qWait(10);
  }
  // The offset that puts the tab's centre in the middle of the view.
  int centredOffset(const QString& id) {
    QScrollBar* bar = strip->scrollArea()->horizontalScrollBar();
    const int centre = strip->tabView(id)->geometry().center().x();
    return std::clamp(centre - strip->scrollArea()->viewport()->width() / 2, bar->minimum(),
                      bar->maximum());
  }
  void setOffset(int value) { strip->scrollArea()->horizontalScrollBar()->setValue(value); }

  std::unique_ptr<QWidget> window;
  TabStrip* strip = nullptr;
};

TEST_F(StripFixture, TheActiveIdItStartsWithDoesNotScroll) {
  strip->setActiveId("t10");
  show();
  EXPECT_EQ(strip->scrollOffset(), 0);
}

TEST_F(StripFixture, ANewActiveTabIsCentredWithAnEasedScroll) {
  show();
  strip->setActiveId("t6");
  const int target = centredOffset("t6");
  ASSERT_GT(target, 0);
  EXPECT_LT(strip->scrollOffset(), target);  // still on its way
  waitForFades();
  EXPECT_EQ(strip->scrollOffset(), target);
  EXPECT_EQ(strip->tabView("t6")->geometry().center().x() - strip->scrollOffset(), 150);

  // The last tab cannot be centred; the row stops at its end.
  strip->setActiveId("t11");
  waitForFades();
  EXPECT_EQ(strip->scrollOffset(), strip->scrollArea()->horizontalScrollBar()->maximum());
}

TEST_F(StripFixture, ScrollRequestsActOnlyOnAChangeToAnId) {
  show();
  strip->setScrollRequest(QString("t5"));
  EXPECT_EQ(strip->scrollOffset(), centredOffset("t5"));  // at once, no animation

  setOffset(0);
  strip->setScrollRequest(QString("t5"));  // the same request again
  EXPECT_EQ(strip->scrollOffset(), 0);
  strip->setScrollRequest(std::nullopt);
  EXPECT_EQ(strip->scrollOffset(), 0);
  strip->setScrollRequest(QString("t5"));
  EXPECT_EQ(strip->scrollOffset(), centredOffset("t5"));
}

TEST_F(StripFixture, AnUnknownIdLeavesTheStripWhereItIs) {
  show();
  setOffset(120);
  strip->setActiveId("missing");
  strip->setScrollRequest(QString("missing"));
  waitForFades();
  EXPECT_EQ(strip->scrollOffset(), 120);
}

TEST_F(StripFixture, ReplacedTabsAreDeletedAndKeptOnesSurvive) {
  QPointer<QWidget> kept = strip->tabView("t1");
  QPointer<QWidget> dropped = strip->tabView("t2");
  strip->setTabs({{"t1", kept}, {"new", tabLabel("new")}});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(strip->tabView("t1"), kept.data());
  EXPECT_EQ(strip->tabView("t2"), nullptr);
}

TEST(TabStrip, WithNoTabsOnlyTheTrailingViewShowsInsideThePadding) {
  auto window = darkWindow({300, 40});
  auto* strip = new TabStrip(window.get());
  strip->setGeometry(0, 0, 300, 40);
  auto* add = new QLabel("+");
  strip->setTrailing(add);
  window->show();
  QTest::qWait(10);
  EXPECT_EQ(add->geometry().left(), 6);
  EXPECT_TRUE(add->isVisible());
}

TEST_F(StripFixture, AVerticalWheelOverTheStripScrollsItSideways) {
  show();
  auto* wheel = strip->scrollArea()->findChild<MouseWheelHorizontalScroll*>();
  ASSERT_NE(wheel, nullptr);
  sendEnter(*strip->scrollArea());
  ASSERT_TRUE(wheel->isMonitoring());

  // A classic wheel turned towards the user over a tab: the row moves on.
  QWidget* tab = strip->tabView("t1");
  QWheelEvent down(QPointF(10, 10), tab->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tab, &down);
  const int moved = strip->scrollOffset();
  EXPECT_GT(moved, 0);

  QWheelEvent up(QPointF(10, 10), tab->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tab, &up);
  EXPECT_EQ(strip->scrollOffset(), 0);
}

TEST(TabCloseButton, TheWholeSquareClicksAndLightsUp) {
  int closes = 0;
  auto window = darkWindow({40, 40});
  auto* close = new TabCloseButton([&] { ++closes; }, window.get());
  close->move(5, 5);
  window->show();
  EXPECT_EQ(close->size(), QSize(14, 14));
  EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);

  // Next to the glyph, inside the square.
  QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(1, 7));
  EXPECT_EQ(closes, 1);

  sendEnter(*close);
  waitForFades();
  EXPECT_DOUBLE_EQ(close->hover().currentOpacity(), 0.08);
  EXPECT_DOUBLE_EQ(close->hover().cornerRadius(), 3);
  EXPECT_TRUE(near(onScreen(*close, QPoint(1, 7)), blend(Qt::white, 0.08, QColor(10, 10, 10))));
}

}  // namespace
}  // namespace tremvalo
