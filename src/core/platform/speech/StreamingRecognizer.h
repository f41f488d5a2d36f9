#pragma once
// Live recognition for dictation: audio is fed as it is recorded (16 kHz
// mono signed 16-bit) and the recogniser reports the growing hypothesis
// of the current utterance, then its final text once speech ends after
// words (the decoder's own voice activity), and then nothing more.
//
// Threading: feed(), finish() and cancel() may be called from any thread;
// decoding runs on the recogniser's own worker thread, which also calls
// the handler. After cancel() the handler is not called again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tremvalo::speech {

class StreamingRecognizer {
 public:
  struct Update {
    std::string text;  // words joined by single spaces
    bool isFinal = false;
    std::optional<std::string> error;
  };
  using Handler = std::function<void(const Update&)>;

  // None when `locale` has no installed model.
  static std::shared_ptr<StreamingRecognizer> make(const std::string& locale, Handler handler);
  ~StreamingRecognizer();

  void feed(const int16_t* samples, size_t count);
  // The audio ended: whatever was heard becomes the final result.
  void finish();
  void cancel();

  struct State;

 private:
  explicit StreamingRecognizer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tremvalo::speech
