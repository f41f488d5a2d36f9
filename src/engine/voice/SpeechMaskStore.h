#pragma once
// One editing session's speech and dead-air masks per media reference, one
// flag per 32 ms chunk of the file's audio.
//
// generate() starts a voice-activity analysis at most once per reference
// (not again while one runs, after one is stored, or after one failed,
// until invalidate() or reset()). Results come back to the main thread
// while the store lives (held through a QPointer) and are kept only when
// the reference's epoch is unchanged: invalidate() and reset() raise it,
// so a late result is dropped. Running analyses are never cancelled and
// still fill the disk cache.
//
// Dead air is the inner part (9 chunks kept off each end) of non-speech
// runs of at least 32 chunks whose median level on the waveform is at
// least as quiet as the speech median plus 12 dB (kept between 22 and
// 40 dB below full scale; 28 dB without speech). Built on first request
// from the waveform samples and kept until a new speech mask arrives.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/voice/VoiceActivity.h"

namespace tremvalo {

class SpeechMaskStore : public QObject {
  Q_OBJECT

 public:
  // The analysis a generate() runs: the file and its media reference.
  using Analyzer = std::function<QCoro::Task<Expected<VoiceActivity::Analysis, std::string>>(std::string path,
                                                                                              std::string mediaRef)>;

  explicit SpeechMaskStore(QObject* parent = nullptr);

  std::function<void(int64_t)> onAnalyzingCountChange;
  std::function<void()> onMaskReady;

  // Starts an analysis of the item unless one is not needed; returns at once.
  void generate(const std::string& mediaRef, const QUrl& url);
  void invalidate(const std::string& mediaRef);
  void reset();
  // Null without a speech mask (or an empty one) or without samples.
  const std::vector<bool>* deadAirMask(const std::string& mediaRef, const std::vector<float>* samples);
  const std::vector<bool>* speechMask(const std::string& mediaRef) const;

  static std::vector<bool> buildDeadAirMask(const std::vector<bool>& speech, const std::vector<float>& samples);

  // Replaces the voice-activity analysis (tests).
  void setAnalyzer(Analyzer analyzer) { analyzer_ = std::move(analyzer); }
  int64_t analyzingCount() const { return static_cast<int64_t>(inFlight_.size()); }

  // An analysis's result, on the main thread.
  void complete(const std::string& mediaRef, int64_t epoch, Expected<VoiceActivity::Analysis, std::string> result);

 private:
  int64_t epochOf(const std::string& mediaRef) const;
  void countChanged(size_t before);

  std::map<std::string, std::vector<bool>> speechMasks_;
  std::map<std::string, std::vector<bool>> deadAirMasks_;
  std::set<std::string> failed_;
  std::map<std::string, int64_t> epoch_;
  std::set<std::string> inFlight_;
  Analyzer analyzer_;
};

}  // namespace tremvalo
