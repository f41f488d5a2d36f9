#pragma once
// Dictation into the prompt box: the default input device recorded at
// 16 kHz mono 16-bit into the on-device streaming recogniser, whose
// partial hypotheses become the transcript; the end of speech after words
// is the final result and stops the recording.
//
// Linux asks no permission for speech recognition or the microphone, so
// recording starts at once; without an input device the error is
// "Мікрофон не знайдено.". Recognisers exist for the installed models
// only (en-US here): uk-UA, the current locale and en-US are tried in turn.
// Observable properties notify only when their value changes.
// Main thread; the recogniser works on a worker thread of its own and
// hands every result back to the main thread.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>
#include <optional>

#include "core/platform/speech/StreamingRecognizer.h"

class QAudioSource;
class QIODevice;

namespace tremvalo::agent::panel {

class DictationController : public QObject {
  Q_OBJECT
 public:
  explicit DictationController(QObject* parent = nullptr);
  ~DictationController() override;

  bool isRecording() const { return isRecording_; }
  const QString& transcript() const { return transcript_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }

  void start();
  void stop();

  // The locales tried for a recogniser, in order.
  static QStringList recognizerLocales();

 signals:
  void isRecordingChanged();
  void transcriptChanged();
  void errorMessageChanged();

 private:
  void begin();
  void setRecording(bool recording);
  void setTranscript(const QString& text);
  void setErrorMessage(std::optional<QString> message);
  void deliver(QString text, bool done, bool failed);

  bool isRecording_ = false;
  QString transcript_;
  std::optional<QString> errorMessage_;
  QAudioSource* source_ = nullptr;
  QIODevice* input_ = nullptr;
  // The recognition of the current dictation, on its own thread.
  std::shared_ptr<speech::StreamingRecognizer> task_;
  uint64_t generation_ = 0;
};

}  // namespace tremvalo::agent::panel
