#pragma once
// Batch sources for the tests and the batch driver: one-second 320×180
// videos with sound, made by ffmpeg, put in a session's library under
// fixed ids, a cloud transcript answer for them, and the session the
// agent's batch and cloud tools run on.
#include <QByteArray>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/SessionFixture.h"
#include "support/ShellFixtures.h"

namespace tremvalo::testing {

// (id, file) of each video made under `folder`.
inline std::vector<std::pair<std::string, std::string>> makeBatchVideos(const std::string& folder, int count) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1; i <= count; ++i) {
    const std::string file = folder + "/lesson" + std::to_string(i) + ".mp4";
    if (!sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x180:rate=30:duration=1 -f lavfi -i "
            "sine=frequency=440:duration=1 -shortest -pix_fmt yuv420p -c:v libx264 -c:a aac '" + file + "'"))
      return {};
    out.emplace_back("V" + std::to_string(i), file);
  }
  return out;
}

inline void addBatchVideos(EditorViewModel& vm, const std::vector<std::pair<std::string, std::string>>& videos) {
  auto assets = vm.mediaAssets();
  MediaManifest manifest = vm.mediaManifest();
  for (const auto& [id, file] : videos) {
    MediaManifestEntry entry;
    entry.id = id;
    entry.name = std::filesystem::path(file).filename().string();
    entry.type = ClipType::video;
    entry.source = MediaSource::external(file);
    manifest.entries.push_back(entry);
    auto a = asset({.id = id, .type = ClipType::video, .duration = 1, .width = 320, .height = 180, .fps = 30});
    a->setName("Урок " + id.substr(1));
    a->setUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
    assets.push_back(a);
  }
  vm.setMediaManifest(manifest);
  vm.setMediaAssets(assets);
}

// The transcription service's answer: two words in the first half second.
inline constexpr const char* kBatchTranscript =
    R"({"text": "hello there", "language": "en", "words": [)"
    R"({"text": "hello", "type": "word", "start": 0.1, "end": 0.3, "speaker": "A"},)"
    R"({"text": "there.", "type": "word", "start": 0.35, "end": 0.5, "speaker": "A"}]})";

// A session as the program sets it up for the agent's batch and cloud
// tools: its batch controller and undo manager, one 320×180 timeline, and
// the executor the tools run through.
class BatchSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionServices services;
    services.defaults = &defaults;
    services.batch = makeBatchController();
    vm = std::make_unique<EditorViewModel>(std::move(services));
    attachUndo();
    Timeline main = timelineNamed("MAIN", "Main");
    main.width = 320;
    main.height = 180;
    load(*vm, {main});
    executor = std::make_unique<ToolExecutor>(vm.get());
  }
  ToolResult call(const std::string& name, Json args = Json::object()) {
    auto task = executor->execute(name, std::move(args));
    ToolResult r = QCoro::waitFor(task);
    endTurn();
    return r;
  }

  std::unique_ptr<ToolExecutor> executor;
};

}  // namespace tremvalo::testing
