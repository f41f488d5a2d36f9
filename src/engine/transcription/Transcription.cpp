#include "engine/transcription/Transcription.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/platform/async/Async.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/speech/SpeechRecognizer.h"
#include "engine/audio/AnalysisCacheFiles.h"

namespace tremvalo {
namespace fs = std::filesystem;

std::string TranscriptionFailure::description() const {
  if (error) return error->description();
  if (refusal) return refusal->message;
  if (cancelled) return "Cancelled";
  return other;
}

namespace Transcription {
namespace {

constexpr int kRate = 16000;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool allOf(const std::string& s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\n\r\v\f";
  const size_t a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

TranscriptionFailure cancelledFailure() {
  TranscriptionFailure f;
  f.cancelled = true;
  return f;
}

TranscriptionFailure extractionFailed(std::string message) {
  return TranscriptionFailure::of({TranscriptionError::Kind::audioExtractionFailed, std::move(message)});
}

// A 16-bit PCM sound file created exclusively (never over an existing
// file), removed again unless kept.
class PcmFile {
 public:
  ~PcmFile() {
    if (file_) sf_close(file_);
    if (created_ && !keep_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  Expected<void, std::string> create(const std::string& path, const std::string& extension) {
    path_ = path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected("Cannot create " + path + ": " + std::strerror(errno));
    created_ = true;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = lower(extension) == "wav" ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                            : (SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
      ::close(fd);
      return unexpected("Cannot create " + path + ": " + sf_strerror(nullptr));
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return Ok{};
  }
  Expected<void, std::string> write(const std::vector<float>& samples) {
    if (sf_write_float(file_, samples.data(), static_cast<sf_count_t>(samples.size())) !=
        static_cast<sf_count_t>(samples.size()))
      return unexpected("Cannot write " + path_ + ": " + sf_strerror(file_));
    return Ok{};
  }
  Expected<void, std::string> finish() {
    const int rc = sf_close(file_);
    file_ = nullptr;
    if (rc != 0) return unexpected("Cannot write " + path_);
    keep_ = true;
    return Ok{};
  }
  bool isOpen() const { return file_ != nullptr; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  bool created_ = false;
  bool keep_ = false;
};

struct ExtractOutcome {
  bool ok = false;
  int64_t bytes = 0;
  std::optional<TranscriptionFailure> failure;
};

ExtractOutcome extractBlocking(const std::string& source, const std::optional<SecondsRange>& range,
                               const std::string& target, const std::string& extension,
                               const CancellationToken& cancel) {
  PcmFile file;
  std::optional<std::string> writeFailure;
  auto read = AudioTrackReader::read(source, AudioFormat{kRate, 1, SampleLayout::interleaved}, range,
                                     [&](AudioBuffer&& buffer) -> Expected<void, std::string> {
                                       if (cancel.isCancelled()) return unexpected(std::string("cancelled"));
                                       if (!file.isOpen()) {
                                         if (auto made = file.create(target, extension); !made) {
                                           writeFailure = made.error();
                                           return unexpected(made.error());
                                         }
                                       }
                                       if (auto w = file.write(buffer.samples); !w) {
                                         writeFailure = w.error();
                                         return unexpected(w.error());
                                       }
                                       return Ok{};
                                     });
  ExtractOutcome out;
  if (cancel.isCancelled()) {
    out.failure = cancelledFailure();
    return out;
  }
  if (writeFailure) {
    out.failure = TranscriptionFailure::otherError(*writeFailure);
    return out;
  }
  if (!read) {
    out.failure = extractionFailed(AnalysisCacheFiles::readFailureText(read.error()));
    return out;
  }
  if (!file.isOpen()) {
    out.failure = extractionFailed("No audio samples in " + AudioTrackReader::fileName(source));
    return out;
  }
  if (auto done = file.finish(); !done) {
    out.failure = TranscriptionFailure::otherError(done.error());
    return out;
  }
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  out.ok = true;
  out.bytes = ec ? 0 : static_cast<int64_t>(size);
  return out;
}

void releaseExtractionPermit() {
  QTimer::singleShot(0, qApp, [] { audioExtractionGate().signal(); });
}

struct Recognition {
  Expected<std::vector<speech::RecognizedResult>, TranscriptionFailure> results = std::vector<speech::RecognizedResult>{};
};

// Reads the file as 16 kHz mono 16-bit audio and recognises it.
Recognition recognizeBlocking(const std::string& path, const std::string& locale, bool censor,
                              const CancellationToken& cancel) {
  std::vector<int16_t> samples;
  auto read = AudioTrackReader::read(path, AudioFormat{kRate, 1, SampleLayout::interleaved}, std::nullopt,
                                     [&](AudioBuffer&& buffer) -> Expected<void, std::string> {
                                       if (cancel.isCancelled()) return unexpected(std::string("cancelled"));
                                       samples.reserve(samples.size() + buffer.samples.size());
                                       for (float v : buffer.samples) {
                                         const float c = std::clamp(v, -1.0f, 1.0f);
                                         samples.push_back(static_cast<int16_t>(std::lrint(c * 32767.0f)));
                                       }
                                       return Ok{};
                                     });
  Recognition r;
  if (cancel.isCancelled()) {
    r.results = unexpected(cancelledFailure());
    return r;
  }
  if (!read) {
    r.results = unexpected(extractionFailed(AnalysisCacheFiles::readFailureText(read.error())));
    return r;
  }
  auto results = speech::recognize(samples, locale, censor, cancel);
  if (!results && cancel.isCancelled()) {
    r.results = unexpected(cancelledFailure());
    return r;
  }
  if (!results) {
    r.results = unexpected(TranscriptionFailure::of({TranscriptionError::Kind::analysisFailed, results.error()}));
    return r;
  }
  r.results = std::move(*results);
  return r;
}

TranscriptionResult convert(const std::vector<speech::RecognizedResult>& results, const std::string& locale) {
  TranscriptionResult out;
  std::string full;
  for (const auto& result : results) {
    full += result.text;
    const std::string text = trimmed(result.text);
    if (!text.empty()) out.segments.push_back({text, result.start, result.end, std::nullopt});
    for (const auto& run : result.runs) {
      const std::string word = trimmed(run.text);
      if (word.empty()) continue;
      TranscriptionWord w{word, std::nullopt, std::nullopt, std::nullopt};
      if (run.start && run.duration) {
        w.start = *run.start;
        w.end = *run.start + *run.duration;
      }
      out.words.push_back(std::move(w));
    }
  }
  out.text = trimmed(full);
  out.language = locale;
  return out;
}

int64_t graphemes(const std::string& text) {
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int64_t n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return s.isEmpty() ? 0 : n;
}

}  // namespace

AsyncSemaphore& audioExtractionGate() {
  static AsyncSemaphore* gate = new AsyncSemaphore(2);  // process-wide, never torn down under a waiter
  return *gate;
}

std::optional<std::string> temporaryAudioPath(const std::string& fileExtension) {
  const auto folder = privateTemporaryFolder();
  if (!folder) return std::nullopt;
  return *folder + "/tremvalo-stt-" + upper(uuid::make()) + "." + fileExtension;
}

TranscriptionTask<std::string> extractAudioTrack(std::string sourcePath, std::optional<SecondsRange> range,
                                                 std::string fileExtension, CancellationToken cancel) {
  const auto target = temporaryAudioPath(fileExtension);
  if (!target) co_return unexpected(TranscriptionFailure::otherError("No private temporary folder"));
  const auto permit = co_await audioExtractionGate().wait();
  if (!permit) co_return unexpected(cancelledFailure());
  if (cancel.isCancelled()) {
    releaseExtractionPermit();
    co_return unexpected(cancelledFailure());
  }
  const bool hasRange = range.has_value();
  Log::transcription().notice("extract start video=" + AudioTrackReader::fileName(sourcePath),
                              "Transcription audio extraction started",
                              LogData{{"hasRange", hasRange ? "true" : "false"},
                                      {"rangeSeconds", jsonNumberText(range ? range->upper - range->lower : 0)}});
  auto work = async::runDetached([sourcePath, range, path = *target, fileExtension, cancel] {
    return extractBlocking(sourcePath, range, path, fileExtension, cancel);
  });
  ExtractOutcome outcome = co_await work;
  releaseExtractionPermit();
  if (!outcome.ok) co_return unexpected(*outcome.failure);
  Log::transcription().notice(
      "extract ok bytes=" + std::to_string(outcome.bytes) + " out=" + fs::path(*target).filename().string(),
      "Transcription audio extraction finished",
      LogData{{"bytes", std::to_string(outcome.bytes)}, {"hasRange", hasRange ? "true" : "false"}});
  co_return *target;
}

namespace {

TranscriptionTask<TranscriptionResult> transcribeExtracted(std::string path, bool censor,
                                                           std::optional<std::string> preferred,
                                                           std::optional<SecondsRange> range, CancellationToken cancel) {
  auto extracted = co_await extractAudioTrack(path, range, "caf", cancel);
  if (!extracted) co_return unexpected(extracted.error());
  const std::string temp = *extracted;
  auto inner = co_await transcribe(temp, censor, preferred, std::nullopt, cancel);
  std::error_code ec;
  fs::remove(temp, ec);  // a failed removal is ignored
  if (!inner) co_return unexpected(inner.error());
  co_return inner->offsetting(range ? range->lower : 0);
}

}  // namespace

TranscriptionTask<TranscriptionResult> transcribe(std::string path, bool censorProfanity,
                                                  std::optional<std::string> preferredLocale,
                                                  std::optional<SecondsRange> sourceRange, CancellationToken cancel) {
  if (sourceRange)
    co_return co_await transcribeExtracted(path, censorProfanity, preferredLocale, sourceRange, cancel);
  const DesktopLocales desktop = desktopLocales();
  const auto chosen = chooseLocale(preferredLocale, speech::supportedLocales(), desktop.system, desktop.current);
  if (!chosen) co_return unexpected(TranscriptionFailure::of(chosen.error()));
  const std::string locale = *chosen;
  Log::transcription().notice("transcribe locale=" + locale, "Transcription started",
                              LogData{{"locale", locale},
                                      {"censorProfanity", censorProfanity ? "true" : "false"},
                                      {"hasPreferredLocale", preferredLocale ? "true" : "false"}});
  // The models of every supported locale come with the package.
  if (speech::assetStatus(locale) != speech::AssetStatus::present)
    co_return unexpected(TranscriptionFailure::of({TranscriptionError::Kind::unsupportedLocale, locale}));
  Log::transcription().notice("analyze start file=" + AudioTrackReader::fileName(path), "Transcription analysis started");
  auto work = async::runDetached(
      [path, locale, censorProfanity, cancel] { return recognizeBlocking(path, locale, censorProfanity, cancel); });
  Recognition recognition = co_await work;
  if (!recognition.results) {
    const TranscriptionFailure& f = recognition.results.error();
    if (f.error && f.error->kind == TranscriptionError::Kind::analysisFailed)
      Log::transcription().warning("analyze failed error=" + f.error->detail, "Transcription analysis failed",
                                   LogData{{"error", f.error->detail}});
    co_return unexpected(f);
  }
  TranscriptionResult result = convert(*recognition.results, locale);
  result.wordlessSpeechShare = wordlessShare(*recognition.results);
  if (!preferredLocale)
    result.languageAssumption = assumedLocaleNote(locale, desktop);
  const std::string lang = result.language.value_or("?");
  Log::transcription().notice("ok textChars=" + std::to_string(graphemes(result.text)) +
                                  " words=" + std::to_string(result.words.size()) + " lang=" + lang,
                              "Transcription finished",
                              LogData{{"textChars", std::to_string(graphemes(result.text))},
                                      {"words", std::to_string(result.words.size())},
                                      {"segments", std::to_string(result.segments.size())},
                                      {"language", result.language.value_or("unknown")},
                                      {"wordlessSpeechShare", result.wordlessSpeechShare
                                                                  ? jsonNumberText(*result.wordlessSpeechShare)
                                                                  : std::string("none")}});
  co_return result;
}

TranscriptionTask<TranscriptionResult> transcribeVideoAudio(std::string path, bool censorProfanity,
                                                            std::optional<std::string> preferredLocale,
                                                            std::optional<SecondsRange> sourceRange,
                                                            CancellationToken cancel) {
  co_return co_await transcribeExtracted(path, censorProfanity, preferredLocale, sourceRange, cancel);
}

LocaleCodes localeCodes(const std::string& identifier) {
  LocaleCodes codes;
  std::vector<std::string> tags;
  std::string tag;
  for (char c : identifier) {
    if (c == '-' || c == '_') {
      tags.push_back(tag);
      tag.clear();
    } else {
      tag += c;
    }
  }
  tags.push_back(tag);
  size_t i = 0;
  if (tags[0].size() >= 2 && tags[0].size() <= 3 && allOf(tags[0], std::isalpha)) {
    codes.language = lower(tags[0]);
    i = 1;
  } else {
    return codes;
  }
  if (i < tags.size() && tags[i].size() == 4 && allOf(tags[i], std::isalpha)) ++i;  // script
  if (i < tags.size() && ((tags[i].size() == 2 && allOf(tags[i], std::isalpha)) ||
                          (tags[i].size() == 3 && allOf(tags[i], std::isdigit))))
    codes.region = upper(tags[i]);
  return codes;
}

std::optional<std::string> matchLocale(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& supported) {
  for (const std::string& candidate : candidates) {
    std::string id = candidate;
    if (const size_t u = id.find("-u-"); u != std::string::npos) id.erase(u);
    if (id.empty()) id = candidate;
    const LocaleCodes want = localeCodes(id);
    if (!want.language) continue;
    std::vector<const std::string*> sameLanguage;
    for (const std::string& s : supported)
      if (localeCodes(s).language == want.language) sameLanguage.push_back(&s);
    if (sameLanguage.empty()) continue;
    for (const std::string* s : sameLanguage)
      if (localeCodes(*s).region == want.region) return *s;
    return *sameLanguage.front();
  }
  return std::nullopt;
}

std::vector<std::string> uiLanguages(const QLocale& locale) {
  if (locale.language() == QLocale::C) return {"en-US"};
  std::vector<std::string> out;
  for (const QString& l : locale.uiLanguages()) out.push_back(l.toStdString());
  return out;
}

std::string localeName(const QLocale& locale) {
  if (locale.language() == QLocale::C) return "en-US";
  return locale.name().replace('_', '-').toStdString();
}

std::vector<std::string> systemLanguages() { return uiLanguages(QLocale::system()); }

std::string currentLocale() { return localeName(QLocale()); }

Expected<std::string, TranscriptionError> chooseLocale(const std::optional<std::string>& preferred,
                                                       const std::vector<std::string>& supported,
                                                       const std::vector<std::string>& system,
                                                       const std::string& current) {
  // A language asked for is never swapped for another: the recogniser of
  // another language writes nonsense that reads like a transcript.
  if (preferred) {
    if (auto m = matchLocale({*preferred}, supported)) return *m;
    return unexpected(TranscriptionError{TranscriptionError::Kind::unsupportedLocale, *preferred});
  }
  std::vector<std::string> candidates = system;
  candidates.push_back(current);
  if (auto m = matchLocale(candidates, supported)) return *m;
  return unexpected(TranscriptionError{TranscriptionError::Kind::unsupportedLocale, current});
}

namespace {

bool isCLocale(const std::string& name) {
  const std::string base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

std::string desktopLocale() {
  std::string set;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) {
      set = v;
      break;
    }
  // The system languages come from Qt's reading of the same settings; the
  // name follows it where the two part.
  const bool isC = QLocale::system().language() == QLocale::C;
  if (isC != isCLocale(set)) return isC ? "C" : QLocale::system().name().toStdString();
  return set.empty() ? "C" : set;
}

namespace {
std::optional<DesktopLocales>& desktopOverride() {
  static std::optional<DesktopLocales> locales;
  return locales;
}
}  // namespace

DesktopLocales desktopLocales() {
  if (const auto& set = desktopOverride()) return *set;
  return {systemLanguages(), currentLocale(), desktopLocale()};
}

void setDesktopLocales(std::optional<DesktopLocales> locales) { desktopOverride() = std::move(locales); }

std::string assumedLocaleNote(const std::string& chosen, const DesktopLocales& desktop) {
  const std::string head = "assumed " + chosen + ": no language given";
  const std::vector<std::string>& system = desktop.system;
  // The first of the desktop's languages that leads to the chosen locale
  // is the one chooseLocale took; those before it have no model here.
  for (size_t i = 0; i < system.size(); ++i) {
    if (!matchLocale({system[i]}, {chosen})) continue;
    // Under C the desktop names no language: American English stands in.
    if (i == 0 && isCLocale(desktop.name)) return head + kNoDesktopLanguage + desktop.name;
    if (i == 0) return head + " and the desktop's language is " + system[i];
    return head + "; no on-device model for the desktop's " +
           joined(std::vector<std::string>(system.begin(), system.begin() + static_cast<std::ptrdiff_t>(i))) +
           ", so its next language, " + system[i];
  }
  if (system.empty()) return head + " and the interface locale is " + desktop.current;
  return head + "; no on-device model for the desktop's " + joined(system) + ", so the interface locale, " +
         desktop.current;
}

std::optional<double> wordlessShare(const std::vector<speech::RecognizedResult>& results) {
  double spoken = 0, worded = 0;
  for (const auto& r : results) {
    spoken += std::max(0.0, r.end - r.start);
    for (const auto& run : r.runs) worded += run.duration.value_or(0);
  }
  if (spoken < 2.0) return std::nullopt;
  return std::clamp(1.0 - worded / spoken, 0.0, 1.0);
}

}  // namespace Transcription

namespace TranscriptionDefaults {

std::optional<std::string> preferredLocale() {
  const auto stored = UserDefaults::standard().stringForKey(QString::fromLatin1(kPreferredLanguageKey));
  if (!stored || stored->isEmpty()) return std::nullopt;
  return stored->toStdString();
}

void setPreferredLocale(const std::optional<std::string>& locale) {
  const QString key = QString::fromLatin1(kPreferredLanguageKey);
  if (!locale || locale->empty()) UserDefaults::standard().removeObject(key);
  else UserDefaults::standard().setString(key, QString::fromStdString(*locale));
}

bool localEngineSupports(const std::string& locale, const std::vector<std::string>& supported) {
  const auto language = Transcription::localeCodes(locale).language;
  for (const auto& s : supported)
    if (Transcription::localeCodes(s).language == language) return true;
  return false;
}

}  // namespace TranscriptionDefaults

}  // namespace tremvalo
