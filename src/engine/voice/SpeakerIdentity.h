#pragma once
// The same voice across media files: a cloud transcript's speaker labels
// (meaningful inside one file only) become the project's own speakers.
//
//   turns(transcript) → speechConfirmed(turns) (voice activity agrees) →
//   assignments(files, registry): one voice fingerprint per label and file
//   (the normalised sum of the embeddings of its three longest turns, at
//   most 5.5 s of speech each), matched to the registry by cosine
//   similarity ≥ 0.45, new speakers made for voices that match none.
//
// Fingerprints are cached per file version ("SpeakerVoices" folder,
// "<ref>_<size>_<mtime>_voices.json", written atomically). The embedding
// model is a speech model in the model folder "SpeechModels/<folder>/" (a
// graph of mono 16 kHz floats [1, N] → [1, D]). Without one, voices are
// told apart by their statistics (VoiceStatistics: the mel cepstrum's mean
// and spread and the pitch over the voiced frames), through the same
// turns, cache and matching, with the mean of the embeddings as the
// fingerprint, its standardised similarity and threshold and its own
// cache files ("_voicestats3.json"), so that the kinds of fingerprint
// never meet. Registry speakers with a fingerprint of another shape (the
// statistics of earlier versions had 12 and 26 dimensions) are not compared and
// the result says so: their audio is not kept, so they cannot be re-derived.
//
// Threading: the operations are tasks of the caller's loop; audio is read
// on the pool and embeddings run one at a time in the model box. Nothing
// here throws or logs: failures shrink the result.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/transcription/Transcript.h"
#include "engine/voice/VoiceActivity.h"

namespace tremvalo::SpeakerIdentity {

struct Turn {
  std::string speaker;
  double start = 0;
  double end = 0;
  bool operator==(const Turn&) const = default;
};

struct File {
  std::string mediaRef;
  std::string path;
  std::vector<Turn> turns;
};

struct Speaker {
  int64_t id = 0;
  std::vector<float> centroid;
  bool operator==(const Speaker&) const = default;
};

// A file's voice and a speaker it could be as well as not: their
// similarity falls where one voice and two voices overlap.
struct Closeness {
  std::string mediaRef;
  std::string label;
  int64_t speaker = 0;
  double similarity = 0;
  bool operator==(const Closeness&) const = default;
};

struct Assignments {
  std::map<std::string, std::map<std::string, int64_t>> byMedia;  // media ref → label → speaker id
  std::vector<Speaker> newSpeakers;                                // in order of creation
  std::vector<Closeness> tooClose;                                 // in order of the entries
  // Registry speakers whose fingerprint is of another kind (an earlier
  // voice statistics, the model's): never compared.
  std::vector<int64_t> incomparable;
  bool operator==(const Assignments&) const = default;
};

using Fingerprints = std::map<std::string, std::vector<float>>;

inline constexpr double kMatchThreshold = 0.45;

// Which embedder fingerprints voices, and its name as users read it.
enum class Road { model, voiceStatistics };
Road road();
std::string roadLabel(Road road);

std::vector<Turn> turns(const TranscriptionResult& transcript);
// Turns that some speech span overlaps by at least 0.3 s.
std::vector<Turn> confirmed(const std::vector<Turn>& turns, const std::vector<VoiceActivity::Span>& spans);
QCoro::Task<std::vector<Turn>> speechConfirmed(std::vector<Turn> turns, std::string path, std::string mediaRef);

// Per label, its turns of at least 1 s, longest first (stable), at most 3.
std::map<std::string, std::vector<Turn>> chosenTurns(const std::vector<Turn>& turns);
// The part of a turn that is read: 0.25 s in, at most 6 s from its start
// less 0.25 s; none when shorter than 0.5 s.
std::optional<AudioTrackReader::SecondsRange> window(const Turn& turn);
// The pieces of a window to read: its overlaps of at least 0.3 s with the
// spans, or the whole window without spans.
std::vector<AudioTrackReader::SecondsRange> pieces(const AudioTrackReader::SecondsRange& window,
                                                   const std::optional<std::vector<VoiceActivity::Span>>& spans);

std::vector<float> normalized(std::vector<float> v);
double cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

// The matching step over (media ref, label, fingerprint) entries in order.
struct Entry {
  std::string mediaRef;
  std::string label;
  std::vector<float> fingerprint;
};
// How a road compares fingerprints: one speaker at or above `threshold`;
// with a band, similarities in [lower, upper) are too close to tell, and
// so is any other speaker at or above `upper`.
struct Scale {
  double (*similarity)(const std::vector<float>&, const std::vector<float>&) = cosineSimilarity;
  double threshold = kMatchThreshold;
  std::optional<std::pair<double, double>> tooClose;
  size_t dimensions = 0;  // the fingerprint's shape when the road fixes it
};
Scale scale(Road road);
Assignments match(const std::vector<Entry>& entries, const std::vector<Speaker>& registry, const Scale& scale = {});

// What a user or agent should know about a match, in English: voices too
// close to tell apart, speakers whose stored fingerprints were not
// compared. `name` gives a speaker id's name.
std::vector<std::string> notes(const Assignments& result, const std::function<std::string(int64_t)>& name);

QCoro::Task<Fingerprints> fingerprints(std::string path, std::string mediaRef, std::vector<Turn> turns);
QCoro::Task<Assignments> assignments(std::vector<File> files, std::vector<Speaker> registry);

// One embedding of mono 16 kHz samples, in the model box (blocking); the
// voice statistics when the model folder holds no model.
Expected<std::vector<float>, std::string> embedBlocking(const std::vector<float>& samples);

// The fingerprint cache file of the current road.
std::optional<std::string> cacheFile(const std::string& path, const std::string& mediaRef);

}  // namespace tremvalo::SpeakerIdentity
