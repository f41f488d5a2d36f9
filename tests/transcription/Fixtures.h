#pragma once
// Spoken media made at test time with espeak-ng and ffmpeg.
#include <gtest/gtest.h>

#include <string>

#include "support/ShellFixtures.h"

namespace tremvalo::testing {

// A spoken sentence (espeak-ng) placed at `at` seconds of `total` seconds
// of silence, as 16 kHz mono WAV.
inline std::string speechAt(const TempDir& dir, const std::string& name, const std::string& sentence, double at,
                            double total) {
  const std::string voice = dir.file(name + "-voice.wav");
  const std::string out = dir.file(name);
  EXPECT_TRUE(sh("espeak-ng -w '" + voice + "' '" + sentence + "'"));
  EXPECT_TRUE(sh("ffmpeg -nostdin -y -f lavfi -i anullsrc=r=16000:cl=mono -i '" + voice +
                 "' -filter_complex \"[1:a]aresample=16000,adelay=" + std::to_string(int(at * 1000)) +
                 ":all=1[v];[0:a][v]amix=inputs=2:duration=first:normalize=0\" -t " + std::to_string(total) +
                 " -ac 1 -ar 16000 '" + out + "'"));
  return out;
}

}  // namespace tremvalo::testing
