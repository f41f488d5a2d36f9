// The library tab on real widgets: tile clicks and the rubber band, the
// tab's key commands, and files dropped on the panel or on a folder tile.
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>

#include "MediaPanelFixture.h"

namespace tremvalo::mediatest {
namespace {

// Sends mouse, key, drop and paste input to a small fixed library and checks the session's
// selections, folders, assets and undo stack. Most tests start with showLibrary, whose layout
// fixes the tile order and the two columns that the expected values rest on. Folders, timelines
// and assets have separate selection sets, so a test often checks all three. Tile keys carry the
// prefix folder- or timeline-, while assets use their bare id. Imports finish later, so tests wait
// for the asset count and don't read it straight after the input.
class MediaGridTest : public MediaPanelTest {
 protected:
  // Root: folder F, timeline T, assets a and b; timeline U and asset c lie
  // in F. Two columns at this width: [F, T] [a, b].
  MediaTab& showLibrary() {
    load({asset("a", ClipType::video, "A"), asset("b", ClipType::audio, "B"), asset("c", ClipType::video, "C", 1, "F")},
         {{"F", "Folder", std::nullopt}});
    // Index 1 is the fixture's second timeline, U. Moving it into F leaves T as the only timeline
    // at the root.
    session().mutateTimelines([](std::vector<Timeline>& all) { all[1].folderId = "F"; });
    MediaTab& tab = show<MediaTab>(240, 600);
    // Lays the tiles out at once, so their rectangles can be used as soon as this returns.
    tab.grid()->relayoutNow();
    return tab;
  }
  // An unknown or unplaced tile gives an empty rectangle, and a click at its centre would land
  // somewhere else, so that is reported here with the key.
  static QPointF centre(MediaGridView& grid, const std::string& key) {
    const QRectF r = grid.tileRectInViewport(key);
    EXPECT_FALSE(r.isEmpty()) << key;
    return r.center();
  }
  void click(MediaGridView& grid, QPointF at) {
    mouse(grid.viewport(), QEvent::MouseButtonPress, at);
    mouse(grid.viewport(), QEvent::MouseButtonRelease, at);
  }
  // The mouse helper takes no modifiers, so Shift is held down by a key event sent to the window
  // itself. Pair each press with a release, or the clicks that follow still count as shifted.
  void shift(bool down) {
    if (down)
      QTest::keyPress(window->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    else
      QTest::keyRelease(window->windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  }
  void band(MediaGridView& grid, QPointF from, QPointF to) {
    mouse(grid.viewport(), QEvent::MouseButtonPress, from);
    // Moves in four equal parts, the last one exactly at the end point, so the band grows as it
    // does under a real drag.
    for (int i = 1; i <= 4; ++i) mouse(grid.viewport(), QEvent::MouseMove, from + (to - from) * (i / 4.0));
    mouse(grid.viewport(), QEvent::MouseButtonRelease, to);
  }
};

// The badge reads the length as every other place does: a nominal 6 s file
// reads 00:06 whether its probe measured a hair under or over.
TEST(MediaGridBadge, LengthsReadInTheNearestWholeSecond) {
  // Rounding comes before the split into minutes, so 59.5 gives 01:00 and not 00:60. Minutes don't
  // roll over into hours: 3725 is 62 * 60 + 5.
  const std::pair<double, const char*> rows[] = {
      {5.994, "00:06"}, {6.006, "00:06"}, {3.994, "00:04"}, {0.4, "00:00"}, {59.5, "01:00"}, {3725, "62:05"}};
  for (const auto& [seconds, text] : rows) EXPECT_EQ(formatAssetDuration(seconds), text) << seconds;
}

TEST_F(MediaGridTest, TheGridPublishesItsOrderAndColumns) {
  MediaTab& tab = showLibrary();
  // Folders come first, then timelines, then assets. U and c are missing because they lie inside
  // F.
  EXPECT_EQ(session().mediaPanelOrderedItemIds(), (std::vector<std::string>{"folder-F", "timeline-T", "a", "b"}));
  EXPECT_EQ(session().mediaPanelColumnCount(), 2);
  // The arrow keys walk that order: down from the folder lands on a.
  session().setSelectedFolderIds({"F"});
  session().moveMediaSelection(EditorViewModel::MediaSelectionDirection::down);
  // With two columns, down means two places on in the order: from index 0, the folder, to index 2,
  // asset a.
  EXPECT_EQ(session().selectedMediaAssetIds(), std::set<std::string>{"a"});
  (void)tab;
}

TEST_F(MediaGridTest, TheEmptyLibraryOfANewProjectCountsNothing) {
  // The project already has a timeline, so the count of zero below shows that it isn't counted
  // while there is no media.
  ASSERT_EQ(session().timelines().size(), 1u);
  MediaTab& tab = show<MediaTab>(240, 600);
  auto* count = tab.findChild<QLabel*>(QStringLiteral("MediaTabItemCount"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "0 items");
  // With media the grid shows the timeline's tile too.
  session().setMediaAssets({asset("a", ClipType::video, "A")});
  EXPECT_NE(tab.visibleContent(), nullptr);
  // One asset and the project's timeline.
  EXPECT_EQ(count->text(), "2 items");
}

// An edit inside a timeline that changes nothing its tile shows (a split,
// a volume) paints the grid no more; a rename lays it out and paints it,
// a longer timeline paints its tile's new length.
TEST_F(MediaGridTest, OnlyWhatATimelineTileShowsPaintsTheGridAgain) {
  MediaTab& tab = showLibrary();
  Clip clip;
  clip.id = "c1";
  clip.mediaRef = "a";
  clip.mediaType = clip.sourceClipType = ClipType::video;
  clip.durationFrames = 60;
  Track track;
  track.id = "V1";
  track.type = ClipType::video;
  track.clips = {clip};
  session().mutateActiveTimeline([&](Timeline& t) { t.tracks = {track}; });
  // Lets the paints caused by the setup finish before counting starts.
  QTest::qWait(50);
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      count += e->type() == QEvent::Paint;
      // Returning false passes the event on, so the grid still paints and is merely counted.
      return false;
    }
  } paints;
  MediaGridView& grid = *tab.grid();
  grid.viewport()->installEventFilter(&paints);
  // Resets the count, makes the edit and gives any paint 50 ms to arrive. Zero therefore means
  // that nothing was painted in that time.
  const auto after = [&](const std::function<void()>& edit) {
    paints.count = 0;
    edit();
    QTest::qWait(50);
    return paints.count;
  };
  EXPECT_EQ(after([&] {
              session().mutateActiveTimeline([](Timeline& t) {
                Clip& first = t.tracks[0].clips[0];
                // The copy is made while the first clip still has its full length, and both halves
                // are then cut to 30 frames. The timeline ends at 60 as before, so its tile has
                // nothing new to show.
                Clip second = first;
                second.id = "c2";
                second.startFrame = 30;
                second.durationFrames = 30;
                first.durationFrames = 30;
                // This comes after the last use of the reference to the first clip, because
                // growing the vector may move its elements.
                t.tracks[0].clips.push_back(second);
              });
            }),
            0)
      << "a split";
  EXPECT_EQ(after([&] { session().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[1].volume = 0.5; }); }), 0)
      << "a volume";
  // The second clip now ends at 30 + 90 = 120 instead of 60, so the length on the tile changes.
  EXPECT_GT(after([&] { session().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[1].durationFrames = 90; }); }),
            0)
      << "a longer timeline";
  EXPECT_GT(after([&] { session().mutateTimelines([](std::vector<Timeline>& all) { all[0].name = "Renamed"; }); }), 0)
      << "a rename";
  EXPECT_EQ(session().mediaPanelOrderedItemIds(), (std::vector<std::string>{"folder-F", "timeline-T", "a", "b"}));
}

TEST_F(MediaGridTest, ShiftTogglesItsOwnSetAndAPlainClickLeavesOneItem) {
  MediaTab& tab = showLibrary();
  MediaGridView& grid = *tab.grid();
  // Gives the asset set a member beforehand, to show that shifted clicks on other kinds of tile
  // leave it alone.
  session().setSelectedMediaAssetIds({"a"});
  shift(true);
  click(grid, centre(grid, "folder-F"));
  click(grid, centre(grid, "timeline-T"));
  shift(false);
  EXPECT_EQ(session().selectedFolderIds(), std::set<std::string>{"F"});
  EXPECT_EQ(session().selectedTimelineIds(), std::set<std::string>{"T"});
  EXPECT_EQ(session().selectedMediaAssetIds(), std::set<std::string>{"a"});
  shift(true);
  // The folder was clicked a moment ago. Waiting out the double-click interval makes the next
  // press a new single click.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
  click(grid, centre(grid, "folder-F"));  // toggles off, others stay
  shift(false);
  EXPECT_TRUE(session().selectedFolderIds().empty());
  EXPECT_EQ(session().selectedTimelineIds(), std::set<std::string>{"T"});
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
  // A plain click on a tile that is already selected keeps it and clears the other kinds, where a
  // shifted one would have toggled it off.
  click(grid, centre(grid, "timeline-T"));
  EXPECT_EQ(session().selectedTimelineIds(), std::set<std::string>{"T"});
  EXPECT_TRUE(session().selectedMediaAssetIds().empty());
  EXPECT_TRUE(session().selectedFolderIds().empty());
  // A click on empty grid space clears every selection.
  click(grid, QPointF(grid.viewport()->width() - 3, grid.viewport()->height() - 3));
  EXPECT_TRUE(session().selectedTimelineIds().empty());
}

TEST_F(MediaGridTest, TheRubberBandSelectsEveryKindItTouches) {
  MediaTab& tab = showLibrary();
  MediaGridView& grid = *tab.grid();
  const QRectF a = grid.tileRectInViewport("a");
  const QPointF below(a.left() + 2, a.bottom() + 12);
  // Starts just right of b and below the last row, and ends near the top left corner, so the band
  // is drawn backwards and covers all four tiles.
  band(grid, below + QPointF(grid.tileRectInViewport("b").right() - a.left(), 0), QPointF(4, 4));
  EXPECT_EQ(session().selectedFolderIds(), std::set<std::string>{"F"});
  EXPECT_EQ(session().selectedTimelineIds(), std::set<std::string>{"T"});
  EXPECT_EQ(session().selectedMediaAssetIds(), (std::set<std::string>{"a", "b"}));
  // Releasing the button removes the band's rectangle, while the selection it made stays.
  EXPECT_FALSE(tab.state().marqueeSelection().rect.has_value());

  // With Shift the earlier selection stays; without, a band over nothing clears it.
  session().setSelectedMediaAssetIds({"c"});
  session().setSelectedFolderIds({});
  session().setSelectedTimelineIds({});
  shift(true);
  // Begins in the gap under a and reaches 4 pixels into it, so a is the one tile touched.
  band(grid, below, QPointF(a.center().x(), a.bottom() - 4));
  shift(false);
  EXPECT_EQ(session().selectedMediaAssetIds(), (std::set<std::string>{"a", "c"}));
  // Moves 1 across and 6 down inside the empty space. That is enough to count as a band, and since
  // it touches nothing and Shift is up, the selection is emptied.
  band(grid, below, below + QPointF(1, 6));
  EXPECT_TRUE(session().selectedMediaAssetIds().empty());

  // A press on a tile is the tile's own: no band, no selection change.
  session().setSelectedMediaAssetIds({"b"});
  // Called directly with a start point inside a tile. The end point would take in the folder, so
  // an unchanged selection shows that the start point alone decided it.
  tab.state().marqueeChanged(a.center(), QPointF(0, 0), false, grid.gridLayout().frames);
  EXPECT_FALSE(tab.state().marqueeSelection().isActive);
  EXPECT_EQ(session().selectedMediaAssetIds(), std::set<std::string>{"b"});
}

TEST_F(MediaGridTest, KeyCommandsMakeAFolderHereAndGoUp) {
  MediaTab& tab = showLibrary();
  tab.state().openFolder("F");
  tab.grid()->setFocus();
  QTest::keyClick(tab.grid(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  // The new folder goes straight into renaming, and this id is how the test finds it. The id stays
  // valid after the rename.
  const auto made = tab.state().renamingFolderId();
  ASSERT_TRUE(made);
  EXPECT_EQ(session().folder(*made)->name, "New Folder");
  EXPECT_EQ(session().folder(*made)->parentFolderId, "F");
  EXPECT_EQ(undo().undoActionName(), "New Folder");
  // The editor appears only once the grid has laid out the new tile, so it has to be waited for.
  ASSERT_TRUE(waitFor([&] { return tab.grid()->renameField() != nullptr; }));
  EXPECT_EQ(tab.grid()->renameField()->originalName(), "New Folder");
  tab.grid()->renameField()->setText("Takes");
  QTest::keyClick(tab.grid()->renameField(), Qt::Key_Return);
  EXPECT_EQ(session().folder(*made)->name, "Takes");
  EXPECT_EQ(tab.state().renamingFolderId(), std::nullopt);
  // Lets the closed rename editor go away before the grid takes the keyboard again.
  QCoreApplication::processEvents();
  tab.grid()->setFocus();
  QTest::keyClick(tab.grid(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(tab.state().currentFolderId(), std::nullopt);
  // At the root there is no parent to go to, so a second press must leave things as they are.
  QTest::keyClick(tab.grid(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(tab.state().currentFolderId(), std::nullopt);
  EXPECT_EQ(session().mediaPanelCurrentFolderId(), std::nullopt);
}

TEST_F(MediaGridTest, FilesDroppedOnThePanelImportTogetherAndOnAFolderTileOneByOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("clips"));
  auto make = [&](const QString& path) {
    // Needs an ffmpeg program on the path. It writes a real clip of 0.2 s at 10 frames a second.
    // The ASSERTs inside return from the lambda only.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:d=0.2:r=10", "-c:v",
                            "mpeg4", path});
    ASSERT_TRUE(ffmpeg.waitForFinished(20000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
  };
  make(dir.filePath("a b.mov"));
  make(dir.filePath("clips/c.mov"));
  // The list mixes a file with a space in its name, a comment line, a folder and a web address.
  // Only the file and the folder lead to imports. The slash is left out of the encoding so that
  // the paths keep their parts.
  const QByteArray uriList = "file://" + QUrl::toPercentEncoding(dir.filePath("a b.mov"), "/") + "\r\n# dropped\r\n" +
                             "file://" + QUrl::toPercentEncoding(dir.filePath("clips"), "/") +
                             "\r\nhttps://example.com/x.mov\r\n";
  // Guards the test's own input: without an encoded space the decoding would go untested.
  ASSERT_TRUE(uriList.contains("a%20b.mov"));
  MediaTab& tab = showLibrary();
  MediaGridView& grid = *tab.grid();
  auto drop = [&](QPointF at) {
    QMimeData data;
    data.setData("text/uri-list", uriList);
    EXPECT_TRUE(grid.dropMime(data, at));
  };
  const size_t before = session().mediaAssets().size();
  // The corner is empty grid space, so the drop belongs to the panel and not to a tile.
  drop(QPointF(grid.viewport()->width() - 3, grid.viewport()->height() - 3));
  // Two more assets: the file itself and the clip found inside the dropped folder.
  ASSERT_TRUE(waitFor([&] { return session().mediaAssets().size() == before + 2; }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(undo().undo());  // one import, one step
  EXPECT_EQ(session().mediaAssets().size(), before);
  // Clears the undone import from the stack, so that the second drop starts with an empty one.
  undo().removeAllActions();

  drop(centre(grid, "folder-F"));
  ASSERT_TRUE(waitFor([&] { return session().mediaAssets().size() == before + 2; }));
  // Both land in the folder tile's folder.
  for (const MediaAssetRef& a : session().mediaAssets())
    if (a->name() == "a b") EXPECT_EQ(a->folderId(), "F");
  // The dropped folder itself is recreated, as a child of F.
  bool clipsInF = false;
  for (const MediaFolder& f : session().mediaManifest().folders) clipsInF |= f.name == "clips" && f.parentFolderId == "F";
  EXPECT_TRUE(clipsInF);
}

TEST_F(MediaGridTest, PasteImportsFilesFirstThenPictureDataIntoTheOpenFolder) {
  MediaTab& tab = showLibrary();
  tab.state().openFolder("F");
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
  }
  auto* data = new QMimeData;
  data->setData("image/png", png);
  // The clipboard takes ownership of the data, so the test must not delete it, and each paste
  // needs a new object.
  QGuiApplication::clipboard()->setMimeData(data);
  const size_t before = session().mediaAssets().size();
  // Raising the tick is how a paste is requested; its value has no other meaning here.
  session().setMediaPanelPasteRequestTick(session().mediaPanelPasteRequestTick() + 1);
  // Waits for the folder as well as the count, so an asset that is listed before it is filed can't
  // end the wait too early.
  ASSERT_TRUE(waitFor([&] {
    return session().mediaAssets().size() == before + 1 && session().mediaAssets().back()->folderId() == "F";
  }));
  const QString name = session().mediaAssets().back()->url().fileName();
  EXPECT_TRUE(name.startsWith("pasted-") && name.endsWith(".png")) << name.toStdString();

  // A file URL beside picture data: only the file comes in.
  QTemporaryDir dir;
  const QString file = dir.filePath("still.png");
  ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(file));
  data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(file)});
  data->setData("image/png", png);
  QGuiApplication::clipboard()->setMimeData(data);
  session().setMediaPanelPasteRequestTick(session().mediaPanelPasteRequestTick() + 1);
  ASSERT_TRUE(waitFor([&] { return session().mediaAssets().size() == before + 2; }));
  // The count is already right, so this gives an unwanted second import from the picture data time
  // to appear before the count is read again.
  QTest::qWait(200);
  EXPECT_EQ(session().mediaAssets().size(), before + 2);
  EXPECT_EQ(session().mediaAssets().back()->url().toLocalFile(), file);
}

TEST_F(MediaGridTest, CopyPathWritesTheTargetsInLibraryOrder) {
  MediaTab& tab = showLibrary();
  session().setSelectedMediaAssetIds({"b", "a"});
  // The test owns the returned menu. Since b is part of the selection, the menu acts on both
  // assets and not just on the tile it was opened from.
  std::unique_ptr<QMenu> menu(tab.grid()->contextMenuFor("b"));
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_FALSE(titles.contains("Перейменувати"));  // several targets: no single-item entries
  EXPECT_TRUE(titles.contains("Показати у файловому менеджері"));
  for (QAction* a : menu->actions())
    if (a->text() == "Копіювати шлях") a->trigger();
  // The order follows the library, a before b, even though the menu was opened on b.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "/nonexistent/a\n/nonexistent/b");
}

TEST_F(MediaGridTest, ASingleVideoOffersTheAIEditSectionAfterRename) {
  MediaTab& tab = showLibrary();
  session().setSelectedMediaAssetIds({"a"});
  std::unique_ptr<QMenu> menu(tab.grid()->contextMenuFor("a"));
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  const qsizetype rename = titles.indexOf("Перейменувати");
  // indexOf gives -1 when the entry is missing, and the positions below would then be read from
  // the wrong place.
  ASSERT_GE(rename, 0) << titles.join(", ").toStdString();
  ASSERT_EQ(titles.mid(rename + 1, 2), (QStringList{"AI-правка", "-"})) << titles.join(", ").toStdString();
  EXPECT_FALSE(menu->actions()[rename + 1]->isEnabled()) << "signed out";
}

}  // namespace
}  // namespace tremvalo::mediatest
