// The settings window's agent page against the real MCP service on
// loopback ports of the test's own (the program may be running beside it
// on its own): the address while it runs, the switch stopping and
// starting it with the preference, the next port when one is held, and
// the link to the connection guide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include "Loopback.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "services/mcp/MCPService.h"
#include "support/IsolatedMain.h"
#include "views/settings/AgentPane.h"

namespace tremvalo::mcptest {
namespace {

struct Windows : AppWindows {
  std::vector<HelpTab> help;
  void showHelp(HelpTab tab) override { help.push_back(tab); }
};

bool preference() {
  const auto v = UserDefaults::standard().objectForKey(QString::fromLatin1(MCPService::kEnabledKey));
  return !v || v->toBool();
}

QString runningText(uint16_t port) { return QString::fromUtf8("Працює на 127.0.0.1:") + QString::number(port); }

TEST(AgentPaneTest, TheSwitchStopsAndStartsTheServerAndTheRowFollows) {
  const std::vector<uint16_t> ports = freePortRange(2);
  ASSERT_EQ(ports.size(), 2u);
  mcp::MCPService::setPortCandidates(ports);
  AppState& state = AppState::shared();
  state.startMCPService();
  AgentPane pane(state);
  pane.resize(520, 260);
  pane.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.serverShownRunning(); }, 10'000));
  EXPECT_EQ(pane.statusText(), runningText(ports[0]));
  EXPECT_TRUE(pane.serverSwitch()->isChecked());

  QTest::mouseClick(pane.serverSwitch(), Qt::LeftButton);
  EXPECT_FALSE(pane.serverShownRunning());
  EXPECT_EQ(state.mcpService(), nullptr);
  EXPECT_FALSE(preference());
  EXPECT_EQ(pane.statusText(), QString::fromUtf8("Зупинено"));
  EXPECT_FALSE(pane.serverSwitch()->isChecked());
  EXPECT_LT(connectLoopback(ports[0], 1), 0) << "nothing listens any more";

  // Another program holds the first port: the server takes the next one.
  const int held = listenLoopback(ports[0]);
  ASSERT_GE(held, 0);
  QTest::mouseClick(pane.serverSwitch(), Qt::LeftButton);
  EXPECT_TRUE(preference());
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.serverShownRunning(); }, 10'000));
  EXPECT_EQ(pane.statusText(), runningText(ports[1]));
  state.stopMCPService();
  ::close(held);
  EXPECT_EQ(pane.statusText(), QString::fromUtf8("Зупинено"));

  auto owned = std::make_unique<Windows>();
  Windows* windows = owned.get();
  AppWindows::setShared(std::move(owned));
  QTest::mouseClick(pane.guideLink(), Qt::LeftButton);
  EXPECT_EQ(windows->help, std::vector<HelpTab>{HelpTab::mcp});
  AppWindows::setShared(nullptr);
  mcp::MCPService::setPortCandidates({});
}

}  // namespace
}  // namespace tremvalo::mcptest

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-mcp-pane"},
                                                          [] { tremvalo::mcp::MCPService::install(); });
}
