// The canvas's context menus as built for a click, and what their items do.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/platform/async/MediaReads.h"
#include "engine/generation/ModelCatalog.h"
#include "support/CatalogEntries.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"
#include "views/timeline/CanvasSessionFixture.h"

namespace tremvalo {
namespace {

using test::clipOf;
using test::trackOf;

// Separators become "---", so one list comparison checks the items, their order and their
// grouping.
QStringList titles(const QMenu& menu) {
  QStringList out;
  for (const QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
  return out;
}

// Searches just the menu's own actions, by exact text; an item of a submenu needs a call on that
// submenu. Returns null when there is no match, which the tests use to check that an item is
// absent. The menu must outlive the returned pointer.
QAction* item(const QMenu& menu, const QString& title) {
  for (QAction* a : menu.actions())
    if (a->text() == title) return a;
  return nullptr;
}

class Menus : public timelinetest::CanvasSession {
 protected:
  // At zoom 2 a frame is 2 points wide, so the extra 1 lands in the middle of the frame, and 25 is
  // half a lane. at(100, 0) is (201, 109).
  static QPointF at(int64_t frame, int lane) { return {2.0 * static_cast<double>(frame) + 1, 84 + 50.0 * lane + 25}; }
};

TEST_F(Menus, EmptyLanesOfferPasteAndTheRangeOnly) {
  setTracks({trackOf("V0", ClipType::video, {clipOf("c", ClipType::video, 0, 50)})});
  EXPECT_EQ(view->menuFor(at(100, 0)), nullptr);  // empty clipboard, no range

  vm().setTimelineRange(90, 120);
  auto ranged = view->menuFor(at(100, 0));
  ASSERT_NE(ranged, nullptr);
  EXPECT_EQ(titles(*ranged), (QStringList{"Add Range to Chat", "Save Range as Media", "Clear Range"}));
  EXPECT_FALSE(item(*ranged, "Add Range to Chat")->isEnabled());  // no chat draft takes mentions yet
  EXPECT_EQ(view->menuFor(at(120, 0)), nullptr);  // the range's end is not in it

  // Copying needs a selection. With the clipboard filled, the same spot that gave no menu at first
  // now leads with the paste item.
  vm().setSelectedClipIds({"c"});
  vm().copySelectedClipsToClipboard();
  auto paste = view->menuFor(at(100, 0));
  ASSERT_NE(paste, nullptr);
  // The first two entries alone are compared, so what follows the separator does not matter here.
  EXPECT_EQ(titles(*paste).mid(0, 2), (QStringList{QString::fromUtf8("Вставити"), "---"}));
  roundTrip([&] { item(*paste, QString::fromUtf8("Вставити"))->trigger(); }, "Paste Clip");
  // The pasted clip starts at the clicked frame. It sorts after c, which ends at 50, hence back().
  EXPECT_EQ(active().tracks[0].clips.back().startFrame, 100);
}

TEST_F(Menus, ClipMenuSelectsTheLinkGroupAndShowsWhatApplies) {
  Clip v = clipOf("v", ClipType::video, 0, 50);
  Clip a = clipOf("a", ClipType::audio, 0, 50);
  v.linkGroupId = a.linkGroupId = "g";
  setTracks({trackOf("V0", ClipType::video, {v, clipOf("w", ClipType::video, 60, 40)}),
             trackOf("A0", ClipType::audio, {a})});
  // w is selected first to show that building a menu on an unselected clip replaces the selection:
  // menuFor itself selects v and its link partner a, before any item is triggered.
  vm().setSelectedClipIds({"w"});
  auto menu = view->menuFor(at(10, 0));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"v", "a"}));
  EXPECT_EQ(titles(*menu), (QStringList{"Select Forward on Track", "Select Forward on All Tracks",
                                        QString::fromUtf8("Копіювати"), "Unlink", "---", "Add to Chat", "---",
                                        "Create Nested Timeline", "---", "Swap Media", "Save as Media"}));
  // The ids come as v, a, which is not the sorted order a, v of the selection set, so this list
  // cannot be compared with one built straight from that set.
  EXPECT_EQ(item(*menu, "Add to Chat")->data().toStringList(), (QStringList{"v", "a"}));
  EXPECT_FALSE(item(*menu, "Add to Chat")->isEnabled());

  roundTrip([&] { item(*menu, "Unlink")->trigger(); }, "Unlink");
  // Unlinking also drops the selection, so the next case has to select again.
  EXPECT_TRUE(vm().selectedClipIds().empty());

  // One clip of a wider selection: it stays, and is no link-group selection.
  vm().setSelectedClipIds({"a", "w"});
  // Frame 70 lies in w (60 to 100), which is already selected, so the selection is kept instead of
  // being replaced as it was for v.
  auto wide = view->menuFor(at(70, 0));
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"a", "w"}));
  EXPECT_EQ(item(*wide, "Swap Media"), nullptr);
  ASSERT_NE(item(*wide, "Link"), nullptr);
  // Link with a single clip changes nothing.
  vm().setSelectedClipIds({"w"});
  // The same click with w alone selected: linking needs at least two clips, so the item is left
  // out, not disabled.
  auto single = view->menuFor(at(70, 0));
  EXPECT_EQ(item(*single, "Link"), nullptr);
}

TEST_F(Menus, SynchronizeOffersThreeModesAndReportsAsAToast) {
  setTracks({trackOf("V0", ClipType::video, {clipOf("r", ClipType::video, 0, 50)}),
             trackOf("V1", ClipType::video, {clipOf("t", ClipType::video, 100, 50)})});
  vm().setSelectedClipIds({"r"});
  EXPECT_EQ(item(*view->menuFor(at(10, 0)), "Synchronize"), nullptr);  // one unit only
  vm().setSelectedClipIds({"r", "t"});
  auto menu = view->menuFor(at(10, 0));
  QAction* sync = item(*menu, "Synchronize");
  // Stops the test here if the item or its submenu is missing, because the lines below dereference
  // both.
  ASSERT_TRUE(sync && sync->menu());
  EXPECT_EQ(titles(*sync->menu()), (QStringList{"Auto", "Audio", "Timecode"}));
  // Each mode's action carries the whole request in its data: the clicked clip r is the reference
  // and the rest of the selection are the targets.
  const QVariantMap payload = item(*sync->menu(), "Timecode")->data().toMap();
  EXPECT_EQ(payload.value("referenceClipId").toString(), "r");
  EXPECT_EQ(payload.value("targetClipIds").toStringList(), QStringList{"t"});
  EXPECT_EQ(payload.value("mode").toString(), "timecode");

  // Files nobody can read: nothing moves, and the one reason is the toast.
  item(*sync->menu(), "Timecode")->trigger();
  // The result may come after trigger() has returned, so the wait keeps the event loop running
  // until the toast is set.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().mediaPanelToast().has_value(); }, 10000));
  EXPECT_EQ(vm().mediaPanelToast(), MediaPanelToast::warning("Reference has no source timecode."));
  EXPECT_EQ(active().tracks[1].clips[0].startFrame, 100);
}

// The target's file sits on a mount that stopped answering: every open
// and stat of it is held. Synchronize says so at the bound in its toast,
// the window's loop turning meanwhile, and nothing moves.
TEST_F(Menus, SynchronizeWithAFileThatNeverAnswersSaysSoAtTheBound) {
  // Declared first so that it is destroyed last: the files stay on disk until the reads have been
  // released and settled at the end of the test.
  QTemporaryDir dir;
  MediaManifest manifest;
  for (const auto& [id, name] : {std::pair{"media-r", "r.wav"}, std::pair{"media-t", "held.wav"}}) {
    const QString path = dir.filePath(name);
    // Closed and flushed at the end of each pass, so both files are complete before anything reads
    // them. Four bytes are enough, since the hold goes by the file's name and not its content.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    MediaManifestEntry e;
    e.id = id;
    e.name = name;
    e.type = ClipType::audio;
    e.source = MediaSource::external(path.toStdString());
    manifest.entries.push_back(e);
  }
  vm().setMediaManifest(manifest);
  setTracks({trackOf("A0", ClipType::audio, {clipOf("r", ClipType::audio, 0, 50)}),
             trackOf("A1", ClipType::audio, {clipOf("t", ClipType::audio, 100, 50)})});
  vm().setSelectedClipIds({"r", "t"});
  auto menu = view->menuFor(at(10, 0));
  QAction* sync = item(*menu, "Synchronize");
  ASSERT_TRUE(sync && sync->menu());
  // Installed after the menu is built, so the hold meets the work started by the trigger. Where
  // opens cannot be held the test is skipped with the reason given.
  if (const std::string why = testsupport::held_opens::install("held.wav"); !why.empty()) GTEST_SKIP() << why;
  // A blocked window thread could not time out its own wait below, so a separate watchdog tells
  // that case apart. Its 60 seconds exceed the 40 of the wait, so a toast that is merely late
  // fails the wait first.
  testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(60));
  testsupport::LoopTurns turns;
  item(*sync->menu(), "Audio")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().mediaPanelToast().has_value(); }, 40000));
  EXPECT_FALSE(watchdog.fired()) << "the window's thread waited on the held file";
  // The toast alone would not prove that the window stayed responsive; the count of loop turns,
  // begun just before the trigger, does.
  EXPECT_GT(turns.count(), 50) << "the loop turned while the read was held";
  EXPECT_EQ(vm().mediaPanelToast(), MediaPanelToast::warning(async::media_reads::notAnsweredText("held.wav")));
  EXPECT_EQ(active().tracks[1].clips[0].startFrame, 100);
  // The order matters: a held read cannot finish until it is released, and settle gives the reads
  // 10 seconds to end before the folder goes away.
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

TEST_F(Menus, MulticamLayoutListsTenLayoutsWithOneSeparator) {
  MulticamSource group;
  group.id = "G";
  for (const char* label : {"A", "B"}) {
    MulticamSource::Member m;
    m.mediaRef = std::string("media-") + label;
    m.angleLabel = label;
    m.sync.locked = true;
    group.members.push_back(m);
  }
  vm().setMulticamGroups({group});
  Clip c = clipOf("c", ClipType::video, 0, 50);
  // The clip's media matches the first member's, which is why angle A is the checked one below.
  // The group id must equal the group's for the multicam items to appear.
  c.mediaRef = "media-A";
  c.multicamGroupId = "G";
  setTracks({trackOf("V0", ClipType::video, {c})});
  auto menu = view->menuFor(at(10, 0));
  ASSERT_NE(menu, nullptr);
  QAction* layout = item(*menu, "Layout");
  ASSERT_NE(layout, nullptr);
  ASSERT_NE(layout->menu(), nullptr);
  const QStringList layouts = titles(*layout->menu());
  // Ten layouts and one separator make 11 entries. With the separator at index 1, "Full Frame"
  // stands alone above the other nine.
  EXPECT_EQ(layouts.size(), 11);
  EXPECT_EQ(layouts.count("---"), 1);
  EXPECT_EQ(layouts.indexOf("---"), 1);
  EXPECT_EQ(layouts.at(0), "Full Frame");
  EXPECT_TRUE(layouts.contains(QString::fromUtf8("Grid 2\u00D72")));
  QAction* angles = item(*menu, "Switch Angle");
  ASSERT_NE(angles, nullptr);
  EXPECT_TRUE(angles->menu()->actions().at(0)->isChecked());
  EXPECT_FALSE(angles->menu()->actions().at(1)->isChecked());
  EXPECT_NE(item(*menu, "Ungroup Multicam"), nullptr);
}

TEST_F(Menus, FadeAndVolumeKeyframeMenusLeaveTheSelection) {
  Clip a = clipOf("a", ClipType::audio, 0, 100);
  a.volumeTrack.emplace();
  a.volumeTrack->keyframes = {{20, 6.0, Interpolation::hold}};
  setTracks({trackOf("A0", ClipType::audio, {a})});
  // The point of the keyframe itself: frame 20 is at x 40 with zoom 2, and +6 dB is the top of the
  // volume lane, y 102. A click elsewhere on the clip would give the clip's menu.
  auto kf = view->menuFor({40, 102});
  ASSERT_NE(kf, nullptr);
  EXPECT_EQ(titles(*kf), (QStringList{"Linear", "Smooth", "Hold", "---", QString::fromUtf8("Видалити ключовий кадр")}));
  EXPECT_TRUE(item(*kf, "Hold")->isChecked());
  // The click lies within clip a as well, yet the keyframe menu does not select it as the clip
  // menu would.
  EXPECT_TRUE(vm().selectedClipIds().empty());
  // Choosing the interpolation the keyframe already has must not add an undo step.
  expectNoStep([&] { item(*kf, "Hold")->trigger(); });
  // The step bears its own name until it is undone, then the general one, so both names are
  // passed.
  roundTripNamed([&] { item(*kf, QString::fromUtf8("Видалити ключовий кадр"))->trigger(); }, "Delete Keyframe",
                 "Change Clip Property");
}

TEST_F(Menus, ReportTexts) {
  using A = SyncBatchReport::Aligned;
  const A audio{"x", 0, 0.9, SyncMethod::audio};
  const A timecode{"y", 0, 1, SyncMethod::timecode};
  const SyncBatchReport::Failure refused{"z", "No shared audio found."};
  // Kept in a named variable because a row below stores its c_str(), which must stay valid until
  // the loop has run.
  const std::string unanswered = async::media_reads::notAnsweredText("cam.wav");
  // A shift of 12 adds the "moved right" words, and 0 leaves them out. With nothing aligned, a
  // single failure shows its own reason and two show a count, even when their reasons are equal;
  // the text for an unanswered file is the exception and is shown whole. An empty report falls
  // back to the audio wording.
  const struct {
    SyncBatchReport report;
    const char* text;
  } rows[] = {
      {{{audio, audio, audio}, {refused}, 12}, "Synchronized 3 clips by audio, group moved right to fit; 1 couldn't align."},
      {{{timecode}, {}, 0}, "Synchronized 1 clip by timecode."},
      {{{timecode, timecode, audio}, {}, 0}, "Synchronized 3 clips (2 by timecode, 1 by audio)."},
      {{{}, {refused}, 0}, "No shared audio found."},
      {{{}, {refused, refused}, 0}, "Couldn't align 2 clips."},
      // A file that does not answer fails every clip with its words.
      {{{}, {{"z", unanswered}, {"w", unanswered}}, 0}, unanswered.c_str()},
      {{{}, {}, 0}, "Synchronized 0 clips by audio."},
  };
  for (const auto& row : rows) EXPECT_EQ(TimelineView::synchronizeSummary(row.report), row.text);

  // The tempo is rounded, 127.6 to 128, and left out when it is 0, where the 40 entries of the
  // second list are counted instead. A tempo of 120 with both lists empty still counts as no
  // beats. nullopt means that the analysis failed, which gets a different warning from finding
  // nothing.
  const struct {
    std::optional<BeatAnalysis> found;
    const char* text;
    MediaPanelToast::Kind kind;
  } beats[] = {
      // No beat model here: the toast names the road.
      {BeatAnalysis{127.6, std::vector<double>(412, 0.0), {}},
       "Detected 128 BPM, 412 beats (без моделі: долі за сплесками, сильні долі за акцентами).",
       MediaPanelToast::Kind::success},
      {BeatAnalysis{0, {}, std::vector<double>(40, 0.0)},
       "Detected 40 beats (без моделі: долі за сплесками, сильні долі за акцентами).", MediaPanelToast::Kind::success},
      {BeatAnalysis{120, {}, {}}, "No beats detected.", MediaPanelToast::Kind::warning},
      {std::nullopt, "Beat detection failed. Check that the media file is reachable, then retry.",
       MediaPanelToast::Kind::warning},
  };
  for (const auto& row : beats) {
    const MediaPanelToast toast = TimelineView::beatDetectionToast(row.found);
    EXPECT_EQ(toast.message, row.text);
    EXPECT_EQ(toast.kind, row.kind);
  }
}

TEST_F(Menus, BeatItemsFollowTheAssetAndDetectionReportsItsFailure) {
  // The id matches the media reference of clip s, which ties the asset to the clip.
  asset("media-s", ClipType::audio, 10);
  setTracks({trackOf("A0", ClipType::audio, {clipOf("s", ClipType::audio, 0, 50)})});
  auto menu = view->menuFor(at(10, 0));
  ASSERT_NE(menu, nullptr);
  QAction* detect = item(*menu, "Detect Beats");
  ASSERT_NE(detect, nullptr);
  // Marking is not offered before beats have been detected, and a single clip has nothing to
  // synchronize with.
  EXPECT_EQ(item(*menu, "Mark Beats"), nullptr);
  EXPECT_EQ(item(*menu, "Synchronize"), nullptr);
  detect->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().mediaPanelToast().has_value(); }, 20000));
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Beat detection failed. Check that the media file is reachable, then retry.");
  EXPECT_TRUE(vm().markBeats());
}

TEST_F(Menus, AVideoClipOffersTheCataloguesUpscaleModelsAndARefusedUpscaleLeavesNoMark) {
  using namespace tremvalo::testing;
  // Installed before the menu is built, since the model list comes from it. "Stills" takes images
  // alone, so it must be filtered out for a video clip.
  InstalledCatalog catalogue({upscaleEntry("up-fast", "Fast Upscale"), upscaleEntry("up-img", "Stills", {"image"})});
  asset("media-v", ClipType::video, 10);
  setTracks({trackOf("V0", ClipType::video, {clipOf("v", ClipType::video, 0, 50)})});
  auto menu = view->menuFor(at(10, 0));
  ASSERT_NE(menu, nullptr);
  QAction* ai = item(*menu, QString::fromUtf8("AI-правка"));
  ASSERT_NE(ai, nullptr);
  ASSERT_NE(ai->menu(), nullptr);
  QAction* upscale = item(*ai->menu(), "Upscale");
  ASSERT_NE(upscale, nullptr);
  // Signed out, the entry is disabled but keeps its submenu, so the models can still be inspected.
  EXPECT_FALSE(upscale->isEnabled()) << "signed out";
  ASSERT_NE(upscale->menu(), nullptr);
  EXPECT_EQ(titles(*upscale->menu()), QStringList{"Fast Upscale"}) << "only the models that take video";
  QAction* fast = upscale->menu()->actions().front();
  EXPECT_EQ(fast->data().toMap().value("modelId").toString(), "up-fast");

  // Signed out the submission is refused before any job: the clip is not left waiting.
  fast->trigger();
  EXPECT_TRUE(vm().pendingReplacements().empty());
  // The refused upscale also leaves the clip on its original media.
  EXPECT_EQ(vm().clipFor("v")->mediaRef, "media-v");
}

}  // namespace
}  // namespace tremvalo
