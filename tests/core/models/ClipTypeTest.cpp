/*
 * Pins the mapping from file extensions to clip types, the text names of the types, and which
 * types may stand in for each other.
 */
#include <gtest/gtest.h>

#include "core/models/ClipType.h"

using namespace tremvalo;

// Extensions are matched exactly, in lower case and without the dot. MP4 and MTS give nullopt
// although mp4 and mts are known, so a caller has to lower the case first.
TEST(ClipType, FileExtensions) {
  struct Row { const char* ext; std::optional<ClipType> type; };
  const Row rows[] = {
      {"mp4", ClipType::video}, {"mov", ClipType::video}, {"m4v", ClipType::video},
      {"MP4", std::nullopt},    {"flac", ClipType::audio}, {"aifc", ClipType::audio},
      {"heic", ClipType::image}, {"webp", ClipType::image}, {"json", ClipType::lottie},
      {"lottie", ClipType::lottie}, {"tif", std::nullopt}, {"svg", std::nullopt},
      {"bmp", std::nullopt}, {"caf", std::nullopt}, {"", std::nullopt},
      // What FFmpeg reads here besides the list above.
      {"mkv", ClipType::video}, {"webm", ClipType::video}, {"avi", ClipType::video},
      {"mpg", ClipType::video}, {"mpeg", ClipType::video}, {"ts", ClipType::video},
      {"m2ts", ClipType::video}, {"mts", ClipType::video}, {"ogv", ClipType::video},
      {"dv", ClipType::video}, {"mxf", ClipType::video},
      {"MTS", std::nullopt}, {"ogg", ClipType::audio}, {"opus", ClipType::audio},
      {"gif", ClipType::image},
  };
  for (const auto& r : rows) EXPECT_EQ(clipTypeFromFileExtension(r.ext), r.type) << r.ext;
}

TEST(ClipType, StringsAndCompatibility) {
  // Going over kAllClipTypes means a type added to that list without a matching name in both
  // directions fails here.
  for (ClipType t : kAllClipTypes) EXPECT_EQ(clipTypeFromString(toString(t)), t);
  EXPECT_EQ(clipTypeFromString("Video"), std::nullopt);
  EXPECT_TRUE(isCompatible(ClipType::audio, ClipType::audio));
  // Audio and video are refused in both directions, so the order of the arguments cannot hide a
  // mistake. The two visual pairs below are compatible although their types differ.
  EXPECT_FALSE(isCompatible(ClipType::video, ClipType::audio));
  EXPECT_FALSE(isCompatible(ClipType::audio, ClipType::video));
  EXPECT_TRUE(isCompatible(ClipType::text, ClipType::sequence));
  EXPECT_TRUE(isCompatible(ClipType::image, ClipType::lottie));
}
