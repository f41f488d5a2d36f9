#pragma once
// The on-device speech recogniser: CMU PocketSphinx with the acoustic and
// language models Debian installs.
//
// Contract
//   - Locales are the model folders under PocketSphinx's model folder, named
//     "en-us" and so on, offered as BCP-47 identifiers ("en-US").
//   - The models of a supported locale are installed with the package: the
//     asset step always answers `present`; nothing is ever downloaded.
//   - Input is 16 kHz mono signed 16-bit audio. The recogniser finds its own
//     utterances (PocketSphinx's voice activity) and gives one result per
//     utterance, in order: the utterance's span and one run per recognised
//     word with the word's span (10 ms frames). Silence, sentence marks and
//     fillers are dropped and alternative-pronunciation marks ("(2)") cut.
//     A result's text is its words joined by spaces, ending in one space.
//   - With `censor`, the words of the shipped list (resources
//     "Speech/masked-words.txt", one per line) keep their first letter and
//     show asterisks for the rest.
//
// Threading: recognize() blocks for about the length of the audio divided
// by the decoder's speed; call it from a worker. Calls share nothing, so
// any number may run at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"

namespace tremvalo::speech {

struct RecognizedRun {
  std::string text;
  std::optional<double> start;     // seconds from the audio's start
  std::optional<double> duration;  // seconds
};

struct RecognizedResult {
  std::string text;  // words joined by spaces, ending in a space
  double start = 0;
  double end = 0;
  std::vector<RecognizedRun> runs;
};

enum class AssetStatus { present, unsupported };

// BCP-47 identifiers, in folder-name order.
std::vector<std::string> supportedLocales();
// The same over a model folder of one's choosing.
std::vector<std::string> supportedLocales(const std::string& modelFolder);
// PocketSphinx's model folder (its pkg-config "modeldir").
std::string modelFolder();

AssetStatus assetStatus(const std::string& locale);

// What recognize() answers when its token was cancelled.
inline constexpr const char* kCancelled = "cancelled";

// `samples` at 16 kHz mono; `locale` one of supportedLocales(). The token
// is looked at before each block of audio (about 0.13 s of it) is fed: once
// cancelled, the call stops there and answers kCancelled.
Expected<std::vector<RecognizedResult>, std::string> recognize(const std::vector<int16_t>& samples,
                                                               const std::string& locale, bool censor,
                                                               const CancellationToken& cancel = {});

// The masking of one word under the shipped list (the word as it is when
// it is not on the list).
std::string masked(const std::string& word);

}  // namespace tremvalo::speech
