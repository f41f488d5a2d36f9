#pragma once
// AudioFilterGraph: interleaved float PCM through an FFmpeg filter chain
// (libavfilter), in and out at one sample rate and channel count.
//
// Data flow: push() hands samples to the chain's source at once (filters
// run as the samples arrive); pull() takes what the chain has produced;
// push(nullptr, 0) ends the input so the chain flushes its tail.
//
// Threading: one object is used by one thread at a time; objects are
// independent.
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/base/Expected.h"

namespace tremvalo {

class AudioFilterGraph {
 public:
  struct Error {
    std::string stage;  // "graph", "source", "sink", "parse", "config", "push", "flush"
    int code = 0;       // FFmpeg's error code
    std::string text() const;  // FFmpeg's text for the code
  };

  // `chain` is an FFmpeg filter description ("agate=threshold=0.01"); its output
  // is converted back to the input's format.
  static Expected<std::unique_ptr<AudioFilterGraph>, Error> make(const std::string& chain, int sampleRate, int channels);
  ~AudioFilterGraph();
  AudioFilterGraph(const AudioFilterGraph&) = delete;
  AudioFilterGraph& operator=(const AudioFilterGraph&) = delete;

  // Feeds `frames` interleaved frames; frames == 0 ends the input.
  Expected<void, Error> push(const float* samples, int64_t frames);
  // Up to maxFrames frames of output; fewer when the chain wants input.
  int64_t pull(float* out, int64_t maxFrames);
  bool flushed() const;

 private:
  struct Impl;
  explicit AudioFilterGraph(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tremvalo
