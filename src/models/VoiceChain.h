#pragma once
// How a clip's voice is processed, derived from its audio effects. The
// audio chain bakes and caches processed audio per distinct chain; all
// zeros with radio off means the voice plays unprocessed.

namespace tremvalo {

struct VoiceChain {
  double denoiseMix = 0;  // 0...1, share of the speech-enhanced signal
  double deess = 0;       // de-esser amount
  double comp = 0;        // compressor amount
  bool radio = false;     // radio-voice equaliser

  bool operator==(const VoiceChain&) const = default;
};

}  // namespace tremvalo
