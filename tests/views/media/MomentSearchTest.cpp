// The media tab's visual-search status and its moment and spoken results.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "MediaPanelFixture.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/models/VisualModelLoader.h"
#include "views/media/library/MomentResults.h"
#include "views/media/library/SearchIndexStatus.h"

namespace tremvalo::mediatest {
namespace {

using State = VisualModelLoader::State;
using Kind = SearchIndexStatusContent::Kind;

TEST(SearchIndexStatus, ShowsWhatVisualSearchIsDoing) {
  struct Case {
    State state;
    double download;
    bool enabled;
    int64_t completed, total;
    bool indexable;
    Kind kind;
    const char* label;
    bool offered = true;
  } cases[] = {
      {State::downloading, 0.5, true, 0, 0, true, Kind::indicator, "Downloading 50%"},
      {State::downloading, 0.999, false, 0, 0, true, Kind::indicator, "Downloading 99%"},
      {State::downloading, 0, true, 0, 0, true, Kind::indicator, "Downloading 0%"},
      {State::failed, 0, true, 0, 0, true, Kind::button, "Retry"},
      {State::failed, 0, false, 0, 0, true, Kind::none, ""},
      {State::preparing, 0, true, 0, 0, true, Kind::indicator, "Preparing\u2026"},
      {State::ready, 0, true, 0, 3, true, Kind::indicator, "Indexing 1/3"},
      {State::ready, 0, true, 2, 3, true, Kind::indicator, "Indexing 3/3"},
      {State::ready, 0, true, 3, 3, true, Kind::none, ""},
      {State::notInstalled, 0, true, 0, 0, true, Kind::button, "Розумний пошук"},
      {State::notInstalled, 0, true, 0, 0, false, Kind::none, ""},
      {State::notInstalled, 0, false, 0, 0, true, Kind::none, ""},
      {State::unknown, 0, true, 0, 0, true, Kind::none, ""},
      // No model to offer: a note instead of the download.
      {State::notInstalled, 0, true, 0, 0, true, Kind::note, "Розумний пошук недоступний", false},
      {State::notInstalled, 0, true, 0, 0, false, Kind::none, "", false},
      {State::notInstalled, 0, false, 0, 0, true, Kind::none, "", false},
  };
  for (const auto& c : cases) {
    const auto content = searchIndexStatusOf(
        {static_cast<int>(c.state), c.download, c.enabled, c.completed, c.total, 0.0, c.indexable, c.offered});
    EXPECT_EQ(content.kind, c.kind) << c.label;
    EXPECT_EQ(content.label, QString::fromUtf8(c.label));
  }
  EXPECT_EQ(searchIndexStatusOf({static_cast<int>(State::failed), 0, true}).tooltip,
            "Visual search model download failed. Check your connection and try again.");
  EXPECT_TRUE(searchIndexStatusOf({static_cast<int>(State::notInstalled), 0, true, 0, 0, 0, true})
                  .tooltip.startsWith("Downloads a 350"));
  EXPECT_TRUE(searchIndexStatusOf({static_cast<int>(State::notInstalled), 0, true, 0, 0, 0, true, false})
                  .tooltip.contains(VisualModelLoader::unavailableReason()));
}

TEST(MomentText, TimecodesAndDragTexts) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{7, "0:07"}, {750, "12:30"}, {3725, "1:02:05"}, {59.4, "0:59"}, {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(MomentText::timecode(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(MomentText::spokenDrag({"A", 12, 12, "x"}), "tremvalo-asset://A#12.000-12.100");
  EXPECT_EQ(MomentText::visualDrag({"V", 3, 2.5, 9.25, 0.5f}, false), "tremvalo-asset://V#2.500-9.250");
  EXPECT_EQ(MomentText::visualDrag({"I", 0, 0, 0, 0.5f}, true), "tremvalo-asset://I");
}

class MomentSearchTest : public MediaPanelTest {};

TEST_F(MomentSearchTest, WithoutAPublishedModelTheTabSaysSoAndOffersNoDownload) {
  UserDefaults::standard().removeObject(QString::fromLatin1(SearchIndexConfig::kModelBaseKey));
  VisualModelLoader::setShared(std::make_unique<VisualModelLoader>());
  (void)VisualModelLoader::shared().prepare();  // finds no model installed
  ASSERT_EQ(VisualModelLoader::shared().state(), State::notInstalled);
  load({asset("V1", ClipType::video, "Sunset drive")});
  auto& tab = show<MediaTab>();
  auto* status = tab.findChild<SearchIndexStatusView*>();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->content().kind, Kind::note);
  EXPECT_EQ(status->content().label, "Розумний пошук недоступний");
  EXPECT_TRUE(status->toolTip().contains(VisualModelLoader::unavailableReason()));
  EXPECT_FALSE(status->button()->isVisible());
  EXPECT_EQ(VisualModelLoader::shared().state(), State::notInstalled);
}

TEST_F(MomentSearchTest, ShowsMomentsAndSpokenAboveFilesOrSaysNothingMatched) {
  load({asset("V1", ClipType::video, "Sunset drive"), asset("I1", ClipType::image, "Red barn")});
  auto& tab = show<MediaTab>();
  tab.state().setSearchQuery("zebra");
  ASSERT_TRUE(waitFor([&] { return tab.noMatchesLabel()->isVisible(); }));
  EXPECT_EQ(tab.noMatchesLabel()->text(), "No matches for \u201Czebra\u201D");
  // A later search's hits are shown; an earlier one's never.
  const int64_t stale = 0;
  tab.publishMoments(stale, {{"V1", 3, 2.5, 9, 0.4f}}, {});
  EXPECT_TRUE(tab.momentResults()->visualHits().empty());
  tab.state().setSearchQuery("sunset");
  tab.publishMoments(2, {{"V1", 3, 2.5, 9, 0.4f}}, {{"V1", 4, 5, "the sun sets"}});
  EXPECT_EQ(tab.momentResults()->visualHits().size(), 1u);
  EXPECT_FALSE(tab.noMatchesLabel()->isVisible());
  EXPECT_EQ(tab.momentResults()->itemRects().size(), 2u);
  tab.momentResults()->toggleSection("Moments");
  EXPECT_EQ(tab.momentResults()->itemRects().size(), 1u);
  tab.momentResults()->toggleSection("Moments");
  // A blank query clears both at once.
  tab.state().setSearchQuery("   ");
  EXPECT_TRUE(tab.momentResults()->visualHits().empty());
  EXPECT_TRUE(tab.momentResults()->spokenHits().empty());
}

TEST_F(MomentSearchTest, OpeningAMomentSeeksItsPreviewToTheShotStart) {
  load({asset("V1", ClipType::video, "Sunset drive")});
  auto& tab = show<MediaTab>();
  // 2.5 s at the active timeline's 30 frames a second.
  tab.momentResults()->previewMoment("V1", 2.5);
  EXPECT_EQ(session().sourcePlayheadFrame(), 75);
  tab.momentResults()->previewMoment("gone", 1);  // an item no longer in the library: nothing
  EXPECT_EQ(session().sourcePlayheadFrame(), 75);
}

}  // namespace
}  // namespace tremvalo::mediatest
