// The runtime, loaded by a program under a home folder of its own, leaves
// that folder as it was and opens no socket: its telemetry is off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/audio/OnnxModels.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(QuietRuntime, LeavesHomeAloneAndConnectsNowhere) {
  std::string tmpl = (fs::temp_directory_path() / "tremvalo-quiet-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path dir = tmpl, home = dir / "home", model = dir / "gain.onnx", trace = dir / "trace";
  fs::create_directories(home);
  std::ofstream(model, std::ios::binary) << tremvalo::testing::onnx::gain(0.5f);

  // A clean environment but for the home folder: no cache folder named
  // apart from it, and no variable of the runtime's own. The child stays up
  // past the runtime's first upload interval (about ten seconds).
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + home.string() + "' TREMVALO_ONNXRUNTIME='" +
                              TREMVALO_TEST_ONNXRUNTIME + "' " + STRACE_PROGRAM +
                              " -f -qq -e trace=socket,connect -o '" + trace.string() + "' " + RUNTIME_CHILD + " '" +
                              model.string() + "' 12 > '" + (dir / "out").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir / "out");
  EXPECT_EQ(slurp(dir / "out"), "1\n-2\n");  // the model did run

  std::string left;
  for (const auto& e : fs::recursive_directory_iterator(home)) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
  EXPECT_EQ(slurp(trace).find("socket("), std::string::npos) << slurp(trace);
  EXPECT_EQ(slurp(trace).find("connect("), std::string::npos) << slurp(trace);
  fs::remove_all(dir);
}
