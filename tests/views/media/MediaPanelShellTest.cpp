// The panel's rail and tab switching, the toast banner's wait, and the
// matte sheet's sizes, colour and written file.
#include <QDir>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include "MediaPanelFixture.h"
#include "views/media/MatteSheet.h"
#include "views/media/QueueTab.h"
#include "views/media/captions/CaptionTab.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::mediatest {
namespace {

using Tab = MediaPanelView::PanelTab;

class MediaPanelShellTest : public MediaPanelTest {
 protected:
  static void enter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &e);
  }
  static void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(MediaPanelShellTest, HoverLabelsSitBesideTheirButtons) {
  load({});
  MediaPanelView& panel = show<MediaPanelView>();
  EXPECT_EQ(panel.panelTab(), Tab::media);
  EXPECT_NE(panel.tabView()->findChild<MediaGridView*>(), nullptr);
  struct Case {
    Tab tab;
    QString name;
    QPoint at;
  };
  for (const Case& c : {Case{Tab::queue, "Черга", {42, 96}}, Case{Tab::media, "Медіа", {42, 6}}}) {
    enter(panel.railButton(c.tab));
    ASSERT_NE(panel.hoverLabel(), nullptr);
    EXPECT_EQ(panel.hoverLabel()->text(), c.name);
    EXPECT_EQ(panel.hoverLabel()->pos(), c.at);
    leave(panel.railButton(c.tab));
    EXPECT_EQ(panel.hoverLabel(), nullptr);
  }
  // The next button's enter can arrive before the old one's leave.
  enter(panel.railButton(Tab::audio));
  leave(panel.railButton(Tab::captions));
  ASSERT_NE(panel.hoverLabel(), nullptr);
  EXPECT_EQ(panel.hoverLabel()->text(), "Аудіо");
}

TEST_F(MediaPanelShellTest, TicksSwitchTabsAndEachVisitStartsAfresh) {
  load({asset("a", ClipType::video, "A")});
  MediaPanelView& panel = show<MediaPanelView>();
  auto* tab = qobject_cast<MediaTab*>(panel.tabView());
  ASSERT_NE(tab, nullptr);
  tab->state().setSearchQuery("zzz");
  tab->state().chooseViewMode(MediaTabState::ViewMode::grouped);
  session().setSelectedMediaAssetIds({"a"});

  session().setMediaPanelShowQueueTabTick(session().mediaPanelShowQueueTabTick() + 1);
  EXPECT_EQ(panel.panelTab(), Tab::queue);
  EXPECT_EQ(panel.findChild<MediaTab*>(), nullptr);  // only the shown tab exists
  EXPECT_NE(panel.tabView()->findChild<QLabel*>(), nullptr);
  panel.railButton(Tab::reels)->click();
  EXPECT_EQ(panel.panelTab(), Tab::reels);
  session().setMediaPanelShowMediaTabTick(session().mediaPanelShowMediaTabTick() + 1);
  tab = qobject_cast<MediaTab*>(panel.tabView());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->state().searchQuery(), "");
  EXPECT_EQ(tab->state().viewMode(), MediaTabState::ViewMode::folder);
  EXPECT_EQ(session().selectedMediaAssetIds(), std::set<std::string>{"a"});
}

// How far the new tab has faded in; 1 when it carries no fade.
qreal tabOpacity(const MediaPanelView& panel) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel.tabView()->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

bool settle(MediaPanelView& panel) {
  return QTest::qWaitFor([&] { return !panel.isSwitching(); }, 30000);
}

TEST_F(MediaPanelShellTest, ASwitchCrossFadesTheTabAndTheRailSelection) {
  load({asset("a", ClipType::video, "A")});
  MediaPanelView& panel = show<MediaPanelView>();
  EXPECT_FALSE(panel.isSwitching());

  // The new tab is live at once under the old one's fading picture; the
  // old tab's view is already gone.
  panel.railButton(Tab::captions)->click();
  EXPECT_EQ(panel.panelTab(), Tab::captions);
  ASSERT_NE(qobject_cast<CaptionTab*>(panel.tabView()), nullptr);
  EXPECT_EQ(panel.findChild<MediaTab*>(), nullptr);
  ASSERT_TRUE(panel.isSwitching());
  EXPECT_EQ(tabOpacity(panel), 0.0);
  QTest::qWait(90);
  const qreal partWay = panel.switchProgress();
  EXPECT_GT(partWay, 0.0);
  EXPECT_LT(partWay, 1.0);
  EXPECT_DOUBLE_EQ(tabOpacity(panel), partWay);
  EXPECT_GT(panel.railSelection(Tab::captions), 0.0);
  EXPECT_LT(panel.railSelection(Tab::captions), 1.0);
  EXPECT_GT(panel.railSelection(Tab::media), 0.0);
  EXPECT_LT(panel.railSelection(Tab::media), 1.0);

  // Clicking the selected tab changes nothing, not even the running fade.
  QWidget* captions = panel.tabView();
  panel.railButton(Tab::captions)->click();
  EXPECT_EQ(panel.tabView(), captions);
  EXPECT_GE(panel.switchProgress(), partWay);

  ASSERT_TRUE(settle(panel));
  EXPECT_EQ(panel.tabView(), captions);
  EXPECT_EQ(panel.tabView()->graphicsEffect(), nullptr);
  for (Tab tab : MediaPanelView::kAllTabs)
    EXPECT_EQ(panel.railSelection(tab), tab == Tab::captions ? 1.0 : 0.0) << MediaPanelView::name(tab).toStdString();
  panel.railButton(Tab::captions)->click();
  EXPECT_FALSE(panel.isSwitching());
}

TEST_F(MediaPanelShellTest, ASecondSwitchPartWayEndsOnTheLaterTabWithNothingOfTheFirstLeft) {
  load({asset("a", ClipType::video, "A")});
  MediaPanelView& panel = show<MediaPanelView>();
  panel.railButton(Tab::captions)->click();
  QTest::qWait(60);
  // The queue counter bumped part-way takes over like a click.
  session().setMediaPanelShowQueueTabTick(session().mediaPanelShowQueueTabTick() + 1);
  EXPECT_EQ(panel.panelTab(), Tab::queue);
  EXPECT_EQ(panel.findChild<CaptionTab*>(), nullptr);
  ASSERT_NE(qobject_cast<QueueTab*>(panel.tabView()), nullptr);
  EXPECT_TRUE(panel.isSwitching());
  EXPECT_EQ(tabOpacity(panel), 0.0);  // the later tab fades in from nothing

  ASSERT_TRUE(settle(panel));
  EXPECT_EQ(panel.panelTab(), Tab::queue);
  for (Tab tab : MediaPanelView::kAllTabs)
    EXPECT_EQ(panel.railSelection(tab), tab == Tab::queue ? 1.0 : 0.0) << MediaPanelView::name(tab).toStdString();
  // What the panel shows beside the rail is the queue tab and nothing else
  // (the last column is the panel's edge line).
  if (panel.hoveredTab()) leave(panel.railButton(*panel.hoveredTab()));
  const QSize area(panel.tabView()->width() - 1, panel.tabView()->height());
  const QImage shown = panel.grab(QRect(panel.tabView()->pos(), area)).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage queue = panel.tabView()->grab(QRect(QPoint(0, 0), area)).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, queue);
}

TEST_F(MediaPanelShellTest, ACounterSwitchFadesOnScreenAndIsImmediateOffScreen) {
  load({asset("a", ClipType::video, "A")});
  MediaPanelView& panel = show<MediaPanelView>();
  panel.setPanelTab(Tab::queue);
  ASSERT_TRUE(settle(panel));
  session().setMediaPanelShowMediaTabTick(session().mediaPanelShowMediaTabTick() + 1);
  EXPECT_EQ(panel.panelTab(), Tab::media);
  EXPECT_TRUE(panel.isSwitching());
  ASSERT_TRUE(settle(panel));
  EXPECT_EQ(panel.railSelection(Tab::media), 1.0);

  // A panel not on screen has nothing to fade.
  window->hide();
  session().setMediaPanelShowQueueTabTick(session().mediaPanelShowQueueTabTick() + 1);
  EXPECT_EQ(panel.panelTab(), Tab::queue);
  EXPECT_FALSE(panel.isSwitching());
  EXPECT_EQ(panel.railSelection(Tab::queue), 1.0);
  EXPECT_EQ(panel.railSelection(Tab::media), 0.0);
}

TEST_F(MediaPanelShellTest, AToastWaitsOnceClearsOnAClickAndOutlivesTheTab) {
  load({asset("a", ClipType::video, "A")});
  MediaPanelView& panel = show<MediaPanelView>();
  auto banner = [&] { return panel.findChild<MediaPanelToastBanner*>(); };
  session().setMediaPanelToast(MediaPanelToast::warning("Couldn't switch angle."));
  ASSERT_TRUE(banner()->isWaiting());
  EXPECT_EQ(banner()->message(), "Couldn't switch angle.");
  QTest::qWait(1200);
  const int left = banner()->remainingMs();
  session().setMediaPanelToast(MediaPanelToast::warning("Couldn't switch angle."));
  EXPECT_LE(banner()->remainingMs(), left);  // the same toast keeps its wait
  session().setMediaPanelToast(MediaPanelToast{"Couldn't switch angle.", MediaPanelToast::Kind::success});
  EXPECT_GT(banner()->remainingMs(), left);  // another kind is another toast

  mouse(banner(), QEvent::MouseButtonPress, QPointF(10, 10));
  EXPECT_FALSE(session().mediaPanelToast().has_value());
  EXPECT_FALSE(banner()->isWaiting());

  // Leaving the tab ends the wait but keeps the toast for the next visit.
  session().setMediaPanelToast(MediaPanelToast::warning("Kept"));
  panel.railButton(Tab::captions)->click();
  EXPECT_EQ(banner(), nullptr);
  EXPECT_EQ(session().mediaPanelToast()->message, "Kept");
  panel.railButton(Tab::media)->click();
  ASSERT_NE(banner(), nullptr);
  EXPECT_TRUE(banner()->isWaiting());
  EXPECT_GT(banner()->remainingMs(), 3000);  // a fresh wait, not what was left
}

TEST_F(MediaPanelShellTest, TheToastSlidesInAndOutAndALaterToastTakesItsPlace) {
  load({});
  MediaTab& tab = show<MediaTab>();
  MediaPanelToastBanner* banner = tab.toastBanner();
  auto settle = [&] { return QTest::qWaitFor([&] { return !banner->isAnimating(); }, 30000); };
  EXPECT_FALSE(banner->isVisible());

  // It comes up from the bottom edge; a second toast on the way in takes
  // the banner over.
  session().setMediaPanelToast(MediaPanelToast::warning("First"));
  ASSERT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->isAnimating());
  EXPECT_GT(banner->y(), banner->restingGeometry().y());
  QTest::qWait(60);
  session().setMediaPanelToast(MediaPanelToast{"Second", MediaPanelToast::Kind::success});
  EXPECT_EQ(banner->message(), "Second");
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner->presence(), 1.0);
  EXPECT_EQ(banner->geometry(), banner->restingGeometry());

  // Cleared, it keeps drawing its toast on the way out; a toast arriving
  // then turns it back with the new text.
  session().setMediaPanelToast(std::nullopt);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->message(), "Second");
  QTest::qWait(60);
  EXPECT_GT(banner->presence(), 0.0);
  EXPECT_LT(banner->presence(), 1.0);
  session().setMediaPanelToast(MediaPanelToast::warning("Third"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->message(), "Third");
  EXPECT_EQ(banner->geometry(), banner->restingGeometry());

  session().setMediaPanelToast(std::nullopt);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->message(), "");
  EXPECT_EQ(tab.findChildren<MediaPanelToastBanner*>().size(), 1);
}

// A long reason (an export's loudness shortfall) is shown whole: every line
// fits the banner's text box at the panel's narrow width.
TEST_F(MediaPanelShellTest, ALongToastIsShownWhole) {
  load({});
  MediaTab& tab = show<MediaTab>();
  tab.resize(300, 700);
  MediaPanelToastBanner* banner = tab.toastBanner();
  const std::string reason =
      "Експорт готовий. Гучність \u221217,4 LUFS замість \u221216: після стиснення піки перевищували "
      "\u22121,5 dBTP, тож звук стишено на 1,4 дБ";
  session().setMediaPanelToast(MediaPanelToast{reason, MediaPanelToast::Kind::success});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isAnimating(); }, 30000));
  const QFontMetrics fm(AppTheme::systemFont(11, AppTheme::FontWeight::medium));
  const QRectF box = MediaPanelToastBanner::textRect(banner->size());
  const QRect needed =
      fm.boundingRect(QRect(0, 0, int(box.width()), 100000), Qt::TextWordWrap, QString::fromStdString(reason));
  EXPECT_GE(needed.height(), 3 * fm.lineSpacing()) << "the case needs three lines at this width";
  EXPECT_LE(needed.height(), box.height());
}

TEST_F(MediaPanelShellTest, TheMatteSheetShowsItsSizeAndWritesTheMatte) {
  load({});
  QTemporaryDir package;
  session().setProjectURL(QUrl::fromLocalFile(package.path()));
  MediaTab& tab = show<MediaTab>();
  tab.showMatteSheet();
  MatteSheet* sheet = tab.matteSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->sizeText(), "1920 × 1080");
  sheet->setAspect(MatteAspect::twoPointFourOne);
  EXPECT_EQ(sheet->sizeText(), "2592 × 1080");
  sheet->setAspect(MatteAspect::nineSixteen);
  EXPECT_EQ(sheet->sizeText(), "1080 × 1920");
  EXPECT_EQ(MatteSheet::hex(QColor::fromRgbF(0.5, 0, 0)), "#7F0000");
  EXPECT_EQ(MatteSheet::hex(Qt::red), "#FF0000");

  sheet->create();
  EXPECT_TRUE(sheet->isCreating());
  ASSERT_TRUE(waitFor([&] { return !tab.matteSheet(); }));  // closed on success
  ASSERT_EQ(session().mediaAssets().size(), 1u);
  const QStringList files = QDir(package.filePath("media")).entryList({"matte-*.png"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].size(), 6 + 8 + 4);
  QProcess identify;
  identify.start("identify", {"-format", "%wx%h", package.filePath("media/" + files[0])});
  ASSERT_TRUE(identify.waitForFinished(20000));
  EXPECT_EQ(identify.readAllStandardOutput(), "1080x1920");
}

TEST_F(MediaPanelShellTest, AFailedMatteStaysOnTheSheetWithItsMessage) {
  load({});
  MediaTab& tab = show<MediaTab>();
  tab.showMatteSheet();
  MatteSheet* sheet = tab.matteSheet();
  sheet->create();
  ASSERT_TRUE(waitFor([&] { return !sheet->isCreating(); }));
  EXPECT_EQ(sheet->error(), "Open a project before creating a matte.");
  EXPECT_EQ(tab.matteSheet(), sheet);
}

}  // namespace
}  // namespace tremvalo::mediatest
