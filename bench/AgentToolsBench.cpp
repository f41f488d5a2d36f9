// The per-call costs of the agent executor that grow with the project or
// with what the model sends: rewriting the ids of a 100 KB tool result
// against a 10,000-id universe, the mutation result after 2,500 of 5,000
// clips shifted by one amount, and the text tools given ten million
// characters (refused), a text at the 5,000-character limit fitted to its
// box, and one measure of such a text. scripts/bench-agent-tools runs the
// Python peers on the same text, ids and timeline (written where
// TREMVALO_BENCH_AGENT_DIR points) and prints the ratios; the times
// themselves depend on the machine.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "core/models/TextLayout.h"
#include "core/platform/base/CNumbers.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"

using namespace tremvalo;

namespace {

constexpr int kIds = 10000;
constexpr size_t kResultBytes = 100 * 1024;
constexpr int kTracks = 10;
constexpr int kClipsPerTrack = 500;  // 5,000 clips, half of each track shifted

std::string makeId(std::mt19937_64& rng) {
  char buf[40];
  const uint64_t a = rng(), b = rng();
  std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-8%03X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>((a >> 16) & 0xFFF),
                static_cast<unsigned>(b & 0xFFF), static_cast<unsigned long long>(b >> 16) & 0xFFFFFFFFFFFFull);
  return buf;
}

struct IdFixture {
  std::set<std::string> universe;
  ToolResult result;
};

const IdFixture& ids() {
  static const IdFixture f = [] {
    IdFixture out;
    std::mt19937_64 rng(7);
    std::vector<std::string> list;
    while (static_cast<int>(list.size()) < kIds) {
      std::string id = makeId(rng);
      if (out.universe.insert(id).second) list.push_back(id);
    }
    std::string text = "{\"clips\":[";
    size_t i = 0;
    while (text.size() < kResultBytes) {
      text += "{\"id\":\"" + list[(i * 7919) % list.size()] + "\",\"frames\":[" + std::to_string(i * 30) + "," +
              std::to_string(i * 30 + 30) + "]},";
      ++i;
    }
    text += "{}]}";
    out.result = ToolResult::text(text);
    return out;
  }();
  return f;
}

struct Session {
  std::unique_ptr<EditorViewModel> vm = std::make_unique<EditorViewModel>();
  ToolExecutor::TimelineSnapshot before;
};

Session& shifted() {
  static Session s = [] {
    Session out;
    Timeline t;
    t.id = "BENCH";
    t.name = "Bench";
    for (int ti = 0; ti < kTracks; ++ti) {
      Track track;
      track.id = "T" + std::to_string(ti);
      track.type = ClipType::video;
      for (int c = 0; c < kClipsPerTrack; ++c) {
        Clip clip;
        clip.id = "C" + std::to_string(ti) + "-" + std::to_string(c);
        clip.mediaRef = "media";
        clip.startFrame = c * 60;
        clip.durationFrames = 50;
        track.clips.push_back(clip);
      }
      t.tracks.push_back(track);
    }
    out.vm->setTimelines({t});
    out.vm->setActiveTimelineId("BENCH");
    out.before = ToolExecutor::timelineSnapshot(*out.vm);
    out.vm->mutateActiveTimeline([](Timeline& tl) {
      for (Track& track : tl.tracks)
        for (int c = kClipsPerTrack / 2; c < kClipsPerTrack; ++c) track.clips[c].startFrame += 25;
    });
    return out;
  }();
  return s;
}

void BM_ShortenIds100KB(benchmark::State& state) {
  const IdFixture& f = ids();
  for (auto _ : state) benchmark::DoNotOptimize(ToolExecutor::shorteningIds(f.result, f.universe));
}
BENCHMARK(BM_ShortenIds100KB)->Unit(benchmark::kMillisecond);

void BM_MutationResultShifted2500Of5000(benchmark::State& state) {
  Session& s = shifted();
  for (auto _ : state) benchmark::DoNotOptimize(ToolExecutor::mutationResult(*s.vm, s.before));
}
BENCHMARK(BM_MutationResultShifted2500Of5000)->Unit(benchmark::kMillisecond);

// A session with one text clip, its timeline put back after each step.
Session& texts() {
  static Session s = [] {
    Session out;
    Timeline t;
    t.id = "TEXTS";
    t.name = "Texts";
    t.width = 1920;
    t.height = 1080;
    Track track;
    track.id = "T";
    track.type = ClipType::video;
    Clip clip;
    clip.id = "title";
    clip.mediaType = ClipType::text;
    clip.startFrame = 0;
    clip.durationFrames = 60;
    clip.textContent = "Назва";
    track.clips.push_back(clip);
    t.tracks.push_back(track);
    out.vm->setTimelines({t});
    out.vm->setActiveTimelineId("TEXTS");
    return out;
  }();
  return s;
}

const std::string& tenMillion() {
  static const std::string text(10'000'000, 'w');
  return text;
}

// Refused ones must fail every time; a failure to refuse ends the run.
template <class Call>
void refused(benchmark::State& state, const Json& args, Call call) {
  EditorViewModel& vm = *texts().vm;
  for (auto _ : state) {
    try {
      call(vm, args);
      state.SkipWithError("not refused");
      return;
    } catch (const ToolError&) {
    }
  }
}

void BM_AddTextsRefusedTenMillion(benchmark::State& state) {
  const Json args{{"entries",
                   {{{"startFrame", 0}, {"endFrame", 30}, {"content", tenMillion()},
                     {"transform", {{"centerX", 0.5}, {"centerY", 0.5}}}}}}};
  refused(state, args, [](EditorViewModel& vm, const Json& a) { ToolExecutor::addTexts(vm, a); });
}
BENCHMARK(BM_AddTextsRefusedTenMillion)->Unit(benchmark::kMillisecond);

void BM_UpdateTextRefusedTenMillion(benchmark::State& state) {
  const Json args{{"clipIds", {"title"}}, {"content", tenMillion()}};
  refused(state, args, [](EditorViewModel& vm, const Json& a) { ToolExecutor::updateText(vm, a); });
}
BENCHMARK(BM_UpdateTextRefusedTenMillion)->Unit(benchmark::kMillisecond);

std::string atTheLimit() {
  std::string text;
  for (size_t i = 0; i < TextLayout::kMaxCharacters; ++i) text += "є";
  return text;
}

void BM_AddTextAtTheLimit(benchmark::State& state) {
  EditorViewModel& vm = *texts().vm;
  const Timeline original = vm.timeline();
  const Json args{{"entries",
                   {{{"startFrame", 0}, {"endFrame", 30}, {"content", atTheLimit()},
                     {"transform", {{"centerX", 0.5}, {"centerY", 0.5}}}}}}};
  for (auto _ : state) {
    ToolExecutor::addTexts(vm, args);
    state.PauseTiming();
    vm.setTimeline(original);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddTextAtTheLimit)->Unit(benchmark::kMillisecond);

void BM_MeasureTextAtTheLimit(benchmark::State& state) {
  const std::string text(TextLayout::kMaxCharacters, 'w');
  (void)TextLayout::naturalSize("warm", TextStyle{}, 1728, 1080);  // the font loaded once
  for (auto _ : state) benchmark::DoNotOptimize(TextLayout::naturalSize(text, TextStyle{}, 1728, 1080));
}
BENCHMARK(BM_MeasureTextAtTheLimit)->Unit(benchmark::kMillisecond);

void writeFixtures(const char* dir) {
  auto write = [dir](const char* name, const std::string& data) {
    QFile f(QString::fromUtf8(dir) + "/" + name);
    if (f.open(QIODevice::WriteOnly)) f.write(data.data(), static_cast<qint64>(data.size()));
  };
  std::string list;
  for (const std::string& id : ids().universe) list += id + "\n";
  write("ids.txt", list);
  write("result.txt", ids().result.firstText());
  write("timeline.json", toJson(shifted().vm->activeTimeline()).dump());
  write("delta.json", ToolExecutor::mutationResult(*shifted().vm, shifted().before).firstText());
  write("ten-million.txt", tenMillion());
}

}  // namespace

int main(int argc, char** argv) {
  // Text is measured with the fonts of a Qt GUI application, offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  tremvalo::keepProcessNumbersInCLocale();
  if (const char* dir = std::getenv("TREMVALO_BENCH_AGENT_DIR")) writeFixtures(dir);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
