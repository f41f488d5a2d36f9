/*
 * Runs one dictation at a time. start() clears the last error and begin() finds a recogniser,
 * opens the default microphone and passes its samples on. Updates from the recogniser are queued
 * to the main thread and reach deliver(), which sets the transcript and, on a final result or an
 * error, calls stop(). Each dictation takes a new generation number, and an update carrying an
 * older one is dropped.
 */
#include "views/agent/DictationController.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QLocale>
#include <QMediaDevices>

namespace tremvalo::agent::panel {

namespace {

const char* errorText(QAudio::Error e) {
  switch (e) {
    case QAudio::OpenError: return "the device could not be opened";
    case QAudio::IOError: return "the device could not be read";
    case QAudio::UnderrunError: return "the device gave no data";
    case QAudio::FatalError: return "the device failed";
    case QAudio::NoError: break;
  }
  return "unknown error";
}

}  // namespace

DictationController::DictationController(QObject* parent) : QObject(parent) {}

DictationController::~DictationController() { stop(); }

QStringList DictationController::recognizerLocales() {
  return {QStringLiteral("uk-UA"), QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')),
          QStringLiteral("en-US")};
}

void DictationController::setRecording(bool recording) {
  if (recording == isRecording_) return;
  isRecording_ = recording;
  emit isRecordingChanged();
}

void DictationController::setTranscript(const QString& text) {
  if (text == transcript_) return;
  transcript_ = text;
  emit transcriptChanged();
}

void DictationController::setErrorMessage(std::optional<QString> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

void DictationController::start() {
  setErrorMessage(std::nullopt);
  // Linux asks no permission for speech recognition or the microphone.
  begin();
}

void DictationController::begin() {
  if (isRecording_) return;
  // Taken before the recogniser is made, as the handler captures it. An update of dictation 3
  // still queued when dictation 4 begins compares 3 with 4 and is dropped.
  const uint64_t generation = ++generation_;
  QPointer<DictationController> self(this);
  auto handler = [self, generation](const speech::StreamingRecognizer::Update& u) {
    const QString text = QString::fromStdString(u.text);
    const bool done = u.isFinal || u.error.has_value();
    const bool failed = u.error.has_value();
    // Posted to the application object, as this controller may be gone by the time the call runs.
    // self is tested there on the main thread, so the worker thread does not touch the controller.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, generation, text, done, failed] {
          if (self && self->generation_ == generation) self->deliver(text, done, failed);
        },
        Qt::QueuedConnection);
  };
  std::shared_ptr<speech::StreamingRecognizer> recognizer;
  for (const QString& locale : recognizerLocales())
    if ((recognizer = speech::StreamingRecognizer::make(locale.toStdString(), handler))) break;
  if (!recognizer) {
    setErrorMessage(QString::fromUtf8("Розпізнавання мовлення зараз недоступне."));
    return;
  }
  // The old transcript is cleared once a recogniser is found; without one it stays.
  setTranscript({});
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) {
    recognizer->cancel();
    setErrorMessage(QString::fromUtf8("Мікрофон не знайдено."));
    return;
  }
  QAudioFormat format;
  format.setSampleRate(16000);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  source_ = new QAudioSource(device, format, this);
  // 8192 bytes are 4096 samples, about a quarter of a second at 16 kHz. The size has to be set
  // before start() to take effect.
  source_->setBufferSize(1024 * 2 * 4);
  input_ = source_->start();
  if (!input_ || source_->error() != QAudio::NoError) {
    // Read before the source is deleted, since the error belongs to it.
    const QString why = QString::fromLatin1(errorText(source_->error()));
    delete source_;
    source_ = nullptr;
    input_ = nullptr;
    recognizer->cancel();
    setErrorMessage(QString::fromUtf8("Не вдалося запустити мікрофон: ") + why);
    return;
  }
  // Set after the microphone has started, so the failure paths above cancel just the local
  // recogniser and leave the members clear.
  task_ = recognizer;
  connect(input_, &QIODevice::readyRead, this, [this] {
    if (!input_ || !task_) return;
    const QByteArray bytes = input_->readAll();
    task_->feed(reinterpret_cast<const int16_t*>(bytes.constData()), size_t(bytes.size()) / 2);
  });
  setRecording(true);
}

void DictationController::deliver(QString text, bool done, bool failed) {
  // An update without text keeps the words recognised so far.
  if (!text.isEmpty()) setTranscript(text);
  if (!done) return;
  // A failure after some words ends quietly and leaves them in place.
  if (isRecording_ && failed && transcript_.isEmpty())
    setErrorMessage(QString::fromUtf8("Не розчув — спробуйте ще раз."));
  stop();
}

void DictationController::stop() {
  if (!isRecording_ && !task_) return;
  if (source_) {
    source_->stop();
    source_->deleteLater();
    source_ = nullptr;
  }
  input_ = nullptr;
  if (task_) task_->cancel();
  task_.reset();
  // Comes last, so a slot that starts a new dictation from this signal finds the old one released.
  setRecording(false);
}

}  // namespace tremvalo::agent::panel
