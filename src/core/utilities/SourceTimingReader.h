#pragma once
// Start timecodes and capture dates of media files, read from the container
// without decoding pictures. Clip sync, multicam sync and the interchange
// writers ask once per operation for every file they need, then look the
// timings up by media reference.
//
// Threading: read() and cache() return at once; the files are probed in
// parallel on the shared thread pool. co_await the future from a
// main-thread task, or attach a continuation. Nothing is kept between calls
// and nothing here fails, logs or throws: whatever cannot be read is absent.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QFuture>

namespace tremvalo {

struct SourceTimecode {
  int64_t frame = 0;   // timecode frames from 00:00:00:00 (an unsigned 32-bit value)
  int64_t quanta = 0;  // timecode frames per second; at least 1 in what the reader gives
  bool dropFrame = false;
  std::optional<double> frameDuration;  // seconds of one timecode frame, when positive

  // The start as a frame count at a timeline's rate, rounded half away from
  // zero; 0 when quanta is below 1. The drop-frame flag does not matter.
  int64_t frames(int64_t fps) const;

  bool operator==(const SourceTimecode&) const = default;
};

struct SourceTiming {
  std::optional<SourceTimecode> timecode;
  std::optional<double> captureDate;  // seconds since 2001

  bool isEmpty() const { return !timecode && !captureDate; }
  bool operator==(const SourceTiming&) const = default;
};

namespace SourceTimingReader {

using Timings = std::map<std::string, SourceTiming>;

// The timing of one local file; empty when it cannot be read.
QFuture<SourceTiming> read(std::string path);

// The timings of every reference in mediaRefs that has a path in urls.
// References without a path are skipped; files with neither a timecode nor
// a capture date are left out of the result. Finished at once when there
// is nothing to read.
QFuture<Timings> cache(const std::set<std::string>& mediaRefs, const std::map<std::string, std::string>& urls);

// A creation-date text: "2024-05-01T12:00:00+02:00" or "…Z" (internet date
// and time), else "…+0200". Seconds since 2001, or none.
std::optional<double> parseQuickTimeDate(std::string_view text);

}  // namespace SourceTimingReader

}  // namespace tremvalo
