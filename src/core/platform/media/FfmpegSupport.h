#pragma once
// FFmpeg glue private to the media engine's readers: owners for FFmpeg's
// handles, error text, time conversion, and the single way an input is
// opened. Nothing outside src/core/platform/media includes this.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/MediaError.h"
#include "core/platform/media/MediaPath.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo::ffio {

// Also frees the reading of the descriptor an input was opened on.
struct FormatCloser {
  void operator()(AVFormatContext* c) const;
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

FramePtr makeFrame();
PacketPtr makePacket();

// "Invalid data found when processing input".
std::string errorText(int err);

// A stream timestamp as a media time (AV_NOPTS_VALUE gives invalid).
MediaTime toMediaTime(int64_t ts, AVRational timeBase);
// A media time as a stream timestamp; infinities clamp to the int64 ends.
int64_t toStreamTimestamp(const MediaTime& t, AVRational timeBase,
                          TimeRounding rounding = TimeRounding::towardNegativeInfinity);

// Opens the checked path with the protocol whitelist "file", without the
// demuxers that read other files or URLs (playlists, concat lists,
// manifests, network sessions), and reads the stream information.
Expected<FormatContextPtr, MediaError> openInput(const MediaPath& path);

// A decoder for the stream with `threads` threads; 0 or less: for pictures
// up to twice 1080p's size the cores this process may run on and half as
// many again, at most 16; for larger ones and on one core, FFmpeg's own
// choice.
Expected<CodecContextPtr, MediaError> openDecoder(const AVStream* stream, int threads,
                                                  const std::string& path);

// Pulls the decoded frames of one stream: reads packets when the decoder
// asks for more, skips damaged packets, drains the decoder at the end of
// the file. Other streams' packets are dropped. A file that ends before
// the packets its index lists (cut short, even while it is read), or a
// read error, fails once the frames decoded up to there are taken.
class StreamDecoder {
 public:
  enum class Result { frame, end, failed };
  void attach(AVFormatContext* ic, AVStream* st, AVCodecContext* dec);
  // frame: `out` holds the next frame. end: nothing more. failed: the
  // decoder kept failing; lastError() says how.
  Result receive(AVFrame* out);
  // After a seek: drops what the decoder holds and starts reading again.
  void restart();
  bool atEnd() const { return decoderDone_; }
  int lastError() const { return lastError_; }
  // Packets shown before `pts` (the stream's time base) are decoded only
  // when another picture refers to them: the decoder drops the others
  // unseen. AV_NOPTS_VALUE decodes every packet.
  void skipUnreferencedBefore(int64_t pts) { skipBefore_ = pts; }

 private:
  AVFormatContext* ic_ = nullptr;
  AVStream* st_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  PacketPtr pkt_ = makePacket();
  bool demuxDone_ = false;
  bool decoderDone_ = false;
  int lastError_ = 0;
  int64_t skipBefore_ = AV_NOPTS_VALUE;
  // The latest decoding time of the stream's packets read since the last
  // seek; the index's last one, once reached, means the file is whole.
  int64_t lastRead_ = AV_NOPTS_VALUE;
  bool cutShort_ = false;
};

// Where media time zero lies in the container's clock. Zero for files with
// a movie timeline (QuickTime, MP4, Matroska); the first timestamp for
// broadcast streams (MPEG-TS/PS), whose clocks start anywhere.
MediaTime timeOrigin(const AVFormatContext* ic);

// Broadcast streams have no index: a timestamp seek searches the file and
// may land on any picture, and their index entries do not mark key frames.
bool hasOnlyApproximateSeeking(const AVFormatContext* ic);

// The track description the asset probe gives for one stream, with times
// measured from `origin`.
AssetTrack describeTrack(const AVFormatContext* ic, const AVStream* st, const MediaTime& origin);

// The stream a reader decodes: `requested` when given and of `kind` (video
// or audio), else the first stream of that kind. Every other stream is
// discarded, so the demuxer drops its packets.
Expected<AVStream*, MediaError> chooseStream(AVFormatContext* ic, std::optional<int> requested, TrackKind kind,
                                             const std::string& path);

// What both readers hold of the file they decode: the container, the
// chosen stream with its description and its decoder, attached to a
// StreamDecoder.
struct DecodingStream {
  FormatContextPtr ic;
  AVStream* st = nullptr;
  CodecContextPtr dec;
  StreamDecoder decoder;
  AssetTrack track;
  MediaTime origin;      // the container's clock at media time zero
  MediaTime trackStart;  // where the track's media starts (zero when unknown)

  // Opens (or opens again, from its start) the file with chooseStream's
  // choice of stream and a decoder with `threads` threads. On failure the
  // fields are left half set; open again before decoding.
  Expected<void, MediaError> openDecoding(const MediaPath& mp, std::optional<int> streamIndex, TrackKind kind,
                                          int threads);
};

}  // namespace tremvalo::ffio
