// The editor window as a user meets it, offscreen: its split layout of
// cards, clicks that move the panel focus, and the single-key shortcuts
// sent as key presses to the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <QAbstractButton>
#include <QLabel>
#include "app/editor/EditorSplitLayout.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "core/models/MediaAsset.h"
#include "core/platform/defaults/UserDefaults.h"
#include "session/document/VideoProject.h"
#include "views/app/MainMenu.h"
#include "views/export/ExportView.h"
#include "views/generation/ProjectActivity.h"
#include "views/preview/PreviewContainerView.h"
#include "views/timeline/TimelineContainerView.h"
#include "views/timeline/TimelineView.h"

namespace tremvalo {
namespace {

using Panel = EditorViewModel::FocusedPanel;

// Sets id, media reference, start and length; the other fields keep Clip's defaults. Times are in
// frames, so clipOf("b", 200, 50) covers frames 200 to 249. The default reference "m" is what ties
// a clip to the library asset of that id in the delete test.
Clip clipOf(const std::string& id, int64_t start, int64_t duration, const std::string& mediaRef = "m") {
  Clip c;
  c.id = id;
  c.mediaRef = mediaRef;
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

// One project in its window, shown and active, as the document builds it.
struct OpenProject {
  // At the size the window takes on a screen of that size.
  explicit OpenProject(QSize size = {1600, 1000}) {
    VideoProjectEnvironment environment;
    // The callback captures this and fills `window` during makeWindowControllers() below, so
    // `window` is null until that call has run.
    environment.buildWindow = [this](VideoProject& p) {
      window = std::make_unique<EditorWindow>(p);
      window->controller()->installKeyMonitor();
    };
    project = std::make_unique<VideoProject>(environment);
    project->makeWindowControllers();
    // The size is set before show(), so the window is first shown at the requested size instead of
    // being resized afterwards.
    window->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    activate();
  }
  ~OpenProject() {
    // The window was built on *project, so it goes first and the project outlives it.
    window.reset();
    project.reset();
  }
  // Makes this the window that takes the keys. The event round lets the activation arrive before
  // the next press. With two projects open, the one activated last is the active one.
  void activate() {
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
  }
  EditorViewModel& session() const { return project->editorViewModel(); }
  EditorSplitViewController& split() const { return *window->splitView(); }
  QWidget* card(Panel p) const { return split().card(p); }
  // Sends the press to the window itself, not to the widget with the focus, then runs one round of
  // events. A test that types into a field calls QTest on that field instead.
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(window.get(), k, mods);
    QCoreApplication::processEvents();
  }
  // With no point given, the click lands in the middle of the widget. QPoint(0, 0) counts as null,
  // so a click on the very top left pixel cannot be asked for this way.
  void click(QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    QCoreApplication::processEvents();
  }
  // The collapses and rebuilds run on later turns and animate.
  static void settle() { QTest::qWait(320); }

  // Declared before the window, so that member destruction too drops the window first, for
  // instance when the constructor throws halfway.
  std::unique_ptr<VideoProject> project;
  std::unique_ptr<EditorWindow> window;
};

class EditorWindowTest : public ::testing::Test {
 protected:
  // Clears the saved divider positions and the layout preset, which live in defaults shared by the
  // whole run. Only these keys are cleared: agentPanelVisible, for one, carries over, so a test
  // that depends on the agent panel sets it or reads it first.
  void SetUp() override {
    // Every test is a first launch.
    for (const char* name : {"editor.root", "editor.default.preset", "editor.default.h", "editor.media.preset",
                             "editor.media.right", "editor.media.top", "editor.vertical.preset",
                             "editor.vertical.left", "editor.vertical.top"})
      UserDefaults::standard().removeObject(SplitAutosave::framesKey(QString::fromUtf8(name)));
    UserDefaults::standard().removeObject(QStringLiteral("layoutPreset"));
  }
};

// Stacks up four kinds of state and then presses Escape three times. The first press ends only the
// crop, the second only the maximised panel, and the third clears the clip selection, the timeline
// range and the razor together.
TEST_F(EditorWindowTest, EscapeUnwindsCropThenMaximiseThenSelectionAndTool) {
  OpenProject open;
  EditorViewModel& s = open.session();
  s.mutateActiveTimeline([](Timeline& t) {
    t.tracks = {Track{}};
    t.tracks[0].clips = {clipOf("c", 0, 100)};
  });
  // The key that maximises acts on the focused panel, so the focus has to be set before the press.
  s.setFocusedPanel(Panel::timeline);
  open.key(Qt::Key_QuoteLeft);
  EXPECT_EQ(s.maximizedPanel(), Panel::timeline);
  s.setSelectedClipIds({"c"});
  s.setTimelineRange(10, 40);
  open.key(Qt::Key_C);
  open.key(Qt::Key_C);
  EXPECT_EQ(s.toolMode(), ToolMode::razor);  // C twice keeps the razor
  s.setCropEditingActive(true);

  open.key(Qt::Key_Escape);
  EXPECT_FALSE(s.cropEditingActive());
  EXPECT_EQ(s.maximizedPanel(), Panel::timeline);
  open.key(Qt::Key_Escape);
  EXPECT_FALSE(s.maximizedPanel().has_value());
  EXPECT_EQ(s.selectedClipIds(), std::set<std::string>{"c"});
  open.key(Qt::Key_Escape);
  EXPECT_TRUE(s.selectedClipIds().empty());
  EXPECT_FALSE(s.selectedTimelineRange().has_value());
  EXPECT_EQ(s.toolMode(), ToolMode::pointer);

  open.key(Qt::Key_C);
  open.key(Qt::Key_V);
  EXPECT_EQ(s.toolMode(), ToolMode::pointer);
  // Ctrl+C is the menu's copy, not the razor.
  open.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(s.toolMode(), ToolMode::pointer);

  // Typed into a text field, C is a letter.
  auto* field = new QLineEdit(open.window.get());
  // A child added to a window that is already visible stays hidden until it is shown, and a hidden
  // widget cannot take the keyboard focus.
  field->show();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_C);
  EXPECT_EQ(field->text(), "c");
  EXPECT_EQ(s.toolMode(), ToolMode::pointer);
}

// Shows the order in which a delete key picks its target. While blurring, it takes the selected
// region and leaves the clip. With an asset and a clip both selected, it takes the asset, and only
// the next press, with the library selection empty, takes the clip.
TEST_F(EditorWindowTest, DeleteTakesTheLibrarySelectionFirstAndOnlyTheRegionWhileBlurring) {
  OpenProject open;
  EditorViewModel& s = open.session();
  auto asset = std::make_shared<MediaAsset>("m", QUrl::fromLocalFile("/media/m.mp4"), ClipType::video, "m", 10.0);
  s.setMediaAssets({asset});
  BlurRegion region;
  // This clip refers to "other", so removing asset "m" takes clip "c" along but has no reason to
  // touch "b".
  Clip blurred = clipOf("b", 200, 50, "other");
  // Two regions, the first of them selected below: one left after the Backspace shows that the
  // region went and not the clip.
  blurred.blurRegions = std::vector<BlurRegion>{region, BlurRegion{}};
  s.mutateActiveTimeline([&](Timeline& t) {
    t.tracks = {Track{}};
    t.tracks[0].clips = {clipOf("c", 0, 100), blurred};
  });
  s.setSelectedClipIds({"b"});
  s.setBlurEditingActive(true);
  s.setSelectedBlurRegionId(region.id);
  open.key(Qt::Key_Backspace);
  ASSERT_TRUE(s.findClip("b").has_value());
  EXPECT_EQ(s.clipFor("b")->blurRegions->size(), 1u);
  s.setBlurEditingActive(false);

  s.setSelectedClipIds({"b"});
  // Set through the session, both selections can stand at the same time; a click on a panel would
  // have cleared one of them.
  s.setSelectedMediaAssetIds({"m"});
  open.key(Qt::Key_Delete);
  EXPECT_TRUE(s.mediaAssets().empty());
  EXPECT_FALSE(s.findClip("c").has_value());  // the asset's clip goes with it
  EXPECT_TRUE(s.findClip("b").has_value());   // the selected clip stays
  EXPECT_EQ(s.selectedClipIds(), std::set<std::string>{"b"});
  EXPECT_TRUE(s.selectedMediaAssetIds().empty());
  EXPECT_TRUE(s.selectedFolderIds().empty());
  EXPECT_TRUE(s.selectedTimelineIds().empty());
  EXPECT_FALSE(s.blurEditingActive());
  open.key(Qt::Key_Backspace);
  EXPECT_FALSE(s.findClip("b").has_value());
}

// Both windows install a key monitor in the same application. A press may change the tool only in
// the window it is aimed at, and only while that window is the active one.
TEST_F(EditorWindowTest, KeysActOnTheActiveWindowOnly) {
  OpenProject first;
  OpenProject second;
  second.activate();
  QTest::keyClick(second.window.get(), Qt::Key_C);
  EXPECT_EQ(second.session().toolMode(), ToolMode::razor);
  EXPECT_EQ(first.session().toolMode(), ToolMode::pointer);
  // A key aimed at the window that is not active passes by.
  QTest::keyClick(first.window.get(), Qt::Key_C);
  EXPECT_EQ(first.session().toolMode(), ToolMode::pointer);
}

// Walks the focus from the media panel to the timeline, a divider and the inspector. A click on
// the media card drops the clip selection and keeps the assets; a click on the timeline keeps the
// clips and drops assets and folders.
TEST_F(EditorWindowTest, ClicksMoveTheFocusAndKeepTheTwoSelectionsApart) {
  OpenProject open;
  EditorViewModel& s = open.session();
  MainMenu& menu = *open.window->mainMenu();
  // The action states are read only after a refresh. Before the first click the maximise action is
  // disabled, and once the timeline has the focus it is enabled.
  menu.refresh();
  EXPECT_FALSE(menu.action(MenuCommand::toggleMaximizePanel)->isEnabled());

  // These ids name nothing in the project. The selections are plain sets of ids, which is enough
  // to see which of them a click clears.
  s.setSelectedClipIds({"x"});
  s.setSelectedMediaAssetIds({"a"});
  s.setSelectedFolderIds({"f"});
  open.click(open.card(Panel::media));
  EXPECT_EQ(s.focusedPanel(), Panel::media);
  EXPECT_TRUE(s.selectedClipIds().empty());
  EXPECT_EQ(s.selectedMediaAssetIds(), std::set<std::string>{"a"});

  s.setSelectedClipIds({"x"});
  open.click(open.window->panel(QStringLiteral("Timeline")));
  EXPECT_EQ(s.focusedPanel(), Panel::timeline);
  EXPECT_EQ(s.selectedClipIds(), std::set<std::string>{"x"});
  EXPECT_TRUE(s.selectedMediaAssetIds().empty());
  EXPECT_TRUE(s.selectedFolderIds().empty());
  menu.refresh();
  EXPECT_TRUE(menu.action(MenuCommand::toggleMaximizePanel)->isEnabled());
  EXPECT_FALSE(menu.action(MenuCommand::toggleMaximizePanel)->isChecked());

  // A divider belongs to no panel; an edited field stops editing.
  auto* field = new QLineEdit(open.window->panel(QStringLiteral("Inspector")));
  field->show();
  field->setFocus();
  // handle(0) of a QSplitter is always hidden, so handle(1) is the first real divider, the one
  // between the first two widgets of the row.
  QSplitter* row = open.split().split(QStringLiteral("editor.default.h"));
  ASSERT_NE(row, nullptr);
  open.click(row->handle(1));
  EXPECT_EQ(s.focusedPanel(), Panel::timeline);
  EXPECT_NE(QApplication::focusWidget(), field);
  // A click into a text field keeps it and focuses its panel.
  open.click(field);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(s.focusedPanel(), Panel::inspector);
  // The ring's opacity is animated, so the test waits for it to arrive at 0.6. By then the
  // timeline's ring has to be gone altogether.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dynamic_cast<PanelCard*>(open.card(Panel::inspector))->ringOpacity() == 0.6; }));
  EXPECT_EQ(dynamic_cast<PanelCard*>(open.card(Panel::timeline))->ringOpacity(), 0);
  // A multi-line field takes its clicks on its viewport: it keeps the focus
  // that click gave it, and typing reaches it rather than the shortcuts.
  auto* text = new QPlainTextEdit(open.window->panel(QStringLiteral("Inspector")));
  text->show();
  open.click(text->viewport());
  EXPECT_EQ(QApplication::focusWidget(), text);
  QTest::keyClicks(text, QStringLiteral("cv"));
  EXPECT_EQ(text->toPlainText(), "cv");
  EXPECT_EQ(s.toolMode(), ToolMode::pointer) << "'c' and 'v' went to the field, not the tool switch";
}

// Opens two windows one after the other. The first is destroyed at the end of its block, so the
// second can know the dragged width only from the saved defaults.
TEST_F(EditorWindowTest, FirstLaunchPositionsAndHandSetDividersComeBack) {
  int mediaWidth = 0;
  {
    OpenProject open;
    QSplitter* content = open.split().split(QStringLiteral("editor.default.preset"));
    ASSERT_NE(content, nullptr);
    const int height = content->height();
    // The upper part takes 70 % of the height and another 6 pixels come off what is left. At a
    // height of 900 that gives 900 - 630 - 6 = 264 for the timeline, with one pixel allowed for
    // rounding.
    EXPECT_NEAR(open.card(Panel::timeline)->height(), height - std::lround(height * 0.7) - 6, 1);
    EXPECT_EQ(open.card(Panel::media)->width(), 500);
    QSplitter* row = open.split().split(QStringLiteral("editor.default.h"));
    EXPECT_EQ(open.card(Panel::inspector)->width(), 260 - 6);
    EXPECT_EQ(open.card(Panel::media)->objectName(), "mediaPanel");
    // A hand drag on the first divider of the row.
    QSplitterHandle* handle = row->handle(1);
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    QTest::mouseMove(handle, handle->rect().center() + QPoint(80, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center() + QPoint(80, 0));
    // The width is read back instead of being taken as 580, because a splitter may stop a drag
    // early at the minimum size of a neighbour.
    mediaWidth = open.card(Panel::media)->width();
    EXPECT_NE(mediaWidth, 500);
    // The window is still open here, so the position is saved by the drag itself and not only when
    // the window closes.
    EXPECT_TRUE(SplitAutosave::hasSavedFrames(QStringLiteral("editor.default.h")));
  }
  OpenProject again;
  EXPECT_EQ(again.card(Panel::media)->width(), mediaWidth);
}

// Each switch is followed by settle(), because the cards collapse on a later turn; asking
// isShown() straight after the setter could still give the old state.
TEST_F(EditorWindowTest, SwitchesCollapseCardsAndMaximiseCollapsesTheChain) {
  OpenProject open;
  EditorViewModel& s = open.session();
  s.setInspectorPanelVisible(false);
  OpenProject::settle();
  EXPECT_FALSE(open.split().isShown(Panel::inspector));
  s.setInspectorPanelVisible(true);
  OpenProject::settle();
  EXPECT_TRUE(open.split().isShown(Panel::inspector));

  s.setLayoutPreset(LayoutPreset::vertical);
  OpenProject::settle();
  EXPECT_EQ(open.split().currentPreset(), LayoutPreset::vertical);
  s.setMaximizedPanel(Panel::timeline);
  OpenProject::settle();
  // Maximising the timeline hides all the other cards, the agent panel included, not just its
  // direct neighbours.
  for (Panel p : {Panel::media, Panel::inspector, Panel::preview, Panel::agent})
    EXPECT_FALSE(open.split().isShown(p)) << toString(p);
  EXPECT_TRUE(open.split().isShown(Panel::timeline));
  // A preset change first puts the maximised panel back.
  s.setLayoutPreset(LayoutPreset::media);
  OpenProject::settle();
  EXPECT_FALSE(s.maximizedPanel().has_value());
  for (Panel p : {Panel::media, Panel::inspector, Panel::preview, Panel::agent, Panel::timeline})
    EXPECT_TRUE(open.split().isShown(p)) << toString(p);
  s.setLayoutPreset(LayoutPreset::default_);
}

// Measures the five cards once, then collapses and restores them in six ways in the same window.
// `before` is never measured again, so small drifts add up over the rows and show in the later
// ones.
TEST_F(EditorWindowTest, PanelsComeBackAtTheSizesTheyHadBeforeTheyCollapsed) {
  OpenProject open;
  EditorViewModel& s = open.session();
  // The agent panel's switch is kept in the defaults and may have been left off, so it is turned
  // on here instead of being assumed.
  s.setAgentPanelVisible(true);
  OpenProject::settle();
  const Panel all[] = {Panel::agent, Panel::media, Panel::preview, Panel::inspector, Panel::timeline};
  auto sizes = [&] {
    std::map<Panel, QSize> out;
    for (Panel p : all) out[p] = open.card(p)->size();
    return out;
  };
  const std::map<Panel, QSize> before = sizes();
  ASSERT_GT(before.at(Panel::timeline).height(), 150);
  // Wide enough to tell a collapse from a restore on the test's 800-wide screen.
  ASSERT_GT(before.at(Panel::media).width(), 300);
  struct Row {
    const char* what;
    std::function<void()> collapse, restore;
  };
  // Returns a closure that runs long after this call, so the panel is captured by value while the
  // project and session are captured by reference. It focuses the panel first, since the key
  // maximises whichever panel has the focus.
  auto maximise = [&](Panel p) {
    return [&, p] {
      s.setFocusedPanel(p);
      open.key(Qt::Key_QuoteLeft);
    };
  };
  auto escape = [&] { open.key(Qt::Key_Escape); };
  const Row rows[] = {
      {"maximise the preview, Escape", maximise(Panel::preview), escape},
      {"maximise the timeline, Escape", maximise(Panel::timeline), escape},
      {"maximise the media panel, Escape", maximise(Panel::media), escape},
      {"hide and show the inspector", [&] { s.setInspectorPanelVisible(false); },
       [&] { s.setInspectorPanelVisible(true); }},
      {"hide and show the media panel", [&] { s.setMediaPanelVisible(false); }, [&] { s.setMediaPanelVisible(true); }},
      {"hide and show the agent panel", [&] { s.setAgentPanelVisible(false); }, [&] { s.setAgentPanelVisible(true); }},
  };
  // Collapses and expansions are animated; on a busy machine they may
  // outlast the usual wait.
  auto settled = [&] {
    // The fixed wait comes first because the animations start on a later turn. Polling at once
    // could find none running yet and report a settled layout too early.
    OpenProject::settle();
    return QTest::qWaitFor(
        [&] {
          const auto animations = open.window->findChildren<QVariantAnimation*>();
          return std::none_of(animations.begin(), animations.end(), [](QVariantAnimation* a) {
            // Only animations owned by a card or a splitter count. Waiting for others in the
            // window could use up the whole ten seconds although the layout is at rest.
            return (qobject_cast<PanelCard*>(a->parent()) || qobject_cast<QSplitter*>(a->parent())) &&
                   a->state() == QAbstractAnimation::Running;
          });
        },
        10000);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.collapse();
    // An assertion, so that a restore never starts on top of a collapse that is still moving.
    ASSERT_TRUE(settled());
    row.restore();
    ASSERT_TRUE(settled());
    const std::map<Panel, QSize> after = sizes();
    for (Panel p : all) {
      EXPECT_NEAR(after.at(p).width(), before.at(p).width(), 1) << toString(p);
      EXPECT_NEAR(after.at(p).height(), before.at(p).height(), 1) << toString(p);
    }
  }
}

// The transport row at common screen widths: the timecode and the loudness
// label are whole, and what is shown lies side by side inside the row.
TEST_F(EditorWindowTest, TheTransportRowShowsTheWholeTimecodeAtCommonWidths) {
  OpenProject open;
  EditorViewModel& s = open.session();
  s.mutateActiveTimeline([](Timeline& t) {
    t.tracks = {Track{}};
    t.tracks[0].clips = {clipOf("c", 0, 3000)};
  });
  s.setCurrentFrame(95);
  auto* preview = open.window->findChild<PreviewContainerView*>();
  ASSERT_NE(preview, nullptr);
  PreviewTimecodeText* timecode = preview->timecode();
  // The row is reached through the timecode's parent, and the positions checked below are relative
  // to it.
  QWidget* row = timecode->parentWidget();
  // Each pair is a window width and whether the agent panel is shown. 1366 is tried both ways,
  // since the panel takes room away from the preview.
  const std::pair<int, bool> widths[] = {{1600, true}, {1366, true}, {1366, false}, {1280, true}};
  for (const auto& [width, agent] : widths) {
    SCOPED_TRACE(std::to_string(width) + (agent ? " with the agent panel" : ""));
    s.setAgentPanelVisible(agent);
    open.window->resize(width, 900);
    OpenProject::settle();
    // A label narrower than the advance of its own text would cut the text off, so the text is
    // measured with the label's own font.
    for (QLabel* label : timecode->findChildren<QLabel*>())
      if (label->isVisible())
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    EXPECT_GE(timecode->width(), timecode->sizeHint().width());
    QLabel* loudness = preview->loudnessControl()->label();
    // In this test the loudness label may be left out, and its width is checked only when it is
    // shown. The play button has no such leave and must be there at every width.
    if (loudness->isVisibleTo(row))
      EXPECT_GE(loudness->width(), loudness->fontMetrics().horizontalAdvance(loudness->text()))
          << loudness->text().toStdString();
    EXPECT_TRUE(preview->playButton()->isVisibleTo(row));
    std::vector<QRect> shown;
    // Direct children only: the geometry of a deeper widget is relative to its own parent and
    // could not be compared with these.
    for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->isVisibleTo(row)) shown.push_back(w->geometry());
    std::sort(shown.begin(), shown.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    // Writing i + 1 < size() instead of subtracting keeps the unsigned count from wrapping when
    // the list is empty, which is asserted only afterwards. QRect::right() is left + width - 1, so
    // a child 100 wide at 0 ends at 99 and a neighbour at 100 passes.
    for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_LE(shown[i].right(), shown[i + 1].left()) << i;
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown.front().left(), 0);
    EXPECT_LE(shown.back().right(), row->width());
  }
}

// Laptop screens, with the agent panel and without: the timeline shows a
// text track's row and the clip's row under it, the transport row keeps
// the loudness control, and the export sheet leaves the timeline's toolbar
// in view.
TEST_F(EditorWindowTest, AtLaptopSizesTwoTrackRowsTheLoudnessControlAndTheToolbarStayInView) {
  for (QSize size : {QSize(1366, 768), QSize(1600, 900)}) {
    for (bool agent : {true, false}) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + (agent ? " with the agent" : ""));
      // Called again by hand because four rounds share one test. It has to run before the window
      // is built, or the round could begin with positions and a preset left by the one before.
      SetUp();
      OpenProject open(size);
      EditorViewModel& s = open.session();
      s.setAgentPanelVisible(agent);
      s.mutateActiveTimeline([](Timeline& t) {
        t.tracks = {Track{}, Track{}, Track{}};
        t.tracks[0].type = ClipType::text;
        t.tracks[1].type = ClipType::video;
        t.tracks[2].type = ClipType::audio;
        t.tracks[0].clips = {clipOf("t", 0, 90, "")};
        t.tracks[1].clips = {clipOf("v", 0, 300)};
        t.tracks[2].clips = {clipOf("a", 0, 300)};
      });
      OpenProject::settle();

      TimelineView& canvas = open.window->findChild<TimelineContainerView*>()->timelineView();
      const TimelineGeometry g = canvas.geometry();
      // Tracks count from 0, so laneBottom(1) is the lower edge of the video row. The text and
      // video rows must be in view, while the audio row may lie below the edge.
      EXPECT_GE(canvas.visibleRect().bottom(), g.laneBottom(1));

      auto* preview = open.window->findChild<PreviewContainerView*>();
      QWidget* row = preview->timecode()->parentWidget();
      OutputLoudnessControl* loudness = preview->loudnessControl();
      // Unlike in the width test above, the loudness control may not be dropped at these sizes.
      ASSERT_TRUE(loudness->isVisibleTo(row));
      EXPECT_GE(loudness->x(), preview->timecode()->geometry().right());
      EXPECT_LE(loudness->geometry().right(), row->width());
      EXPECT_GE(loudness->label()->width(), loudness->label()->fontMetrics().horizontalAdvance(loudness->label()->text()));

      s.setShowExportDialog(true);
      // Gives the window a turn to put up the sheet before it is looked for.
      QCoreApplication::processEvents();
      auto* sheet = open.window->findChild<ExportView*>();
      ASSERT_NE(sheet, nullptr);
      const QWidget* toolbar = open.window->findChild<QWidget*>(QStringLiteral("ToolbarStrip"));
      // The sheet's geometry is compared in screen coordinates, so the window's corner and the
      // toolbar's are both mapped to global first.
      const QRect window(open.window->mapToGlobal(QPoint(0, 0)), open.window->size());
      EXPECT_LT(sheet->geometry().bottom(), toolbar->mapToGlobal(QPoint(0, 0)).y());
      EXPECT_TRUE(window.contains(sheet->geometry())) << sheet->geometry().y() << " " << sheet->height();
      s.setShowExportDialog(false);
      QCoreApplication::processEvents();
    }
  }
}

// With a single timeline the button that exports all is hidden; creating a second one brings it up
// to the left of the plain export button.
TEST_F(EditorWindowTest, TitleStripFollowsTheAgentPanelAndTheTimelineCount) {
  OpenProject open;
  EditorViewModel& s = open.session();
  auto* exportAll = open.window->findChild<QAbstractButton*>(QStringLiteral("ExportAllButton"));
  auto* exportOne = open.window->findChild<QAbstractButton*>(QStringLiteral("ExportButton"));
  auto* agent = open.window->findChild<QAbstractButton*>(QStringLiteral("AgentToggle"));
  ASSERT_TRUE(exportAll && exportOne && agent);
  ASSERT_EQ(s.timelines().size(), 1u);
  EXPECT_FALSE(exportAll->isVisibleTo(open.window.get()));
  s.createTimeline();
  EXPECT_TRUE(exportAll->isVisibleTo(open.window.get()));
  EXPECT_LT(exportAll->x(), exportOne->x());
  open.click(exportAll);
  EXPECT_TRUE(s.showExportAllDialog());
  open.click(exportOne);
  EXPECT_TRUE(s.showExportDialog());
  EXPECT_EQ(exportOne->toolTip(), "Export (Ctrl+E)");

  // The starting state may come from an earlier test, so the checks compare with its opposite and
  // not with a fixed value. The last click switches the panel back, leaving the stored setting as
  // it was found.
  const bool visible = s.agentPanelVisible();
  open.click(agent);
  EXPECT_EQ(s.agentPanelVisible(), !visible);
  EXPECT_EQ(UserDefaults::standard().boolForKey(QStringLiteral("agentPanelVisible")), !visible);
  open.click(agent);
}

// The title the desktop shows carries its unsaved mark while edits wait
// for a save; the save takes it away and the next edit brings it back.
TEST_F(EditorWindowTest, TheTitleMarksUnsavedEditsUntilTheyAreSaved) {
  OpenProject open;
  // Reads the title of the native window, which exists once the widget has been shown. The
  // widget's own windowTitle() may still hold Qt's [*] placeholder where the desktop sees the mark
  // or nothing.
  QWindow* shown = open.window->windowHandle();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title(), open.project->displayName());
  open.session().createTimeline();
  // The step is counted once its undo group closes, on the next turn.
  ASSERT_TRUE(QTest::qWaitFor([&] { return open.project->isDocumentEdited(); }));
  EXPECT_EQ(shown->title(), open.project->displayName() + "*");

  QTemporaryDir dir;
  // A result that tests false is the success here, since the title then takes the name of the
  // saved file without its extension.
  ASSERT_FALSE(open.project->saveAsSynchronously(QUrl::fromLocalFile(dir.filePath("Мій фільм.tremvalo"))));
  EXPECT_EQ(shown->title(), QString::fromUtf8("Мій фільм"));
  // Undoing past the saved state marks the document as edited, and redoing back to it clears the
  // mark. So the mark depends on the distance from the save, not on whether anything happened
  // since.
  ASSERT_TRUE(open.project->undoManager()->undo());
  ASSERT_TRUE(QTest::qWaitFor([&] { return open.project->isDocumentEdited(); }));
  EXPECT_EQ(shown->title(), QString::fromUtf8("Мій фільм*"));
  ASSERT_TRUE(open.project->undoManager()->redo());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !open.project->isDocumentEdited(); }));
  EXPECT_EQ(shown->title(), QString::fromUtf8("Мій фільм"));
}

TEST_F(EditorWindowTest, ImportMediaOpensAChooserIntoTheLibrarysImport) {
  OpenProject open;
  QTemporaryDir media;
  const QString clip = media.filePath("clip.mp4");
  // Makes a real one-second video for the import to read. QProcess::execute returns a nonzero code
  // when ffmpeg cannot be started or fails, and the test stops here.
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=320x240:rate=30", "-t", "1", "-pix_fmt", "yuv420p", clip}),
            0);
  open.window->mainMenu()->perform(MenuCommand::importMedia);
  // The command returns while the dialog is still open, so the test can find it by name and drive
  // it.
  auto* dialog = open.window->findChild<QFileDialog*>(QStringLiteral("ImportMediaDialog"));
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(media.path());
  dialog->selectFile(clip);
  // accept() is a protected slot of QFileDialog, so it is called by name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  // The asset arrives some time after the dialog closes, hence the wait of up to 20 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !open.session().mediaAssets().empty(); }, 20000));
  EXPECT_EQ(open.session().mediaAssets().front()->name(), "clip");
}

TEST(ProjectActivity, CreditsAndTimesReadAsTheListShowsThem) {
  using projectactivity::formatCredits;
  // The rows cover the three Ukrainian plural forms. 1 and 21 take the singular, 22 and 104 the
  // form for a few, and 0 and 25 the form for many, as do 11 and 12 despite their last digit. An
  // unknown amount is a dash, not zero.
  const std::pair<std::optional<int64_t>, const char*> rows[] = {
      {std::nullopt, "—"}, {0, "0 кредитів"}, {1, "1 кредит"}, {21, "21 кредит"}, {11, "11 кредитів"},
      {22, "22 кредити"}, {12, "12 кредитів"}, {25, "25 кредитів"}, {104, "104 кредити"}};
  for (const auto& [credits, text] : rows) EXPECT_EQ(formatCredits(credits), QString::fromUtf8(text));
  EXPECT_EQ(projectactivity::relativeTime(std::nullopt, 1000), QString::fromUtf8("—"));
  // Both times are in seconds, three hours apart. Only the digit is checked, which leaves the
  // wording around it free.
  const QString hourAgo = projectactivity::relativeTime(1000, 1000 + 3 * 3600);
  EXPECT_TRUE(hourAgo.contains('3')) << hourAgo.toStdString();

  ProjectActivityView empty({});
  QStringList texts;
  for (auto* l : empty.findChildren<QLabel*>()) texts << l->text();
  EXPECT_EQ(texts, (QStringList{QString::fromUtf8("Активність проєкту"), QString::fromUtf8("Генерацій ще немає")}));

  // The second entry has no known cost: it adds nothing to the total, which stays 21, but still
  // gets its own row.
  ProjectActivityView some({{"a", "unknown-model", 21, 1000.0}, {"b", "x", std::nullopt, std::nullopt}});
  EXPECT_EQ(some.total(), 21);
  auto* total = some.findChild<QLabel*>(QStringLiteral("ActivityTotal"));
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->text(), QString::fromUtf8("21 кредит used"));
  EXPECT_EQ(some.findChildren<QWidget*>(QStringLiteral("ActivityRow")).size(), 2);
}

}  // namespace
}  // namespace tremvalo
