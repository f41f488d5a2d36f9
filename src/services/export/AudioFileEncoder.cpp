/*
 * Encodes a mix into the requested audio format by way of a temporary file. encode() picks a
 * writer by format and hands it the temporary path; the writer checks the mix through openMix()
 * and returns either success or an EncodeError. The temporary file is moved to the output only
 * after the writer has closed it without an error. Library handles sit in owners that close them
 * on every early return, and no state is shared between calls.
 */
#include "services/export/AudioFileEncoder.h"

#include <lame/lame.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/platform/base/PartialFiles.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/media/Composition.h"
#include "core/platform/media/Exporter.h"
#include "engine/audio/LoudnessNormalizer.h"

namespace tremvalo::AudioFileEncoder {
namespace {

namespace fs = std::filesystem;

// The message reaches the user with Code::platform alone; the other codes have fixed texts in
// localizedDescription().
Unexpected<EncodeError> fail(EncodeError::Code code, std::string message = {}) {
  return unexpected(EncodeError{code, std::move(message)});
}
Unexpected<EncodeError> platform(std::string message) { return fail(EncodeError::Code::platform, std::move(message)); }

// Removes the temporary file unless the encode moved it into place.
struct TempFile {
  explicit TempFile(const std::string& p) : path(p), partial(p) {}
  std::string path;
  partial_files::Partial partial;
  Expected<void, EncodeError> commit(const std::string& target) {
    // The inner commit() returns a value on failure and nothing on success, the reverse of the
    // Expected this method returns.
    if (auto failed = partial.commit(target)) return platform("cannot move the file to " + target + ": " + *failed);
    return Ok{};
  }
};

// The result includes the dot, so "Song.MP3" gives ".mp3" and a name without an extension gives an
// empty string. The cast is needed because std::tolower() is undefined for negative char values.
std::string lowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

Expected<SndFile, EncodeError> openMix(const std::string& mix, SF_INFO& info) {
  // libsndfile expects the format field to be zero when it opens an ordinary file for reading.
  info = {};
  SNDFILE* in = sf_open(mix.c_str(), SFM_READ, &info);
  // With no handle to ask, a null pointer makes libsndfile report the error of the last failed
  // open.
  if (!in) return platform("cannot read " + mix + ": " + sf_strerror(nullptr));
  // Callers size buffers and set up encoders from these two values. The handle has no owner yet,
  // so it is closed by hand here.
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(in);
    return fail(EncodeError::Code::readFailed);
  }
  return SndFile(in);
}

// WAV and Ogg Vorbis through libsndfile, block by block.
Expected<void, EncodeError> writeSndfile(const std::string& mix, const std::string& temp, int format,
                                         std::optional<double> vorbisQuality,
                                         const std::function<void(double)>& onProgress) {
  SF_INFO inInfo;
  auto in = openMix(mix, inInfo);
  if (!in) return unexpected(in.error());
  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = inInfo.channels;
  outInfo.format = format;
  SndFile out(sf_open(temp.c_str(), SFM_WRITE, &outInfo));
  if (!out) return platform("cannot write " + temp + ": " + sf_strerror(nullptr));
  // A quality value marks the Vorbis case, and its absence means WAV. libsndfile requires this
  // command before the first samples are written.
  if (vorbisQuality) {
    double q = *vorbisQuality;
    sf_command(out.get(), SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof q);
  }
  // Clip rather than wrap when converting float to integer samples.
  sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Sized in samples, not frames: a stereo mix needs 65,536 × 2 = 131,072 floats.
  std::vector<float> buffer(size_t(kBlockFrames) * size_t(inInfo.channels));
  const double total = std::max<double>(double(inInfo.frames), 1);
  int64_t position = 0;
  while (position < inInfo.frames) {
    const sf_count_t got = sf_readf_float(in->get(), buffer.data(), kBlockFrames);
    if (got < 0) return platform("cannot read " + mix);
    // The header may promise more frames than the file holds; the loop then ends with what was
    // read instead of spinning.
    if (got == 0) break;
    if (sf_writef_float(out.get(), buffer.data(), got) != got)
      return platform("cannot write " + temp + ": " + sf_strerror(out.get()));
    position += got;
    // A WAV of 100,000 frames reports 0.65536 after the first block and 1.0 after the second.
    if (onProgress && !vorbisQuality) onProgress(std::min(double(position) / total, 1.0));
  }
  // Closing writes out what is still pending, so its result counts as part of the encode.
  // release() comes first, or the owner would close the handle a second time.
  if (sf_close(out.release()) != 0) return platform("cannot finish " + temp);
  if (onProgress && vorbisQuality) onProgress(1.0);
  return Ok{};
}

struct LameCloser {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

Expected<void, EncodeError> writeMp3(const std::string& mix, const std::string& temp,
                                     const std::function<void(double)>& onProgress) {
  SF_INFO info;
  auto in = openMix(mix, info);
  if (!in) return unexpected(in.error());
  // LAME accepts one or two channels, so a surround mix is refused before anything is written.
  if (info.channels > 2) return fail(EncodeError::Code::unsupportedFormat);
  std::unique_ptr<lame_global_flags, LameCloser> lame(lame_init());
  if (!lame) return platform("the MP3 encoder could not start");
  lame_set_in_samplerate(lame.get(), info.samplerate);
  lame_set_num_channels(lame.get(), info.channels);
  lame_set_mode(lame.get(), info.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame.get(), vbr_default);
  lame_set_VBR_quality(lame.get(), 2);
  // LAME adds no ID3 tag of its own accord, and none is written here.
  lame_set_write_id3tag_automatic(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0) return fail(EncodeError::Code::unsupportedFormat);

  // Opened for reading as well as writing, because lame_mp3_tags_fid() goes back to the start of
  // the file, looks at what is there and fills in the first frame.
  std::unique_ptr<FILE, FileCloser> out(std::fopen(temp.c_str(), "wb+"));
  if (!out) return platform("cannot write " + temp);
  std::vector<float> buffer(size_t(kBlockFrames) * size_t(info.channels));
  std::vector<float> left(kBlockFrames), right(kBlockFrames);
  // LAME's worst case for one call, 1.25 bytes per sample plus 7,200: 81,920 + 7,200 = 89,120
  // bytes for a full block.
  std::vector<unsigned char> mp3(size_t(1.25 * kBlockFrames) + 7200);
  for (;;) {
    const sf_count_t got = sf_readf_float(in->get(), buffer.data(), kBlockFrames);
    if (got < 0) return platform("cannot read " + mix);
    if (got == 0) break;
    // Splits interleaved samples into one array per channel. In stereo, frame 3 is read from
    // positions 6 and 7; in mono both arrays get the same sample.
    for (sf_count_t i = 0; i < got; ++i) {
      left[i] = buffer[size_t(i) * info.channels];
      right[i] = info.channels > 1 ? buffer[size_t(i) * info.channels + 1] : left[i];
    }
    const int n = lame_encode_buffer_ieee_float(lame.get(), left.data(), right.data(), int(got), mp3.data(),
                                                int(mp3.size()));
    if (n < 0) return platform("MP3 encoding failed (" + std::to_string(n) + ")");
    // Zero bytes is a normal result, since LAME holds samples back until it can fill a frame.
    if (n > 0 && std::fwrite(mp3.data(), 1, size_t(n), out.get()) != size_t(n))
      return platform("cannot write " + temp);
  }
  // Brings out the samples LAME still holds, without which the end of the sound would be lost. It
  // must come before the header frame is written, as that describes the complete stream.
  const int n = lame_encode_flush(lame.get(), mp3.data(), int(mp3.size()));
  if (n < 0) return platform("MP3 encoding failed (" + std::to_string(n) + ")");
  if (n > 0 && std::fwrite(mp3.data(), 1, size_t(n), out.get()) != size_t(n))
    return platform("cannot write " + temp);
  // The VBR header frame, so players know the length.
  lame_mp3_tags_fid(lame.get(), out.get());
  // Buffered data may reach the disk only now, so a full disk can first show up here.
  if (std::fclose(out.release()) != 0) return platform("cannot finish " + temp);
  if (onProgress) onProgress(1.0);
  return Ok{};
}

// AAC at 256 kb/s in an M4A file, through the media engine's M4A preset
// over a composition holding only the mix.
Expected<void, EncodeError> writeM4A(const std::string& mix, const std::string& temp,
                                     const std::function<void(double)>& onProgress) {
  SF_INFO info;
  // Opened just to check the mix and learn its length; the handle is closed again when this
  // statement ends, before the media engine reads the file.
  if (auto in = openMix(mix, info); !in) return unexpected(in.error());
  if (info.frames == 0) return fail(EncodeError::Code::readFailed);
  auto composition = std::make_shared<Composition>();
  if (auto put = LoudnessNormalizer::replaceAudioTracks(*composition, mix); !put)
    return platform(put.error().message);
  auto exporter = Exporter::create(composition, kExportPresetM4A);
  if (!exporter) return platform(exporter.error().message);
  (*exporter)->setOutputPath(temp);
  (*exporter)->setOutputFileType(ExportFileType::m4a);
  // The session reports per encoded packet; the caller hears of each
  // finished block of kBlockFrames, as on the WAV road, and of the end.
  const double total = double(info.frames);
  // The end of the next block not yet reported, counted in frames of the mix.
  int64_t nextBlock = kBlockFrames;
  if (onProgress)
    QObject::connect(
        exporter->get(), &Exporter::progressChanged, exporter->get(),
        [&](float p) {
          const double done = double(p) * total;
          // One signal may cover several blocks. For 200,000 frames, progress 0.7 means 140,000
          // frames done, so 65,536 and 131,072 are reported as 0.32768 and 0.65536. The half frame
          // absorbs rounding in the float. The full length is left out, so 1.0 is sent only after
          // the export has succeeded.
          for (; nextBlock < info.frames && double(nextBlock) <= done + 0.5; nextBlock += kBlockFrames)
            onProgress(double(nextBlock) / total);
        },
        Qt::DirectConnection);
  if (auto done = (*exporter)->exportSynchronously(); !done) return platform(done.error().message);
  if (onProgress) onProgress(1.0);
  return Ok{};
}

}  // namespace

std::string EncodeError::localizedDescription() const {
  switch (code) {
    case Code::unsupportedFormat: return "Формат не підтримується для аудіо-експорту";
    case Code::readFailed: return "Не вдалося прочитати відрендерений мікс";
    case Code::platform: return message;
  }
  return message;
}

// A read failure and a platform error both carry code 1, so the domain is needed to tell them
// apart.
ErrorInfo EncodeError::errorInfo() const {
  ErrorInfo info;
  info.description = localizedDescription();
  if (code == Code::platform) {
    info.domain = "AudioFile";
    info.code = 1;
  } else {
    info.domain = "tremvalo.AudioFileEncoder.EncodeError";
    info.code = code == Code::unsupportedFormat ? 0 : 1;
  }
  return info;
}

// "/out/Mix.mp3" becomes "/out/.Mix.partial-", a fresh id and ".mp3". Staying in the same folder
// lets a plain rename finish the job, and the id keeps two encodes of one target apart.
std::string temporarySibling(const std::string& target) {
  const fs::path p(target);
  return (p.parent_path() / ("." + p.stem().string() + ".partial-" + uuid::make() + p.extension().string()))
      .string();
}

Expected<void, EncodeError> encode(const std::string& mix, const std::string& output, ExportFormat format,
                                   const std::function<void(double)>& onProgress, int sourceBits) {
  const std::string ext = lowerExtension(output);
  TempFile temp{temporarySibling(output)};
  Expected<void, EncodeError> written = Ok{};
  switch (format) {
    case ExportFormat::mp3:
      // The encoder is chosen by the output's extension: another one has none.
      if (ext != ".mp3") return fail(EncodeError::Code::unsupportedFormat);
      written = writeMp3(mix, temp.path, onProgress);
      break;
    case ExportFormat::ogg:
      if (ext != ".ogg" && ext != ".oga") return fail(EncodeError::Code::unsupportedFormat);
      written = writeSndfile(mix, temp.path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.6, onProgress);
      break;
    case ExportFormat::wav:
      // More than 16 bits selects 24-bit samples, so sources of 24 and 32 bits both end up as
      // 24-bit. The extension is not checked for WAV or M4A.
      written = writeSndfile(mix, temp.path, SF_FORMAT_WAV | (sourceBits > 16 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16),
                             std::nullopt, onProgress);
      break;
    case ExportFormat::m4a:
      written = writeM4A(mix, temp.path, onProgress);
      break;
    default:
      return fail(EncodeError::Code::unsupportedFormat);
  }
  // Returning here destroys temp without a commit, so the output path is not touched.
  if (!written) return written;
  return temp.commit(output);
}

}  // namespace tremvalo::AudioFileEncoder
