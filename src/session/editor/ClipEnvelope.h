#pragma once
// Sound envelopes for clip and multicam sync, read on a worker: one value
// per 0.01 s of the file's first audio track over the range. Empty when
// there is no path or the file has no readable sound.
#include <optional>
#include <string>
#include <vector>

#include <QFuture>

#include "engine/audio/AudioTrackReader.h"

namespace tremvalo {

QFuture<std::vector<float>> readEnvelopeDetached(std::optional<std::string> path,
                                                 AudioTrackReader::SecondsRange range);

}  // namespace tremvalo
