/*
 * Checks how capture timing is read out of media files, using small clips encoded for the purpose
 * and tables of plain values. The first call of fixtures() makes every sample and records the
 * timing each should give, keyed by file name; both file-reading tests share that read-only set.
 * One reads each file singly and the other asks for a batch, so a new sample with a timing must
 * also be added to the batch's expected map. The arithmetic and date-text tests touch no files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "core/platform/base/ReferenceDate.h"
#include "core/platform/media/IoFixtures.h"
#include "core/utilities/SourceTimingReader.h"

namespace tremvalo {
// GoogleTest prints mismatching values through this operator and finds it by argument-dependent
// lookup, so it must stay in the namespace of SourceTiming. An absent frame duration or date
// prints as -1.
inline std::ostream& operator<<(std::ostream& os, const SourceTiming& t) {
  os << "{timecode ";
  if (t.timecode)
    os << t.timecode->frame << "/" << t.timecode->quanta << (t.timecode->dropFrame ? " drop" : "") << " "
       << t.timecode->frameDuration.value_or(-1);
  else
    os << "none";
  return os << ", date " << t.captureDate.value_or(-1) << "}";
}
}  // namespace tremvalo

using namespace tremvalo;
using namespace tremvalo::testing;

namespace {

// The accepted rows and tags write this one instant with different offsets: 12:00 at +0200 and
// 07:30 at -0230 are both 10:00 UTC.
const double kTenUtc = refdate::fromUnix(1714557600);  // 2024-05-01 10:00:00 UTC

// The flags are appended after the "-i" input, so ffmpeg applies them to the output. The rate is
// spliced in as text, which lets a fraction such as 30000/1001 through unrounded.
std::vector<std::string> picture(const std::string& rate, std::vector<std::string> flags) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2:r=" + rate, "-c:v", "libx264"};
  args.insert(args.end(), flags.begin(), flags.end());
  return args;
}

// Quanta stay at 30 for 29.97 material too, since labels count 30 to the second there; the true
// rate shows in frameDuration alone.
SourceTimecode timecode(int64_t frame, bool drop, double frameDuration) {
  return SourceTimecode{frame, 30, drop, frameDuration};
}

// One small file per case the reader tells apart.
struct Fixtures {
  TempDir dir;
  std::map<std::string, std::string> paths;
  std::map<std::string, SourceTiming> expected;

  // Fills both maps under the same key, which is what lets the tests look up any path's name with
  // at().
  void add(const std::string& name, std::vector<std::string> args, SourceTiming timing) {
    paths[name] = makeMedia(dir, name, std::move(args));
    expected[name] = timing;
  }

  Fixtures() {
    // One hour is 3600 s x 30 = 108000 frames. The drop-frame sample below skips 2 labels in 54 of
    // the 60 minutes, so 108002 - 108 = 107894.
    add("tc30.mov", picture("30", {"-timecode", "01:00:00:00"}), {timecode(108000, false, 1.0 / 30), {}});
    // 01:00:00;02 in drop frame: 108002 labels less two a minute but every tenth.
    add("tc2997.mov", picture("30000/1001", {"-timecode", "01:00:00;02"}),
        {timecode(107894, true, 1001.0 / 30000), {}});
    // "-write_tmcd 0" keeps the muxer from writing a timecode track, which leaves the metadata tag
    // as the source of the label.
    add("tag.mp4", picture("30", {"-write_tmcd", "0", "-movflags", "use_metadata_tags", "-metadata", "timecode=10:11:12:13"}),
        {timecode(((10 * 60 + 11) * 60 + 12) * 30 + 13, false, 1.0 / 30), {}});
    // The QuickTime item is the capture date; the container's creation time
    // beside it is not.
    add("dated.mov",
        picture("30", {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.creationdate=2024-05-01T12:00:00+0200",
                       "-metadata", "creation_time=2024-05-01T09:30:00Z", "-timecode", "00:00:10:00"}),
        {timecode(300, false, 1.0 / 30), kTenUtc});
    add("datedOnly.mp4",
        picture("30", {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.creationdate=2024-05-01T10:00:00Z"}),
        {{}, kTenUtc});
    // A container creation time alone yields an empty timing, the same as a file with no tags.
    add("stamped.mp4", picture("30", {"-metadata", "creation_time=2024-05-01T09:30:00Z"}), {});
    add("plain.mp4", picture("30", {}), {});
    paths["notMedia.mov"] = dir.file("notMedia.mov");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // reader opens the file.
    std::ofstream(paths["notMedia.mov"]) << "not a movie";
    expected["notMedia.mov"] = {};
  }
};

const Fixtures& fixtures() {
  // Built on first use and kept until the program ends, so a run filtered to the table tests
  // encodes nothing.
  static const Fixtures f;
  return f;
}

}  // namespace

TEST(SourceTimingReader, ReadsTimecodeAndCaptureDate) {
  const Fixtures& f = fixtures();
  std::vector<std::pair<std::string, QFuture<SourceTiming>>> reads;
  // Every read is started before the first result() blocks, so the reads may overlap.
  for (const auto& [name, path] : f.paths) reads.emplace_back(name, SourceTimingReader::read(path));
  for (auto& [name, future] : reads) {
    SCOPED_TRACE(name);
    EXPECT_EQ(future.result(), f.expected.at(name));
  }
  // A path with no file gives an empty timing through the future, not an exception.
  EXPECT_EQ(SourceTimingReader::read(f.dir.file("missing.mov")).result(), SourceTiming{});
}

TEST(SourceTimingReader, CacheKeepsOnlyFilesWithATiming) {
  const Fixtures& f = fixtures();
  std::set<std::string> refs = {"noUrl"};
  for (const auto& [name, path] : f.paths)
    if (name != "tag.mp4") refs.insert(name);  // tag.mp4 has a path but is not asked for
  // Three things keep a file out of the result: no path (noUrl), no request (tag.mp4), or an empty
  // timing (stamped, plain and notMedia).
  const SourceTimingReader::Timings found = SourceTimingReader::cache(refs, f.paths).result();
  const SourceTimingReader::Timings expected = {{"tc30.mov", f.expected.at("tc30.mov")},
                                                {"tc2997.mov", f.expected.at("tc2997.mov")},
                                                {"dated.mov", f.expected.at("dated.mov")},
                                                {"datedOnly.mp4", f.expected.at("datedOnly.mp4")}};
  EXPECT_EQ(found, expected);

  for (const std::set<std::string>& nothingToRead : {std::set<std::string>{}, std::set<std::string>{"noUrl", "other"}}) {
    QFuture<SourceTimingReader::Timings> none = SourceTimingReader::cache(nothingToRead, f.paths);
    // With nothing to read the future must come back already finished, so this is checked before
    // result() could wait for it.
    EXPECT_TRUE(none.isFinished());
    EXPECT_TRUE(none.result().empty());
  }
}

TEST(SourceTimecode, FramesAtTimelineRate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Row {
    int64_t frame, quanta, fps, expected;
  } rows[] = {
      {108000, 30, 25, 90000},  // one hour
      {108000, 30, 24, 86400},
      {108000, 0, 25, 0},
      {108000, -30, 25, 0},
      {1, 24, 60, 3},    // 2.5 rounds away from zero
      {-1, 24, 60, -3},  // … on both sides
      {4294967295, 1, kMax, kMax},  // saturates instead of overflowing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frame);
    // Drop flag and frame duration are set to values unrelated to the row: the conversion is frame
    // x fps / quanta, as in 108000 x 25 / 30 = 90000, and a quanta of zero or less gives 0.
    SourceTimecode tc{r.frame, r.quanta, true, 0.5};
    EXPECT_EQ(tc.frames(r.fps), r.expected);
  }
}

// A date needs a time and a full offset or Z; the whole text must match, so one trailing space is
// enough to refuse it.
TEST(SourceTimingReader, ParsesQuickTimeDateText) {
  struct Row {
    const char* text;
    std::optional<double> date;
  } rows[] = {
      {"2024-05-01T12:00:00+02:00", kTenUtc},
      {"2024-05-01T10:00:00Z", kTenUtc},
      {"2024-05-01T12:00:00+0200", kTenUtc},  // the fixed pattern's offset
      {"2024-05-01T07:30:00-0230", kTenUtc},
      {"2024-05-01", std::nullopt},  // a date without a time
      {"2024-05-01T12:00:00", std::nullopt},
      {"2024-05-01T12:00:00+02", std::nullopt},
      {"2024-02-30T12:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00+02:00 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(SourceTimingReader::parseQuickTimeDate(r.text), r.date);
  }
}
