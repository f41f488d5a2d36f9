#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/platform/base/Log.h"

using namespace tremvalo;

namespace {

// Captures what is written to standard error while alive.
struct StderrCapture {
  int saved = -1;
  FILE* file = nullptr;
  StderrCapture() {
    fflush(stderr);
    saved = dup(STDERR_FILENO);
    file = tmpfile();
    dup2(fileno(file), STDERR_FILENO);
  }
  std::string take() {
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string out;
    rewind(file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
    fclose(file);
    return out;
  }
};

struct Event {
  std::string kind;
  TelemetryLevel level;
  std::string category, message;
  bool hasData;
};

struct RecordingSink : LogTelemetrySink {
  std::vector<Event> events;
  void addBreadcrumb(TelemetryLevel l, const std::string& c, const std::string& m,
                     const std::optional<LogData>& d) override {
    events.push_back({"breadcrumb", l, c, m, d.has_value()});
  }
  void captureMessage(const std::string& m, TelemetryLevel l, const std::string& c,
                      const std::optional<LogData>& d) override {
    events.push_back({"message", l, c, m, d.has_value()});
  }
};

}  // namespace

TEST(Log, StandardErrorLinesAndTelemetry) {
  auto sink = std::make_shared<RecordingSink>();
  Log::setTelemetrySink(sink);
  StderrCapture cap;
  Log::editor().notice("plain");
  Log::editor().notice("with title", std::string("Title"), LogData{{"k", "v"}});
  Log::exportLog().warning("careful");
  Log::project().error("broken");
  Log::mcp().fault("dead", std::string("T"));
  Log::app().info("quiet");
  Log::app().debug("quieter");
  std::string out = cap.take();
  Log::setTelemetrySink(nullptr);

  EXPECT_EQ(out,
            "[editor] NOTICE: plain\n"
            "[editor] NOTICE: with title\n"
            "[export] WARN: careful\n"
            "[project] ERROR: broken\n"
            "[mcp] FAULT: dead\n");
  ASSERT_EQ(sink->events.size(), 4u);
  EXPECT_EQ(sink->events[0].kind, "breadcrumb");
  EXPECT_EQ(sink->events[0].message, "Title");
  EXPECT_TRUE(sink->events[0].hasData);
  EXPECT_EQ(sink->events[1].level, TelemetryLevel::warning);
  EXPECT_EQ(sink->events[1].message, "careful");
  EXPECT_EQ(sink->events[2].kind, "message");
  EXPECT_EQ(sink->events[2].level, TelemetryLevel::error);
  EXPECT_EQ(sink->events[3].level, TelemetryLevel::fatal);
  EXPECT_EQ(sink->events[3].message, "T");
  EXPECT_EQ(sink->events[3].category, "mcp");
}

TEST(Log, DetailJoinsReasonAndChain) {
  auto inner2 = std::make_shared<ErrorInfo>(ErrorInfo{"POSIX", 28, "No space left", "", nullptr});
  auto inner1 = std::make_shared<ErrorInfo>(ErrorInfo{"Cocoa", 640, "Write failed", "", inner2});
  ErrorInfo top{"Save", 3, "Could not save", "disk full", inner1};
  EXPECT_EQ(Log::detail(top), "Could not save \u2014 disk full (Save 3 \u2192 Cocoa 640 \u2192 POSIX 28)");
  ErrorInfo contained{"D", 1, "Could not save: disk full", "disk full", nullptr};
  EXPECT_EQ(Log::detail(contained), "Could not save: disk full (D 1)");
}
