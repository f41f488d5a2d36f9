/*
 * Checks how speech model folders are copied from a shipped folder into the user's folder, when a
 * copy is judged stale, and how a model is then loaded. Most cases pass explicit folders inside a
 * temporary directory, many through the Seeding fixture. A size marker in the destination ties
 * these steps together: it records the byte count of the shipped copy, and a missing or different
 * value triggers a new copy. The last case goes through the process-wide user folder instead, so
 * it runs in a fresh process with its environment set first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/platform/base/BundledResources.h"
#include "core/platform/media/IoFixtures.h"
#include "core/utilities/BundledModels.h"
#include "core/utilities/ResourceTestSupport.h"

using namespace tremvalo;
using namespace tremvalo::testing;
namespace fs = std::filesystem;
using BundledModels::Model;

namespace {

// A shipped model folder of 5 counted bytes (hidden files do not count)
// and the user's model folder it seeds.
struct Seeding {
  // Declared first because members are initialised in this order and the paths below are built
  // from it.
  TempDir dir;
  fs::path shipped = dir.path / "bundle/SpeechModels" / BundledModels::folderName(Model::vad);
  fs::path root = dir.path / "user/SpeechModels";
  fs::path destination = root / BundledModels::folderName(Model::vad);
  Seeding() {
    // 3 bytes here and 2 in config.json give the 5 the tests expect; the 7 bytes of .DS_Store are
    // left out.
    writeFile(shipped / "model.safetensors", "abc");
    writeFile(shipped / "config.json", "{}");
    writeFile(shipped / ".DS_Store", "ignored");
  }
  // Returns the folder to use, or nullopt when there is none. Stderr is captured even when no log
  // is asked for, and a given log is replaced rather than appended to.
  std::optional<fs::path> seed(std::string* log = nullptr) {
    StderrCapture capture;
    auto out = BundledModels::seedIfNeeded(Model::vad, root, shipped);
    if (log) *log = capture.take();
    return out;
  }
  // A file that only survives when nothing is copied.
  void markDestination() { writeFile(destination / "sentinel", "x"); }
  bool destinationMarked() const { return fs::exists(destination / "sentinel"); }
  // Looks for temporary copies directly under root. The iterator throws when root does not exist,
  // so call this only after something has created it.
  bool leftovers() const {
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().find(".partial-") != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST(BundledModels, NamesAndFolders) {
  EXPECT_EQ(BundledModels::repositoryId(Model::enhancer), "tremvalo/DeepFilterNet3-CoreML");
  // The folder name is the repository id with its slash written as two hyphens:
  // tremvalo/Silero-VAD-v5-MLX becomes tremvalo--Silero-VAD-v5-MLX.
  EXPECT_EQ(BundledModels::folderName(Model::vad), "tremvalo--Silero-VAD-v5-MLX");
  EXPECT_EQ(BundledModels::folderName(Model::speaker), "tremvalo--WeSpeaker-ResNet34-LM-MLX");
}

// Absent → seeded; seeded stays; a changed shipped copy or a missing
// marker makes the folder stale and it is replaced.
TEST(BundledModels, SeedsAbsentAndStaleFoldersOnly) {
  Seeding s;
  std::string log;
  EXPECT_EQ(s.seed(&log), s.destination);
  EXPECT_EQ(log, "[app] NOTICE: BundledModels: засіяв tremvalo/Silero-VAD-v5-MLX (5 Б)\n");
  EXPECT_EQ(BundledModels::marker(s.destination), 5);
  EXPECT_TRUE(fs::exists(s.destination / "config.json"));
  EXPECT_FALSE(s.leftovers());

  // The sentinel is not in the shipped folder, so it disappears as soon as the destination is
  // replaced.
  s.markDestination();
  EXPECT_EQ(s.seed(&log), s.destination);
  EXPECT_TRUE(s.destinationMarked()) << "an unchanged copy is not copied again";
  EXPECT_EQ(log, "");

  // The shipped size is now 6 + 2 = 8 while the marker still says 5, which makes the destination
  // stale.
  writeFile(s.shipped / "model.safetensors", "abcdef");
  EXPECT_EQ(s.seed(), s.destination);
  EXPECT_FALSE(s.destinationMarked()) << "a changed shipped copy replaces the folder";
  EXPECT_EQ(BundledModels::marker(s.destination), 8);

  s.markDestination();
  fs::remove(s.destination / ".bundled-size");
  EXPECT_EQ(s.seed(), s.destination);
  EXPECT_FALSE(s.destinationMarked()) << "weights without a marker are replaced";
  EXPECT_FALSE(s.leftovers());
}

TEST(BundledModels, WithoutShippedCopyUsesFolderWithWeights) {
  Seeding s;
  auto unshipped = [&] { return BundledModels::seedIfNeeded(Model::vad, s.root, std::nullopt); };
  EXPECT_EQ(unshipped(), std::nullopt);
  writeFile(s.destination / "sub/model.safetensors", "abc");
  EXPECT_EQ(unshipped(), std::nullopt) << "weights one folder down do not count";
  // A .mlpackage is a folder, and its presence directly inside the model folder counts as weights.
  writeFile(s.destination / "model.mlpackage/Manifest.json", "{}");
  EXPECT_EQ(unshipped(), s.destination);
  // A folder used as it stands gets no marker, so a shipped copy that turns up later would find it
  // stale and replace it.
  EXPECT_EQ(BundledModels::marker(s.destination), std::nullopt);
}

// An installed program's model is used where it is installed.
TEST(BundledModels, InstalledCopyIsTheShippedFolderWithWeights) {
  TempDir dir;
  const fs::path share = dir.path / "usr/share/tremvalo-studio";
  const fs::path vad = share / "SpeechModels" / BundledModels::folderName(Model::vad);
  EXPECT_EQ(BundledModels::installedCopy(Model::vad, std::nullopt), std::nullopt);
  EXPECT_EQ(BundledModels::installedCopy(Model::vad, share), std::nullopt);
  writeFile(vad / "README", "no weights");
  EXPECT_EQ(BundledModels::installedCopy(Model::vad, share), std::nullopt);
  // An .onnx file counts as weights for an installed copy; the README alone did not.
  writeFile(vad / "silero_vad_v5.onnx", "w");
  EXPECT_EQ(BundledModels::installedCopy(Model::vad, share), vad);
  EXPECT_EQ(BundledModels::installedCopy(Model::speaker, share), std::nullopt);
}

TEST(BundledModels, FailedCopyLeavesFolderInUse) {
  Seeding s;
  writeFile(s.destination / "model.safetensors", "old");  // stale: no marker
  s.markDestination();
  // A named pipe is not a regular file, so copying the shipped folder fails even though its other
  // files are readable.
  ASSERT_EQ(mkfifo((s.shipped / "pipe").c_str(), 0600), 0);  // cannot be copied
  std::string log;
  EXPECT_EQ(s.seed(&log), s.destination);
  // The old folder survives the failure whole, so it cannot have been cleared before the copy was
  // complete.
  EXPECT_TRUE(s.destinationMarked());
  // rfind with position 0 matches only at the start, which leaves the path and system error at the
  // end of the message open.
  EXPECT_EQ(log.rfind("[app] ERROR: BundledModels: не вдалося засіяти tremvalo/Silero-VAD-v5-MLX: Cannot copy ", 0), 0u)
      << log;
  EXPECT_FALSE(s.leftovers());

  // With no older folder to fall back on, the same failure yields nullopt.
  fs::remove_all(s.destination);
  EXPECT_EQ(s.seed(), std::nullopt);
}

TEST(BundledModels, WeightsAndSize) {
  TempDir dir;
  struct Row {
    std::string entry;
    bool weights;
  } rows[] = {{"a.safetensors", true}, {"a.mlmodelc/x", true},       {"a.mlpackage", true},
              {"a.SAFETENSORS", false}, {"sub/a.safetensors", false}, {"a.bin", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry);
    // `r` refers into the array, so the pointer difference is the row's index and each row gets a
    // folder of its own.
    const fs::path folder = dir.path / std::to_string(&r - rows);
    writeFile(folder / r.entry, "12345");
    // Extensions are matched case-sensitively and only at the top level, yet the size below counts
    // the 5 bytes wherever they lie.
    EXPECT_EQ(BundledModels::weightsExist(folder), r.weights);
    EXPECT_EQ(BundledModels::directorySize(folder), 5);
  }
  EXPECT_FALSE(BundledModels::weightsExist(dir.path / "missing"));
  writeFile(dir.path / "file.safetensors", "x");
  // The path must be a folder: a weights file passed directly does not count.
  EXPECT_FALSE(BundledModels::weightsExist(dir.path / "file.safetensors"));
  EXPECT_EQ(BundledModels::directorySize(dir.path / "missing"), 0);

  writeFile(dir.path / "hidden/.cache/big", "1234567890");
  writeFile(dir.path / "hidden/.bundled-size", "99");
  writeFile(dir.path / "hidden/sub/a", "12");
  // Only sub/a counts. The hidden .cache folder is skipped with its contents, and skipping
  // .bundled-size keeps the marker from changing the size it records.
  EXPECT_EQ(BundledModels::directorySize(dir.path / "hidden"), 2);
}

TEST(BundledModels, MarkerText) {
  TempDir dir;
  struct Row {
    const char* text;
    std::optional<int64_t> value;
  } rows[] = {{"5", 5},
              {" 42\n", 42},
              {"+7", 7},
              {"-3", -3},
              {"9223372036854775807", INT64_MAX},
              {"9223372036854775808", std::nullopt},
              {"+-1", std::nullopt},
              {"1 2", std::nullopt},
              {"12abc", std::nullopt},
              {"", std::nullopt}};
  // Surrounding whitespace and a single sign are accepted, but the rest must be one whole number
  // that fits int64_t: INT64_MAX is read, and one more gives nullopt instead of wrapping.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    writeFile(dir.path / ".bundled-size", r.text);
    EXPECT_EQ(BundledModels::marker(dir.path), r.value);
  }
  ASSERT_TRUE(BundledModels::writeMarker(1234, dir.path));
  EXPECT_EQ(BundledModels::marker(dir.path), 1234);
  EXPECT_EQ(BundledModels::marker(dir.path / "missing"), std::nullopt);
}

// The user's model folder is worked out once per process.
TEST(BundledModelsDeathTest, SeedAllAndLoadThroughTheUserFolder) {
  expectInFreshProcess([]() -> std::string {
    TempDir dir;
    // Both variables must be set before the first call that needs the user's folder, since the
    // result is kept for the life of the process.
    setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    setenv(BundledResources::kOverrideVariable, (dir.path / "bundle").c_str(), 1);
    const fs::path vad = BundledModels::folderName(Model::vad);
    writeFile(dir.path / "bundle/SpeechModels" / vad / "model.safetensors", "abc");
    const fs::path root = dir.path / "data/TremvaloStudio/SpeechModels";

    std::string problems;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) problems += what + "\n";
    };
    check(BundledModels::rootDirectory() == root, "root is " + BundledModels::rootDirectory().string());
    StderrCapture capture;
    // Only the vad model is shipped here, so the other models have nothing to seed and do not
    // count.
    check(BundledModels::seedAll() == 1, "not one model ready");
    check(BundledModels::marker(root / vad) == 3, "vad not seeded");

    struct Call {
      std::optional<fs::path> folder;
      bool offline;
      bool operator==(const Call&) const = default;
    };
    // Records the arguments of each loader call, so the order of attempts can be compared as well
    // as their number.
    std::vector<Call> calls;
    BundledModels::Loader<std::string> failsOffline = [&](const std::optional<fs::path>& folder, bool offline)
        -> Expected<std::string, std::string> {
      calls.push_back({folder, offline});
      if (offline) return unexpected(std::string("bad weights"));
      return unexpected(std::string("no network"));
    };
    auto loaded = BundledModels::load(Model::vad, failsOffline);
    check(!loaded && loaded.error() == "no network", "the second attempt's error is not returned");
    // The seeded folder is tried first with offline set; after that fails, the loader is called
    // once more with no folder and offline false.
    check(calls == std::vector<Call>{{root / vad, true}, {std::nullopt, false}}, "vad loader calls differ");

    calls.clear();
    BundledModels::Loader<std::string> fetches = [&](const std::optional<fs::path>& folder, bool offline)
        -> Expected<std::string, std::string> {
      calls.push_back({folder, offline});
      return std::string("model");
    };
    // The speaker model has no folder under root, so the offline attempt is left out and the
    // loader is called once without a folder.
    check(BundledModels::load(Model::speaker, fetches).valueOr("") == "model", "speaker not loaded");
    check(calls == std::vector<Call>{{std::nullopt, false}}, "speaker loader calls differ");
    const std::string log = capture.take();
    check(countOf(log, "[app] WARN: BundledModels: tremvalo/Silero-VAD-v5-MLX in the model folder did not load "
                       "(bad weights); nothing is downloaded, going on without the model\n") == 1,
          "no fallback warning in: " + log);
    return problems;
  });
}
