// The feedback tool: the model reports a limitation or a fault to the
// product's developers through the account's feedback upload, with the
// names of the recent tools, the last tool error (absolute paths cut to
// their last component, since the description promises no file paths are
// sent) and the versions. The same report goes once; an executor sends at
// most 8.
#include <sys/utsname.h>

#include <cstdlib>

#include <QRegularExpression>
#include <algorithm>

#include "core/platform/base/BuildConfig.h"
#include "engine/account/AccountService.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

// Bounds the tool history in FeedbackState: when a sixteenth name arrives, the oldest one leaves.
constexpr size_t kRecentTools = 15;
// Counts accepted reports, since sentKeys grows only after a successful upload.
constexpr size_t kMaxReports = 8;

const std::vector<std::string>& categories() {
  static const std::vector<std::string> c = {"missing_capability", "wrong_result", "confusing_ux", "failure",
                                             "suggestion"};
  return c;
}
const std::vector<std::string>& severities() {
  static const std::vector<std::string> s = {"low", "medium", "high"};
  return s;
}

std::string trimmed(const std::string& s) {
  return QString::fromStdString(s).trimmed().toStdString();
}

// An absent key stays nullopt while a blank value becomes an empty string. sendFeedback depends on
// the difference: blank details are left out of the report, but a blank severity is refused as
// invalid.
std::optional<std::string> optionalTrimmed(const Json& args, const char* key) {
  std::optional<std::string> v = argString(args, key);
  if (!v) return std::nullopt;
  return trimmed(*v);
}

// The separator is added only once out holds text, so leading empty items leave no trace. The
// report keeps its blank lines because its first line is never empty: "[Agent] x", "", "Category:
// failure" joined by newlines has one blank line between the two texts.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += separator;
    out += s;
  }
  return out;
}

}  // namespace

std::string ToolExecutor::withoutPaths(const std::string& text) {
  // A "/" that starts a word (or follows "~") begins an absolute path; it
  // runs to white space or a quote. Only its last component stays.
  static const QRegularExpression path(QStringLiteral(R"((?<![\w.\-/])~?/(?:[^\s'"`()\[\]{}<>,;/]+/)*([^\s'"`()\[\]{}<>,;/]+))"));
  QString out = QString::fromStdString(text);
  out.replace(path, QStringLiteral("\u2026/\\1"));
  return out.toStdString();
}

void ToolExecutor::FeedbackState::record(const ToolResult& result, ToolName tool) {
  // Feedback calls are not recorded, so a failed report cannot replace the tool error that the
  // next report should carry.
  if (tool == ToolName::sendFeedback) return;
  if (recentTools.size() >= kRecentTools) recentTools.erase(recentTools.begin());
  recentTools.emplace_back(rawValue(tool));
  // A later success does not clear lastError; it holds the latest error whose first block is text,
  // however many calls ago that was.
  if (result.isError && !result.content.empty() && result.content.front().kind == ToolResult::Block::Kind::text)
    lastError = result.content.front().text;
}

std::string ToolExecutor::appVersion() {
  return std::string(buildconfig::shortVersion.empty() ? "?" : buildconfig::shortVersion) + " (" +
         std::string(buildconfig::bundleVersion.empty() ? "?" : buildconfig::bundleVersion) + ")";
}

std::string ToolExecutor::osVersion() {
  // The kernel release ("6.1.0-18-amd64") read as major.minor.patch.
  utsname info{};
  // Parts that are not read stay 0, so a failed uname gives "0.0.0".
  int parts[3] = {0, 0, 0};
  if (uname(&info) == 0) {
    const char* p = info.release;
    for (int i = 0; i < 3 && *p; ++i) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      parts[i] = static_cast<int>(v);
      p = *end == '.' ? end + 1 : end;
      // Anything but a dot after a number ends the reading: "6.1-rc3" yields 6 and 1, stops at the
      // "-" and returns "6.1.0".
      if (*end != '.') break;
    }
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

QCoro::Task<ToolResult> ToolExecutor::sendFeedback(QPointer<EditorViewModel> editor, Json args) {
  const std::string category = trimmed(requireString(args, "category"));
  if (std::find(categories().begin(), categories().end(), category) == categories().end()) {
    // Sorts a copy, as the shared list is const and keeps its own order.
    std::vector<std::string> sorted = categories();
    std::sort(sorted.begin(), sorted.end());
    throw ToolError{"Invalid category '" + category + "'. Expected one of: " + joined(sorted, ", ") + "."};
  }
  const std::string summary = trimmed(requireString(args, "summary"));
  if (summary.empty()) throw ToolError{"summary must not be empty."};
  const std::optional<std::string> details = optionalTrimmed(args, "details");
  const std::optional<std::string> severity = optionalTrimmed(args, "severity");
  if (severity && std::find(severities().begin(), severities().end(), *severity) == severities().end())
    throw ToolError{"Invalid severity '" + *severity + "'. Expected low, medium, or high."};

  // Details and severity are not part of the key, so the same summary with new details still
  // counts as a repeat within its category.
  const std::string key = category + "|" + summary;
  // Tested before the limit, so a repeat gets this answer even when all eight reports are used.
  // Both refusals are ordinary text results, not errors.
  if (feedbackState_.sentKeys.count(key))
    co_return ToolResult::text("Already flagged this to the team this session — not sending a duplicate.");
  if (feedbackState_.sentKeys.size() >= kMaxReports)
    co_return ToolResult::text("Feedback limit reached for this session. Summarize any remaining issues to the user "
                               "instead of sending more.");

  std::vector<std::string> lines = {"[Agent] " + summary, "",
                                    "Category: " + category + (severity ? " \u00b7 " + *severity : "")};
  if (details && !details->empty()) {
    lines.insert(lines.end(), {"", "Details:", *details});
  }
  lines.insert(lines.end(), {"", "Diagnostics (auto-collected):"});
  lines.push_back("- Recent tools: " +
                  (feedbackState_.recentTools.empty() ? "none" : joined(feedbackState_.recentTools, ", ")));
  lines.push_back("- Last error: " + (feedbackState_.lastError ? withoutPaths(*feedbackState_.lastError) : "none"));
  if (editor && editor->projectId()) lines.push_back("- Project: " + editor->projectId()->substr(0, 8));

  auto upload = AccountService::shared().sendFeedback(joined(lines, "\n"), std::nullopt, false, std::nullopt,
                                                      appVersion(), osVersion());
  auto sent = co_await upload;
  if (!sent) co_return ToolResult::error("Couldn't send feedback: " + sent.error().message);
  // Recorded only after the upload succeeded: a failed report may be tried again and uses up none
  // of the limit.
  feedbackState_.sentKeys.insert(key);
  co_return ToolResult::text("Flagged this to the Tremvalo team. Thanks — this helps us improve the agent.");
}

}  // namespace tremvalo
