#pragma once
// RadioVoice: a source and a clip's voice chain baked into one processed
// file in the "RadioVoice" cache, named
// <ref>_<size>_<mtime>_<cacheSuffix>_radioC.caf: the speech-enhanced
// signal mixed with the dry one by the chain's denoise share, then the
// de-esser and compressor, the radio equaliser (skipped for a source
// whose provenance already holds a radio part) and the limiter at −1 dBFS.
//
// Threading contract: as AudioEnhancer's. processedAudio() returns at once;
// the bake runs on a thread of its own, shared by identical requests, and
// waits there for the speech-enhancement flight of the same source when it
// needs the wet signal.
#include <optional>
#include <string>
#include <vector>

#include <QFuture>

#include "core/models/VoiceChain.h"
#include "engine/audio/AudioEnhancer.h"

namespace tremvalo::RadioVoice {

const DiskCache& cache();
std::optional<std::string> outputPath(const std::string& source, const std::string& mediaRef, const VoiceChain& chain);

QFuture<AudioEnhancer::BakeResult> processedAudio(const std::string& source, const std::string& mediaRef,
                                                  const VoiceChain& chain, AudioEnhancer::Progress progress = {});

// The reference equaliser over one channel, in 10 s blocks through one
// filter (the same samples as one pass).
std::vector<float> filtered(const std::vector<float>& channel);

}  // namespace tremvalo::RadioVoice
