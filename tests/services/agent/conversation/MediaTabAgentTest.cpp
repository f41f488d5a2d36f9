// The library tab's agent actions against the session's own conversation
// service: the organising prompt waits as a fresh chat's draft, the metadata
// prompt goes out at once, and a tile's hover action mentions its asset.
#include <QMouseEvent>
#include <QWidget>

#include "core/models/MediaAsset.h"
#include "services/agent/conversation/ConversationFixture.h"
#include "views/media/library/MediaGridView.h"
#include "views/media/library/MediaTab.h"

namespace tremvalo::agent::test {
namespace {

// Sends the event straight to the widget, so its handlers have run by the time this returns. The
// point is in the widget's own coordinates; the window and screen positions are derived from it.
void mouse(QWidget* w, QEvent::Type type, QPointF at) {
  // Qt reports the buttons held after the event: a press includes the left button, a release no
  // longer does, and a move here is a bare hover.
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent e(type, at, w->mapTo(w->window(), at.toPoint()), w->mapToGlobal(at),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class MediaTabAgentTest : public ConversationTest {
 protected:
  MediaTabAgentTest() {
    Timeline t;
    t.id = "T";
    t.name = "Main";
    vm->setTimelines({t});
    vm->setActiveTimelineId("T");
    beach = std::make_shared<MediaAsset>("A1", QUrl::fromLocalFile("/media/Beach.mov"), ClipType::video, "Beach.mov", 4.0);
    vm->setMediaAssets({beach});
    window.resize(240, 600);
    // The window owns the tab as its Qt parent. Being a member of this class, it deletes the tab
    // before the base fixture, which holds vm, is torn down.
    tab = new MediaTab(*vm, &window);
    tab->resize(240, 600);
    window.show();
    // Lays the grid out at once, since a test asks for a tile's rectangle straight away.
    tab->grid()->relayoutNow();
    QCoreApplication::processEvents();
  }
  QWidget window;
  MediaTab* tab = nullptr;
  MediaAssetRef beach;
};

TEST_F(MediaTabAgentTest, OrganisingDraftsAFreshChatAndSendsNothing) {
  agent->setDraft("half-written question");
  const auto before = agent->currentSessionId();
  vm->setAgentPanelVisible(false);
  tab->organizeWithAgent();
  EXPECT_NE(agent->currentSessionId(), before);
  EXPECT_EQ(agent->draft(), tab->state().organizePrompt());
  EXPECT_TRUE(vm->agentPanelVisible());
  // Runs the event loop for a while, so a request queued by the action would show up before the
  // list is checked.
  QTest::qWait(50);
  EXPECT_TRUE(streamRequests().empty());
}

TEST_F(MediaTabAgentTest, MetadataIsSentAtOnceInTheCurrentChat) {
  stub.on("POST", kStream, answer("Here are a title and tags."));
  const auto chat = agent->currentSessionId();
  vm->setAgentPanelVisible(false);
  // Created before the action, so a run that ends during the call is still counted.
  QSignalSpy finished(agent, &AgentService::runFinished);
  tab->generateYoutubeMetadataViaAgent();
  EXPECT_TRUE(vm->agentPanelVisible());
  // wait() looks for a new signal and fails if the run ended earlier; the count covers that case.
  EXPECT_TRUE(finished.wait(20000) || finished.count() > 0);
  EXPECT_EQ(agent->currentSessionId(), chat);
  const auto sent = streamRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The dumped prompt is escaped as it is in the request body; substr(1, 40) skips its opening
  // quote.
  EXPECT_NE(sent[0].body.toStdString().find(Json(MediaTabState::metadataPrompt()).dump().substr(1, 40)),
            std::string::npos);
}

TEST_F(MediaTabAgentTest, TheTileHoverActionMentionsItsAssetWithoutSelectingIt) {
  MediaGridView& grid = *tab->grid();
  const QRectF tile = grid.tileRectInViewport("A1");
  ASSERT_FALSE(tile.isEmpty());
  // The action sits 4 in from the thumbnail's top trailing corner.
  const QPointF action(tile.right() - 14, tile.top() + 14);
  mouse(grid.viewport(), QEvent::MouseMove, action);
  mouse(grid.viewport(), QEvent::MouseButtonPress, action);
  mouse(grid.viewport(), QEvent::MouseButtonRelease, action);
  ASSERT_EQ(agent->mentions().size(), 1u);
  EXPECT_EQ(agent->mentions()[0].displayName, "Beach.mov");
  EXPECT_EQ(agent->draft(), "@Beach.mov ");
  // A press that also reached the tile itself would have put A1 in the selection.
  EXPECT_TRUE(vm->selectedMediaAssetIds().empty());

  // Elsewhere on the tile a click selects.
  mouse(grid.viewport(), QEvent::MouseButtonPress, tile.center());
  mouse(grid.viewport(), QEvent::MouseButtonRelease, tile.center());
  EXPECT_EQ(vm->selectedMediaAssetIds(), std::set<std::string>{"A1"});
}

}  // namespace
}  // namespace tremvalo::agent::test
