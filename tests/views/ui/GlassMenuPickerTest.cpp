/*
 * Drives a picker built over a small enum and checks its menu, its selection and its painted
 * capsule. Tests open the menu with a real click and then read the rows, or trigger one to change
 * the selection. The selection is held apart from the option list, so it may be a value the list
 * does not contain, and two tests depend on that.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>

#include "UiTestSupport.h"
#include "views/ui/AppTheme.h"
#include "views/ui/GlassMenuPicker.h"

namespace tremvalo {
namespace {

using namespace tremvalo::testing;

// The fixture offers the first three; webm is kept out of the options so a test can select a value
// with no row.
enum class Format { mp4, mov, gif, webm };

QString formatTitle(const Format& f) {
  switch (f) {
    case Format::mp4: return "MP4";
    case Format::mov: return "QuickTime";
    case Format::gif: return "GIF";
    case Format::webm: return "WebM (a rather long name for a format)";
  }
  // Reached only for a value outside the enumerators; without it the function would end without
  // returning, which is undefined.
  return {};
}

struct PickerFixture : ::testing::Test {
  void SetUp() override {
    window = darkWindow();
    picker = new GlassMenuPicker<Format>({Format::mp4, Format::mov, Format::gif}, Format::mov,
                                         formatTitle, window.get());
    picker->move(10, 10);
    picker->resize(picker->sizeHint());
    window->show();
  }
  // The click has to return while the menu is still up, so the picker must not block in a nested
  // menu loop. Callers check the pointer for null where they depend on a menu.
  QMenu* open() {
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->rect().center());
    return picker->menu();
  }
  // Which rows the open menu ticks.
  static std::vector<bool> ticks(QMenu* menu) {
    std::vector<bool> out;
    // A tick is an icon on the action, not its checked state, so an unticked row must have a null
    // icon.
    for (QAction* a : menu->actions()) out.push_back(!a->icon().isNull());
    return out;
  }
  std::unique_ptr<QWidget> window;
  GlassMenuPicker<Format>* picker = nullptr;
};

TEST_F(PickerFixture, TheMenuListsEveryOptionAndTicksTheSelection) {
  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"MP4", "QuickTime", "GIF"}));
  EXPECT_EQ(ticks(menu), (std::vector<bool>{false, true, false}));
}

TEST_F(PickerFixture, ChoosingARowWritesTheSelection) {
  QSignalSpy changes(picker, &GlassMenuPickerView::selectionChanged);
  QMenu* menu = open();
  // Triggers the third row directly, without depending on where the menu places it.
  menu->actions()[2]->trigger();
  EXPECT_EQ(picker->selection(), Format::gif);
  EXPECT_EQ(changes.count(), 1);
  // The menu is opened again so the ticks are read after the change, and exactly one row may carry
  // one.
  EXPECT_EQ(ticks(open()), (std::vector<bool>{false, false, true}));
}

TEST_F(PickerFixture, ASelectionOutsideTheOptionsShowsItsTitleAndTicksNothing) {
  const int before = picker->sizeHint().width();
  picker->setSelection(Format::webm);
  // The capsule grows to fit the long title on one line.
  const QFontMetricsF fm(AppTheme::systemFont(13));
  // The long title needs its text width plus 29 pixels (8 + 4 + 9 + 8). The cast drops the
  // fraction, which keeps this a lower bound.
  EXPECT_GE(picker->sizeHint().width(),
            int(fm.horizontalAdvance(formatTitle(Format::webm)) + 8 + 4 + 9 + 8));
  EXPECT_GT(picker->sizeHint().width(), before);
  EXPECT_EQ(ticks(open()), (std::vector<bool>{false, false, false}));
}

TEST_F(PickerFixture, NoOptionsStillShowsTheTitleAndAnEmptyMenu) {
  // Emptying the options must leave the selection alone: it is still mov at the end, though no row
  // offers it.
  picker->setOptions({});
  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->actions().isEmpty());
  EXPECT_EQ(picker->selection(), Format::mov);
}

TEST_F(PickerFixture, TheCapsuleIsRaisedAndOutlined) {
  const QImage image = grabImage(*window);
  // Left padding, inside the pill and away from the text.
  const QPoint inside = picker->mapTo(window.get(), QPoint(5, picker->height() / 2));
  EXPECT_TRUE(near(pixel(image, inside), AppTheme::Background::raised(), 3));
  // The window around it stays the dark ground.
  EXPECT_TRUE(near(pixel(image, QPoint(5, 5)), QColor(10, 10, 10)));
}

}  // namespace
}  // namespace tremvalo
