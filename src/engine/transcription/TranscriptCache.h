#pragma once
// Transcripts kept per file version: a table of at most four in memory
// and one JSON file per key in the user's cache folder
// ("global.quorvendale.tremvalo/Transcripts", outside the size-limited
// disk cache).
//
// A key is the first 32 hex digits of the SHA-256 of
//   [variant prefix "|"] path "|" modification time "|" size
// where the time is seconds since 1970 written as the shortest double
// ("1700000000.0") and the prefix is none for on-device transcripts,
// "cloud|<lang or auto>|full" or "cloud|<lang or auto>|%.3f...%.3f" for
// cloud ones. A changed file gets a new key; its old files are never found
// again. A file whose attributes cannot be read has no key and is never
// cached.
//
// Threading contract
//   - The memory table and the cache files are touched only on the cache's
//     own worker (one job at a time); the public operations are main-thread
//     tasks that hand their lookups and stores to it.
//   - While a transcription runs the cache serves other calls; requests are
//     not merged (the later store wins).
//   - filter, key, hasCachedOnDisk and diskTranscript share nothing and run
//     on any thread. Files are written atomically, so a reader sees the old
//     file or the complete new one.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/platform/async/SerialExecutor.h"
#include "engine/transcription/Transcription.h"

namespace tremvalo {

class TranscriptCache {
 public:
  // How a miss is transcribed: the file, whether it is a video container,
  // and the caller's token, which stops the work. The real on-device road
  // unless replaced.
  using Transcriber =
      std::function<TranscriptionTask<TranscriptionResult>(std::string path, bool isVideo, CancellationToken cancel)>;

  static TranscriptCache& shared();
  // The folder of the shared cache; worked out once.
  static const std::string& directory();

  explicit TranscriptCache(std::string directory);
  ~TranscriptCache();

  // On-device transcript of the file, cut to the range. With a preferred
  // locale the cache is bypassed (neither read nor written). Cancelled, the
  // transcription stops and fails as cancelled, and nothing is stored.
  TranscriptionTask<TranscriptionResult> transcript(std::string path, bool isVideo, std::optional<SecondsRange> range,
                                                    std::optional<std::string> preferredLocale,
                                                    CancellationToken cancel = {});

  QCoro::Task<std::optional<TranscriptionResult>> cachedCloudTranscript(std::string path,
                                                                        std::optional<SecondsRange> range,
                                                                        std::optional<std::string> language);
  QCoro::Task<bool> hasCachedCloudTranscript(std::string path, std::optional<SecondsRange> range,
                                             std::optional<std::string> language);
  QCoro::Task<> storeCloudTranscript(TranscriptionResult transcript, std::string path,
                                     std::optional<SecondsRange> range, std::optional<std::string> language);
  // Empties the memory table; the files stay. Returns at once; later calls
  // see the empty table. Any thread.
  void clearMemory();
  // How many transcripts the memory table holds.
  QCoro::Task<size_t> memoryCount();

  void setTranscriber(Transcriber transcriber) { transcriber_ = std::move(transcriber); }
  const std::string& folder() const { return directory_; }

  struct Variant {
    bool cloud = false;
    std::optional<SecondsRange> range;    // cloud only
    std::optional<std::string> language;  // cloud only; none = automatic
    static Variant local() { return {}; }
    static Variant cloudOf(std::optional<SecondsRange> r, std::optional<std::string> l) { return {true, r, std::move(l)}; }
    std::optional<std::string> prefix() const;
  };
  // None when the file's size or modification date cannot be read.
  static std::optional<std::string> key(const std::string& path, const Variant& variant);

  // Segments and timed words overlapping the open range (lower, upper);
  // text rebuilt from the kept segments.
  static TranscriptionResult filter(const TranscriptionResult& transcript, const SecondsRange& range);
  static bool hasCachedOnDisk(const std::string& path, const std::string& directory = TranscriptCache::directory());
  // The whole-file on-device transcript read straight from its file, past
  // the memory table.
  static std::optional<TranscriptionResult> diskTranscript(const std::string& path,
                                                           const std::string& directory = TranscriptCache::directory());

 private:
  QCoro::Task<std::optional<TranscriptionResult>> cached(std::string key);
  QCoro::Task<> store(TranscriptionResult transcript, std::string key);

  std::string directory_;
  std::map<std::string, TranscriptionResult> memory_;  // worker only
  Transcriber transcriber_;
  SerialExecutor worker_;
};

}  // namespace tremvalo
