#pragma once
// Pieces the export paths share (internal to src/services/export).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/compositing/CompositionBuilder.h"
#include "services/export/UnreadableMedia.h"
#include "core/models/Timeline.h"
#include "core/platform/media/Exporter.h"
#include "core/platform/base/Log.h"

namespace tremvalo::export_support {

ErrorInfo errorInfo(const CompositionBuilder::BuildError& e);
ErrorInfo errorInfo(const LoudnessNormalizer::NormalizeError& e);
ErrorInfo errorInfo(const VoiceBakeError& e);
ErrorInfo message(const std::string& domain, long code, const std::string& text);

// "TremvaloExportAudio" in the user's private temporary folder (0700),
// made when missing; none when it cannot be made.
std::optional<std::string> exportAudioFolder();
void removeQuietly(const std::string& path);

// −14 → "-14.0": the shortest decimal with at least one digit after the point.
std::string targetText(double target);
std::string oneDecimal(double value);        // "%.1f"
std::string signedOneDecimal(double value);  // "%+.1f"

// A lossy encoder moves a master's loudness a little (AAC drops the top
// band): the encoded file is measured, and when it misses the target by
// more than kEncodeSettleLU while the master itself met it, the master is
// mastered again into `corrected`, aimed that far off, and encoded once
// more. `encode` writes a master into `encoded`; `masterMeasured`, when
// known, spares a reading of the master. The correction stays within
// kEncodeCorrectionDB and, with the master's own gain `masterGainDB` when
// known, within the gain range. Blocks; not on the main thread.
inline constexpr double kEncodeSettleLU = 0.15;
inline constexpr double kEncodeCorrectionDB = 2;
using EncodeMaster = std::function<Expected<void, ErrorInfo>(const std::string& master)>;
struct SettledLoudness {
  std::string master;  // the master `encoded` was made from
  std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured;
  std::optional<LoudnessNormalizer::LoudnessMeasurement> encoded;
};
Expected<SettledLoudness, ErrorInfo> settleEncodedLoudness(
    const std::string& master, std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured,
    std::optional<double> masterGainDB, const std::string& corrected, double target, const EncodeMaster& encode,
    const std::string& encoded);

// After a successful media export: the program's activation reporter.
void reportActivation();

// The clip whose sound ran out in a mix render that failed with
// sourceEndedEarly, from where it ran out; none for any other failure.
std::optional<unreadable_media::ClipPlace> endedEarlyPlace(
    const LoudnessNormalizer::NormalizeError& e, const Timeline& timeline,
    const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline, const MediaResolver& resolver,
    const std::map<std::string, std::string>& files);

// A clip the export cannot read in full, and why (for the log).
struct Unreadable {
  unreadable_media::ClipPlace place;
  std::string detail;
};

// The first clip of media the build could not read (offline or
// unprocessable) that the editor did not list as missing, of the files
// the export looked for, else the clip whose file runs out earliest before
// the clip does, from where it runs out; none when every clip left out
// was known missing. Clips left out knowingly are logged.
std::optional<Unreadable> unexpectedlyUnreadable(
    const Timeline& timeline, const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline,
    const MediaResolver& resolver, const std::map<std::string, std::string>& files,
    const std::set<std::string>& missing, const CompositionResult& built);

}  // namespace tremvalo::export_support

namespace tremvalo::export_support {
// Build arguments over looked-up files (no check that they exist).
CompositionBuilder::BuildArguments buildArguments(const std::map<std::string, std::string>& files,
                                                  const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline,
                                                  const std::set<std::string>& missing, SizeF renderSize);

// The nested timelines the timeline reaches, looked up now (on the main
// thread) and answered from a copy, so workers never call into the session.
std::function<std::optional<Timeline>(const std::string&)> snapshotResolver(
    const Timeline& timeline, const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline);
}  // namespace tremvalo::export_support
