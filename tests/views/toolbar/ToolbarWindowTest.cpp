// The toolbar in a real editor window: its strip above the timeline, the
// rule under it, and Undo and Redo taking the Edit menu's way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/editor/EditorWindow.h"
#include "session/document/VideoProject.h"
#include "views/toolbar/ToolbarView.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {
namespace {

using Control = ToolbarView::Control;

class ToolbarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoProjectEnvironment environment;
    environment.buildWindow = [this](VideoProject& p) { window = std::make_unique<EditorWindow>(p); };
    project = std::make_unique<VideoProject>(environment);
    project->makeWindowControllers();
    ASSERT_TRUE(window);
    window->setGeometry(0, 0, 1200, 800);
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
    strip = window->findChild<QWidget*>(QStringLiteral("ToolbarStrip"));
    ASSERT_NE(strip, nullptr);
    toolbar = strip->findChild<ToolbarView*>();
    ASSERT_NE(toolbar, nullptr);
  }
  void TearDown() override {
    window.reset();
    project.reset();
  }

  EditorViewModel& session() const { return project->editorViewModel(); }
  void click(Control c) {
    QTest::mouseClick(toolbar->button(c), Qt::LeftButton);
    QCoreApplication::processEvents();  // the step closes with the turn
  }

  std::unique_ptr<VideoProject> project;
  std::unique_ptr<EditorWindow> window;
  QWidget* strip = nullptr;
  ToolbarView* toolbar = nullptr;
};

TEST_F(ToolbarWindow, FillsAStripAboveTheTimelineRuledAlongItsBottom) {
  QWidget* timeline = window->panel(QStringLiteral("Timeline"));
  ASSERT_NE(timeline, nullptr);
  EXPECT_EQ(strip->height(), 38);
  EXPECT_EQ(toolbar->geometry(), strip->rect());
  const QRect stripInWindow(strip->mapTo(window.get(), QPoint(0, 0)), strip->size());
  const QRect timelineInWindow(timeline->mapTo(window.get(), QPoint(0, 0)), timeline->size());
  EXPECT_EQ(stripInWindow.bottom() + 1, timelineInWindow.top());
  EXPECT_EQ(stripInWindow.left(), timelineInWindow.left());
  EXPECT_EQ(stripInWindow.width(), timelineInWindow.width());

  // One pixel of the border colour over the window's ground, where no
  // control covers it.
  const QImage image = window->grab().toImage();
  const int x = stripInWindow.center().x();
  const QColor ground = AppTheme::Background::surface();
  const QColor& rule = AppTheme::Border::primary();
  auto blend = [&](int base, int over) { return base + (over - base) * rule.alphaF(); };
  const QColor bottom = image.pixelColor(x, stripInWindow.bottom());
  EXPECT_NEAR(bottom.red(), blend(ground.red(), rule.red()), 2);
  EXPECT_NEAR(bottom.green(), blend(ground.green(), rule.green()), 2);
  EXPECT_NEAR(bottom.blue(), blend(ground.blue(), rule.blue()), 2);
  EXPECT_EQ(image.pixelColor(x, stripInWindow.bottom() - 1), ground);

  // It shows and hides with the timeline.
  // (The split layout collapses and restores on later turns, animated.)
  session().setMaximizedPanel(EditorViewModel::FocusedPanel::preview);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !strip->isVisible(); }));
  session().setMaximizedPanel(std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return strip->isVisible(); }));
}

TEST_F(ToolbarWindow, UndoAndRedoGoThroughTheWindowsEditCommands) {
  const Timeline before = session().timeline();
  click(Control::addText);
  const Timeline after = session().timeline();
  ASSERT_NE(after, before);

  click(Control::undo);
  EXPECT_EQ(session().timeline(), before);
  click(Control::redo);
  EXPECT_EQ(session().timeline(), after);
  click(Control::redo);  // nothing left to redo
  EXPECT_EQ(session().timeline(), after);

  // A focused text field takes them first, as from the menu.
  auto* field = new QLineEdit(window.get());
  field->show();
  field->setFocus();
  QTest::keyClicks(field, "abc");
  ASSERT_EQ(QApplication::focusWidget(), field);
  click(Control::undo);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(session().timeline(), after);
  EXPECT_EQ(QApplication::focusWidget(), field) << "the toolbar keeps the focus where it was";
}

}  // namespace
}  // namespace tremvalo
