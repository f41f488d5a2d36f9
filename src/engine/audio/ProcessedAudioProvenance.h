#pragma once
// The record of the voice processing baked into a file's sound, so that
// nothing processes it twice: inside the file, a QuickTime mdta item
// "global.quorvendale.tremvalo.audiochain" holding the chain's parts
// joined by "+" (radio+denoise+loudnorm-14; a voice denoised without a
// model says "denoise-spectral", which every denoise test still reads as
// denoised, while a plain "denoise" is the model's or, in files from
// before the road was told, either road's); outside it, the ledger
// ProcessedAudioLedger.json beside the speech models, from a file's
// size-and-modification tag to its chain (at most 500 entries, oldest
// dropped first).
//
// metadataChain() reads through libavformat and may run on any thread.
// The ledger belongs to the main thread; each record rewrites its file
// atomically. Neither half reports errors.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/media/Exporter.h"

namespace tremvalo {

namespace ProcessedAudioProvenance {
inline constexpr const char* kKey = "global.quorvendale.tremvalo.audiochain";
inline constexpr const char* kDenoisePart = "denoise";
inline constexpr const char* kSpectralDenoisePart = "denoise-spectral";

MetadataItem metadataItem(const std::vector<std::string>& chain);
// The chain of the file's item; none for a missing file, no item, or an
// item without parts.
std::optional<std::vector<std::string>> metadataChain(const std::string& path);
// Lower-cased, split at "+", empty pieces dropped.
std::vector<std::string> parts(const std::string& text);
bool containsDenoise(const std::vector<std::string>& chain);
bool containsRadio(const std::vector<std::string>& chain);
bool containsDynamics(const std::vector<std::string>& chain);
}  // namespace ProcessedAudioProvenance

class ProcessedAudioLedger {
 public:
  struct Entry {
    std::vector<std::string> chain;
    std::string name;
    double date = 0;  // seconds since 2001
    bool operator==(const Entry&) const = default;
  };
  static constexpr size_t kMaxEntries = 500;

  // Without a path: ProcessedAudioLedger.json in the speech models' parent
  // folder (created when missing).
  explicit ProcessedAudioLedger(std::optional<std::string> fileURL = std::nullopt);
  static ProcessedAudioLedger& shared();

  void record(const std::string& path, const std::vector<std::string>& chain);
  std::vector<std::string> chain(const std::string& path) const;
  // chain() by the file's tag (DiskCache::sizeMtimeTag), read by the
  // caller where a file's attributes may take long to come.
  std::vector<std::string> chainOfTag(const std::string& tag) const;

  const std::string& fileURL() const { return fileURL_; }
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::string fileURL_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tremvalo
