#pragma once
// The clip tools as the program runs them: the executor's default handler
// table over a real session with its undo manager, each call one user
// command, and the timeline's JSON after, undone and redone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {

class ClipToolsTest : public StructuralTest {
 protected:
  ClipToolsTest() : ClipToolsTest(nullptr) {}
  // A session whose media visual cache is the given one.
  explicit ClipToolsTest(std::unique_ptr<MediaVisualCache> visualCache) : StructuralTest(std::move(visualCache)) {
    vm().mutateActiveTimeline([](Timeline& t) { t.fps = 30; });
  }

  ToolResult call(const std::string& name, Json args) {
    ToolResult r;
    command([&] {
      auto task = executor_->execute(name, std::move(args));
      r = QCoro::waitFor(task);
    });
    return r;
  }
  static std::string text(const ToolResult& r) {
    std::string out;
    for (const auto& block : r.content)
      if (block.kind == ToolResult::Block::Kind::text) out += block.text;
    return out;
  }
  // The call fails with exactly this text and changes nothing.
  void expectRefused(const std::string& name, const Json& args, const std::string& message) {
    const std::string before = json();
    const int stepsBefore = steps();
    ToolResult r = call(name, args);
    EXPECT_TRUE(r.isError) << text(r);
    EXPECT_EQ(text(r), message);
    EXPECT_EQ(json(), before);
    EXPECT_EQ(steps(), stepsBefore);
  }
  // The call succeeds as one step of that name; undo gives the exact JSON
  // before and redo the JSON after, both consistent. The result's JSON.
  Json expectStep(const std::string& name, const Json& args, const std::string& undoName,
                  bool allowOverlap = false) {
    ToolResult r;
    roundTripNamed(
        [&] {
          auto task = executor_->execute(name, args);
          r = QCoro::waitFor(task);
        },
        undoName, std::nullopt, allowOverlap);
    EXPECT_FALSE(r.isError) << text(r);
    return r.isError ? Json() : Json::parse(text(r), nullptr, false);
  }

  ToolExecutor& executor() { return *executor_; }

 private:
  std::unique_ptr<ToolExecutor> executor_ = std::make_unique<ToolExecutor>(&vm());
};

}  // namespace tremvalo::test
