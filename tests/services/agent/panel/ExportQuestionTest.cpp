// An agent export outside the usual folders, asked about in the agent panel
// (real widgets, offscreen) with the program's asker installed: the run
// waits for the row's answer; only "Дозволити запис" writes. The MCP
// server's executor asks in the same panel, and without a window is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QtTest/QTest>
#include <filesystem>

#include "services/agent/conversation/ConversationFixture.h"
#include "services/agent/tools/ExportConsent.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/mcp/MCPService.h"
#include "views/agent/AgentPanelView.h"
#include "views/agent/DestinationQuestions.h"

namespace tremvalo::agent::panel {
namespace {

namespace fs = std::filesystem;
using test::answer;
using test::chunked;
using test::events;
using test::kStream;
using test::toolUse;

class ExportQuestionTest : public test::ConversationTest {
 protected:
  ExportQuestionTest() {
    DestinationQuestions::install();
    elsewhere = fs::path(QDir::homePath().toStdString()) / "elsewhere";
    fs::create_directories(elsewhere);
    openPanel();
  }
  ~ExportQuestionTest() override {
    panel.reset();
    export_consent::installAsker({});
    DestinationQuestions::shared().setTimeLimit(DestinationQuestions::kDefaultTimeLimit);
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
  }
  void openPanel() {
    panel = std::make_unique<AgentPanelView>(*vm, &account);
    panel->resize(420, 700);
    panel->show();
    QCoreApplication::processEvents();
  }
  // The model asks for export_project to `file`, then says it is done.
  void askToExport(const fs::path& file) {
    const std::string input = Json{{"mode", "fcpxml"}, {"outputPath", file.string()}}.dump();
    stub.onInTurn("POST", kStream, {chunked(events(toolUse("tu1", "export_project", input)), 2), answer("Готово.")});
    agent->send("export");
  }
  bool waitForRow() {
    return QTest::qWaitFor([&] { return panel && panel->questionRows().size() == 1; }, 10000);
  }
  // The answer the model read for the tool use.
  const AgentContentBlock* toolResult() const {
    for (const AgentMessage& m : agent->messages())
      for (const AgentContentBlock& b : m.blocks)
        if (b.kind == AgentContentBlock::Kind::toolResult && b.toolUseId == "tu1") return &b;
    return nullptr;
  }

  fs::path elsewhere;
  std::unique_ptr<AgentPanelView> panel;
};

TEST_F(ExportQuestionTest, TheRunWaitsForTheRowAndOnlyAllowingWrites) {
  const fs::path file = elsewhere / "cut.fcpxml";
  askToExport(file);
  ASSERT_TRUE(waitForRow());
  DestinationQuestionRow* row = panel->questionRows().front();
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("DestinationPath"))->text().toStdString(), file.string());
  EXPECT_EQ(row->allowButton()->text(), QString::fromUtf8("Дозволити запис"));
  EXPECT_EQ(row->refuseButton()->text(), QString::fromUtf8("Скасувати"));
  EXPECT_TRUE(row->isVisible());
  QTest::qWait(300);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written while the question waits";
  EXPECT_TRUE(agent->isStreaming());

  QTest::mouseClick(row->allowButton(), Qt::LeftButton);
  QTest::mouseClick(row->refuseButton(), Qt::LeftButton);  // one answer per question
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(fs::exists(file));
  ASSERT_NE(toolResult(), nullptr);
  EXPECT_FALSE(toolResult()->isError) << toolResult()->content.at(0).text;
  EXPECT_TRUE(panel->questionRows().empty());

  // A usual folder is not asked about.
  const fs::path videos = fs::path(QDir::homePath().toStdString()) / "Videos";
  fs::create_directories(videos);
  askToExport(videos / "cut.fcpxml");
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_TRUE(fs::exists(videos / "cut.fcpxml"));
  fs::remove_all(videos);
}

TEST_F(ExportQuestionTest, RefusedUnansweredOrClosedQuestionsWriteNothing) {
  const fs::path file = elsewhere / "cut.fcpxml";
  const struct {
    const char* name;
    std::function<void()> end;
    std::string reads;  // what the model reads after "export_project: "
  } rows[] = {
      {"refused", [this] { panel->questionRows().front()->refuseButton()->click(); },
       "користувач не дозволив запис у «" + file.string() + "»."},
      {"unanswered", [] {},
       "користувач не відповів на питання про запис у «" + file.string() + "»."},
      {"panel hidden", [this] { vm->setAgentPanelVisible(false); },
       "питання про запис у «" + file.string() + "» закрито без відповіді"},
      {"panel gone", [this] { panel.reset(); },
       "питання про запис у «" + file.string() + "» закрито без відповіді"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DestinationQuestions::shared().setTimeLimit(std::chrono::milliseconds(std::string(r.name) == "unanswered" ? 300 : 60000));
    if (!panel) openPanel();
    vm->setAgentPanelVisible(true);
    askToExport(file);
    ASSERT_TRUE(waitForRow());
    r.end();
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_NE(toolResult(), nullptr);
    EXPECT_TRUE(toolResult()->isError);
    const std::string text = toolResult()->content.at(0).text;
    EXPECT_EQ(text.rfind("export_project: " + r.reads, 0), 0u) << text;
    EXPECT_NE(text.find("Нічого не записано."), std::string::npos) << text;
    EXPECT_TRUE(DestinationQuestions::shared().pendingFor(vm.get()).empty());
    agent->newChat();
  }
  EXPECT_TRUE(vm->agentPanelVisible()) << "an agent's question brings the panel into view";
}

TEST_F(ExportQuestionTest, StoppingTheRunWithdrawsItsQuestion) {
  const fs::path file = elsewhere / "cut.fcpxml";
  askToExport(file);
  ASSERT_TRUE(waitForRow());
  agent->cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->questionRows().empty(); }, 5000));
  QTest::qWait(200);
  EXPECT_FALSE(fs::exists(file));
}

// The MCP server's own executor: the user of the editor answers in the
// panel; the row says an outside program asks, and the in-app agent's run
// ending leaves it waiting. With no window to ask in, the call is refused.
TEST_F(ExportQuestionTest, AnMCPClientsExportIsAskedAboutInTheWindow) {
  mcp::MCPService service([this]() -> EditorViewModel* { return vm.get(); });
  ASSERT_TRUE(service.toolExecutor().servesOutsideClient());
  const fs::path file = elsewhere / "mcp.fcpxml";
  vm->setAgentPanelVisible(false);
  auto calling = service.toolExecutor().execute("export_project", {{"mode", "fcpxml"}, {"outputPath", file.string()}});
  ASSERT_TRUE(waitForRow());
  EXPECT_TRUE(vm->agentPanelVisible());
  DestinationQuestionRow* row = panel->questionRows().front();
  bool named = false;
  for (QLabel* l : row->findChildren<QLabel*>()) named = named || l->text().contains(QString::fromUtf8("через MCP"));
  EXPECT_TRUE(named);
  DestinationQuestions::shared().withdraw(vm.get(), true);
  ASSERT_EQ(panel->questionRows().size(), 1u) << "not the in-app agent's question";
  EXPECT_FALSE(fs::exists(file));
  row->allowButton()->click();
  const ToolResult written = QCoro::waitFor(calling);
  EXPECT_FALSE(written.isError) << written.firstText();
  EXPECT_TRUE(fs::exists(file));

  export_consent::installAsker({});
  const fs::path headless = elsewhere / "headless.fcpxml";
  auto refusing = service.toolExecutor().execute("export_project", {{"mode", "fcpxml"}, {"outputPath", headless.string()}});
  const ToolResult refused = QCoro::waitFor(refusing);
  EXPECT_TRUE(refused.isError);
  EXPECT_NE(refused.firstText().find("програма працює без вікна"), std::string::npos) << refused.firstText();
  EXPECT_TRUE(panel->questionRows().empty());
  EXPECT_FALSE(fs::exists(headless));
}

}  // namespace
}  // namespace tremvalo::agent::panel
