// What the feedback tool remembers of the executor's recent calls.
#include "agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {
constexpr size_t kRecentTools = 15;
}  // namespace

void ToolExecutor::FeedbackState::record(const ToolResult& result, ToolName tool) {
  if (tool == ToolName::sendFeedback) return;
  if (recentTools.size() >= kRecentTools) recentTools.erase(recentTools.begin());
  recentTools.emplace_back(rawValue(tool));
  if (result.isError && !result.content.empty() && result.content.front().kind == ToolResult::Block::Kind::text)
    lastError = result.content.front().text;
}

}  // namespace tremvalo
