#pragma once
// Pieces the export paths share (internal to src/services/export).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/models/Timeline.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/Exporter.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/compositing/CompositionBuilder.h"
#include "services/export/UnreadableMedia.h"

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
// band) and rebuilds its waveform with overshoots of its own: the encoded
// file is measured, and while its true peak is over the held ceiling (by
// more than kPeakToleranceDB, what 16-bit rounding moves it), or
// its loudness misses the target by more than kEncodeSettleLU while the
// master met what it was aimed at, the master is made again from its
// source into `corrected` (turned down wherever the encode came within
// kCrestGuardDB of the ceiling, to kCrestGuardDB and kOvershootStepDB
// under it, or a crest held longer than kSustainedCrestSeconds to
// kOvershootStepDB under the ceiling; the dips of earlier encodes kept;
// the aim moved by the miss)
// and encoded once more; a peak still over before the last encode makes
// the whole master that much quieter instead. kMaxEncodePasses encodes in
// all. Where the coder crests moves from encode to encode: dipping only
// the crests over the ceiling chases them, while the guard takes the near
// ones too and settles in three or four encodes. `encode` writes a master into
// `encoded`; `masterMeasured`, when known, spares a reading of the master.
// Blocks; not on the main thread.
inline constexpr double kEncodeSettleLU = 0.15;
inline constexpr double kOvershootStepDB = 0.1;
inline constexpr double kCrestGuardDB = 1.0;
inline constexpr double kSustainedCrestSeconds = 0.1;
inline constexpr double kPeakToleranceDB = 0.02;
inline constexpr int kMaxEncodePasses = 6;
using EncodeMaster = std::function<Expected<void, ErrorInfo>(const std::string& master)>;
// What a master is made from, so that it can be made again: the mix and
// its measured loudness (for a master made beforehand, that master), and
// the gain range a new master may use.
struct MasterSource {
  std::string path;
  double lufs = 0;
  double maxGainDB = LoudnessNormalizer::kMaxMasterGainDB;
};
struct SettledLoudness {
  std::string master;  // the master `encoded` was made from
  std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured;
  std::optional<LoudnessNormalizer::LoudnessMeasurement> encoded;
  double ceilingDB = 0;  // the true-peak ceiling `master` was limited to
  // How much quieter the master was made because the coder's file still
  // peaked over the ceiling (its deepest dip, or the last resort of the
  // settling): a shortfall then names the coder's peaks, not the limiter.
  double quieterForCoderDB = 0;
};
Expected<SettledLoudness, ErrorInfo> settleEncodedLoudness(
    const std::optional<MasterSource>& source, const std::string& master,
    std::optional<LoudnessNormalizer::LoudnessMeasurement> masterMeasured, double masterCeilingDB,
    const std::string& corrected, double target, const EncodeMaster& encode, const std::string& encoded);

// The ceiling a first master is limited to: the held ceiling, lowered by
// the lossy headroom for a lossy coder.
double masterCeilingDB(bool lossy);

// The shortfall text for what was settled, or none.
std::optional<std::string> shortfallOf(double target, const SettledLoudness& settled);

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
// The nested timelines the timeline reaches, each copied once by id.
std::map<std::string, Timeline> nestedTimelines(const Timeline& timeline,
                                                const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline);

// The nested timelines the timeline reaches, looked up now (on the main
// thread) and answered from a copy, so workers never call into the session.
std::function<std::optional<Timeline>(const std::string&)> snapshotResolver(
    const Timeline& timeline, const std::function<std::optional<Timeline>(const std::string&)>& resolveTimeline);
}  // namespace tremvalo::export_support
