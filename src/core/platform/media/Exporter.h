#pragma once
// Exporter: writes a composition to a movie file with a named preset.
//
// Data flow (three stages run at once):
//   export thread: for each output frame time, decodes the sources of the
//     instruction's tracks and hands the request to the compositor;
//   compositor worker: composes the frame (a few requests in flight);
//     once the first frame has settled the output colour tags, a
//     compositor that can writes the encoder's own YUV picture at the
//     encoded size, converted in its parallel pass, into pooled frames;
//   writer thread: takes the composed frames in order, converts those
//     still packed to the encoder's YUV format with the output colour tags
//     (swscale, which also scales for a sized preset) and encodes them,
//     the compositor's pictures as they are; between frames it renders the audio tracks through the audio
//     mix at 48 kHz (AudioMixer) and encodes that; it alone writes the file.
//   The file is written under a temporary name beside the output and moved
//   into place only when complete, replacing a file already there; a
//   failed or cancelled export leaves what was at the output untouched.
//
// Presets: H.264 (libx264) and HEVC (libx265) with AAC in MP4 or MOV,
// ProRes 422 (prores_ks) with 16-bit PCM in MOV, AAC alone in M4A. A
// sized preset scales the render size down to fit its box, never up; the
// box is turned upright for a portrait picture.
//
// Colour tags: the video composition's colour properties when set, else
// those of the first composed frame, else ITU-R 709. The 8-bit presets
// (H.264, HEVC) convert frames of HLG or PQ footage to SDR BT.709 and tag
// them so; ProRes keeps them on their own curve. A frame that changes
// curve is converted through linear light (ColorTransferConverter).
//
// Threading contract
//   - Configure on one thread, then start once: exportAsynchronously()
//     runs the export on a thread of its own and returns at once;
//     exportSynchronously() runs it on the calling thread and blocks (never
//     the main thread).
//   - progress(), status(), error() and cancelExport() may be called from
//     any thread at any time. cancelExport() returns at once; the export
//     ends soon after with status cancelled.
//   - progressChanged() and finished() are emitted on the exporter's own
//     threads (never the caller's event loop); connect with a queued
//     connection to handle them elsewhere.
//   - The destructor cancels a running export and waits for it.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/AudioMix.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/media/VideoComposition.h"

namespace tremvalo {

class ExportJob;

// Preset names.
inline constexpr std::string_view kExportPreset960x540 = "Preset960x540";
inline constexpr std::string_view kExportPreset1280x720 = "Preset1280x720";
inline constexpr std::string_view kExportPreset1920x1080 = "Preset1920x1080";
inline constexpr std::string_view kExportPreset3840x2160 = "Preset3840x2160";
inline constexpr std::string_view kExportPresetHighestQuality = "PresetHighestQuality";
inline constexpr std::string_view kExportPresetHEVC1920x1080 = "PresetHEVC1920x1080";
inline constexpr std::string_view kExportPresetHEVC3840x2160 = "PresetHEVC3840x2160";
inline constexpr std::string_view kExportPresetHEVCHighestQuality = "PresetHEVCHighestQuality";
inline constexpr std::string_view kExportPresetProRes422LPCM = "PresetProRes422LPCM";
inline constexpr std::string_view kExportPresetM4A = "PresetM4A";
// Named for callers' tables; the exporter refuses it (nothing here copies
// streams unchanged).
inline constexpr std::string_view kExportPresetPassthrough = "PresetPassthrough";

enum class ExportFileType { mp4, mov, m4a };

// One metadata item of the written file. Items are stored as QuickTime
// "mdta" keys with UTF-8 values.
struct MetadataItem {
  std::string key;
  std::string value;
  std::string keySpace = "mdta";
  std::string extendedLanguageTag = "und";
  bool operator==(const MetadataItem&) const = default;
};

struct ExportError {
  enum class Code {
    cancelled,
    unsupportedPreset,
    unsupportedFileType,  // the preset cannot write this container
    invalidOutput,        // no path, no such folder, a folder in the way
    alreadyStarted,
    nothingToExport,      // no video and no audio in the range
    readFailed,           // a source could not be read
    compositorFailed,
    encodeFailed,
    writeFailed,
  };
  Code code = Code::encodeFailed;
  std::string message;
  // readFailed: the file that could not be read (empty when unknown) and
  // the time of the composition it was wanted at.
  std::string sourcePath;
  MediaTime at = MediaTime::invalid();

  // For Log::detail: domain "MediaExport", the code's number.
  ErrorInfo errorInfo() const;
};

class Exporter : public QObject {
  Q_OBJECT

 public:
  enum class Status { waiting, exporting, completed, failed, cancelled };

  static std::vector<std::string> allPresetNames();
  static bool isPresetSupported(std::string_view presetName);
  // The containers the preset writes; empty for an unknown preset.
  static std::vector<ExportFileType> supportedFileTypes(std::string_view presetName);

  // Refuses an unknown preset (unsupportedPreset), as the platform does.
  static Expected<std::unique_ptr<Exporter>, ExportError> create(
      std::shared_ptr<const Composition> composition, std::string_view presetName);
  ~Exporter() override;

  const std::string& presetName() const { return presetName_; }

  void setOutputPath(std::string path) { outputPath_ = std::move(path); }
  const std::string& outputPath() const { return outputPath_; }
  void setOutputFileType(ExportFileType type) { fileType_ = type; }
  ExportFileType outputFileType() const { return fileType_; }
  // None: the composition's own properties (withPropertiesOf).
  void setVideoComposition(std::shared_ptr<const VideoComposition> vc) { videoComposition_ = std::move(vc); }
  // None: every audio track at full level.
  void setAudioMix(std::optional<AudioMix> mix) { audioMix_ = std::move(mix); }
  // Invalid (the default): the whole composition.
  void setTimeRange(MediaTimeRange range) { timeRange_ = range; }
  void setMetadata(std::vector<MetadataItem> items) { metadata_ = std::move(items); }
  const std::vector<MetadataItem>& metadata() const { return metadata_; }

  void exportAsynchronously();
  // Blocks until an export started with exportAsynchronously() has ended.
  void waitUntilFinished();
  Expected<void, ExportError> exportSynchronously();

  void cancelExport();
  float progress() const { return progress_.load(); }
  Status status() const { return status_.load(); }
  std::optional<ExportError> error() const;

 signals:
  void progressChanged(float progress);
  void finished();

 private:
  friend class ExportJob;
  Exporter(std::shared_ptr<const Composition> composition, std::string presetName);
  Expected<void, ExportError> run();
  void end(const Expected<void, ExportError>& result);
  void reportProgress(float value);

  std::shared_ptr<const Composition> composition_;
  std::string presetName_;
  std::string outputPath_;
  ExportFileType fileType_ = ExportFileType::mp4;
  std::shared_ptr<const VideoComposition> videoComposition_;
  std::optional<AudioMix> audioMix_;
  MediaTimeRange timeRange_;
  std::vector<MetadataItem> metadata_;

  std::atomic<float> progress_{0};
  std::atomic<Status> status_{Status::waiting};
  std::atomic<bool> cancelRequested_{false};
  float reportedProgress_ = 0;
  mutable std::mutex errorMutex_;
  std::optional<ExportError> error_;
  std::thread thread_;
};

}  // namespace tremvalo
