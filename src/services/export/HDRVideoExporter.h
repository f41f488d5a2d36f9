#pragma once
// HEVC 10-bit HDR movies: the composition's frames, drawn by the system's
// compositor, are converted into BT.2100 (HLG or PQ) in linear light
// (ColorTransferConverter) and written as HEVC Main 10 (libx265,
// yuv420p10le, BT.2020 primaries and matrix) in a QuickTime movie, with
// the composition's mix as AAC at 192 kb/s, 48 kHz stereo.
//
// A frame is read in the colour its tags give: SDR frames as BT.709, whose
// white (1.0) lands at 203 cd/m² (75 % of the HLG signal, 203 cd/m² on
// the PQ curve); frames of HLG or PQ footage on their own curve, so a
// source already in the output's transfer passes through unchanged.
//
// Data flow: one worker thread asks the image generator for each frame in
// order, converts it and encodes it, then mixes and encodes the audio up
// to that frame's time. The encoder paces the reading. The movie is
// written under a hidden sibling name and moved over the output only when
// complete; a failure leaves what was at the output untouched.
//
// Threading: exportMovie() blocks; call it from a worker. The progress
// callback runs on that worker, at most every 0.25 s of media time.
#include <functional>
#include <memory>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo::HDRVideoExporter {

struct Inputs {
  std::shared_ptr<const Composition> composition;
  std::shared_ptr<const VideoComposition> videoComposition;
  AudioMix audioMix;
};

enum class Transfer { hlg, pq };

struct HDRExportError {
  std::string reason;
  // "HDR export failed: " + reason.
  std::string localizedDescription() const { return "HDR export failed: " + reason; }
  ErrorInfo errorInfo() const;
};

Expected<void, HDRExportError> exportMovie(const Inputs& inputs, SizeF renderSize, Transfer transfer,
                                           const std::string& output,
                                           const std::function<void(double)>& onProgress = {});

}  // namespace tremvalo::HDRVideoExporter
