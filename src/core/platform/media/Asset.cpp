#include "core/platform/media/Asset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/platform/base/ReferenceDate.h"
#include "core/platform/media/DecodeCheck.h"
#include "core/platform/media/FfmpegSupport.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

namespace tremvalo {

using namespace ffio;

namespace {

bool isTimecodeStream(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
         st->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

TrackKind kindOf(const AVStream* st) {
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Cover art of a sound file is not a picture track.
      return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ? TrackKind::other : TrackKind::video;
    case AVMEDIA_TYPE_AUDIO:
      return TrackKind::audio;
    default:
      return isTimecodeStream(st) ? TrackKind::timecode : TrackKind::other;
  }
}

// The stream a kind is read from when none is named: for sound the first
// stream the file marks as its default (a second language, a commentary
// track put first), else the first of the kind.
int usedStreamOf(const AVFormatContext* ic, TrackKind kind) {
  int first = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (kindOf(ic->streams[i]) != kind) continue;
    if (first < 0) first = int(i);
    if (kind == TrackKind::audio && (ic->streams[i]->disposition & AV_DISPOSITION_DEFAULT)) return int(i);
  }
  return first;
}

FrameRate frameRateOf(const AVStream* st) {
  AVRational r = st->avg_frame_rate;
  if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
  if (r.num <= 0 || r.den <= 0) return {};
  return {r.num, r.den};
}

AffineTransform transformOf(const AVStream* st) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  // a b u / c d v / x y w; everything but u v w is 16.16 fixed point.
  auto fixed = [](int32_t v) { return static_cast<double>(v) / 65536.0; };
  return {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

MediaTimeRange rangeOf(const AVFormatContext* ic, const AVStream* st, const MediaTime& origin) {
  const MediaTime start =
      st->start_time != AV_NOPTS_VALUE ? toMediaTime(st->start_time, st->time_base) : origin;
  MediaTime duration = toMediaTime(st->duration, st->time_base);
  if (!duration.isNumeric() && ic->duration != AV_NOPTS_VALUE) {
    // Matroska and friends give only the container's length.
    const MediaTime containerStart =
        ic->start_time != AV_NOPTS_VALUE ? MediaTime(ic->start_time, AV_TIME_BASE) : MediaTime::zero();
    duration = containerStart + MediaTime(ic->duration, AV_TIME_BASE) - start;
  }
  if (!duration.isNumeric() || duration < MediaTime::zero()) return {start - origin, MediaTime::invalid()};
  return {start - origin, duration};
}

void describePicture(const AVStream* st, AssetTrack& t) {
  const AVCodecParameters* par = st->codecpar;
  t.pixelWidth = par->width;
  t.pixelHeight = par->height;
  AVRational sar = par->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = st->sample_aspect_ratio;
  double width = par->width;
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) width = width * sar.num / sar.den;
  t.naturalSize = {width, static_cast<double>(par->height)};
  t.preferredTransform = transformOf(st);
  if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format))) {
    t.pixelFormat = desc->name;
    t.bitDepth = desc->comp[0].depth;
    t.hasAlpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  }
  t.color.primaries = static_cast<ColorPrimaries>(par->color_primaries);
  t.color.transfer = static_cast<TransferCharacteristic>(par->color_trc);
  t.color.matrix = static_cast<MatrixCoefficients>(par->color_space);
  t.color.range = static_cast<ColorRange>(par->color_range);
}

// --- timecode -------------------------------------------------------------

// The first sample of a QuickTime timecode track: its 32-bit big-endian
// frame counter, and from the sample description the frame quanta, the
// drop-frame flag and the frame duration.
std::optional<EmbeddedTimecode> timecodeFromTrack(AVFormatContext* ic, AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (!par->extradata || par->extradata_size < 17) return std::nullopt;
  const uint8_t* e = par->extradata;
  auto rb32 = [](const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  const uint32_t flags = rb32(e + 4);
  const uint32_t timescale = rb32(e + 8);
  const uint32_t frameDuration = rb32(e + 12);
  const int quanta = e[16];
  if (quanta == 0) return std::nullopt;

  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = (ic->streams[i] == st) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  PacketPtr pkt = makePacket();
  std::optional<uint32_t> frame;
  // Packets of other streams may still come from the probing buffer.
  for (int n = 0; n < 4096 && !frame; ++n) {
    if (av_read_frame(ic, pkt.get()) < 0) break;
    if (pkt->stream_index == st->index) {
      if (pkt->size < 4) break;
      frame = rb32(pkt->data);
    }
    av_packet_unref(pkt.get());
  }
  av_packet_unref(pkt.get());
  if (!frame) return std::nullopt;

  EmbeddedTimecode tc;
  tc.frame = *frame;
  tc.quanta = quanta;
  tc.dropFrame = (flags & 1) != 0;
  if (timescale > 0 && frameDuration > 0) tc.frameDuration = double(frameDuration) / double(timescale);
  return tc;
}

// "01:00:00:00" or "01:00:00;00" (drop frame) from a tag, counted at the
// rate of the picture track.
std::optional<EmbeddedTimecode> timecodeFromTag(const char* text, FrameRate rate) {
  if (!text || rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
  if (rate.numerator > INT32_MAX || rate.denominator > INT32_MAX) return std::nullopt;
  AVTimecode tc{};
  const AVRational r{static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
  if (av_timecode_init_from_string(&tc, r, text, nullptr) < 0 || tc.fps <= 0 || tc.start < 0)
    return std::nullopt;
  EmbeddedTimecode out;
  out.frame = tc.start;
  out.quanta = tc.fps;
  out.dropFrame = (tc.flags & AV_TIMECODE_FLAG_DROPFRAME) != 0;
  out.frameDuration = double(rate.denominator) / double(rate.numerator);
  return out;
}

const char* tagValue(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : nullptr;
}

std::optional<EmbeddedTimecode> timecodeOf(AVFormatContext* ic, const Asset& asset) {
  for (const AssetTrack& t : asset.tracks)
    if (t.kind == TrackKind::timecode)
      if (auto tc = timecodeFromTrack(ic, ic->streams[t.streamIndex])) return tc;
  const AssetTrack* video = asset.firstTrack(TrackKind::video);
  if (!video) return std::nullopt;
  const AVStream* vst = ic->streams[video->streamIndex];
  if (auto tc = timecodeFromTag(tagValue(vst->metadata, "timecode"), video->frameRate)) return tc;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (auto tc = timecodeFromTag(tagValue(ic->streams[i]->metadata, "timecode"), video->frameRate))
      return tc;
  return timecodeFromTag(tagValue(ic->metadata, "timecode"), video->frameRate);
}

// The end of the run of decoded pictures that follow one another: in a
// file cut short, the last pictures read may be shown after pictures whose
// data was cut off (a P-frame stored before the B-frames shown ahead of
// it), and what a player shows there is a jump. Pictures past a gap are
// left out when no more of them follow it than the decoder holds back for
// reordering; with no reordering, a gap is the recording's own.
int64_t endOfDecodedRun(const std::vector<std::pair<int64_t, int64_t>>& frames, int reorder, int64_t frameTicks) {
  const size_t n = frames.size();
  const int64_t slack = std::max<int64_t>(frameTicks / 2, 1);
  const auto endOf = [](const std::pair<int64_t, int64_t>& f) { return f.first + f.second; };
  if (reorder > 0)
    for (size_t g = n > size_t(reorder) ? n - size_t(reorder) : 1; g < n; ++g)
      if (frames[g].first > endOf(frames[g - 1]) + slack) return endOf(frames[g - 1]);
  return endOf(frames.back());
}

struct Tail {
  int64_t pictureEnd = 0;  // the picture stream's time base
  // A file cut short: the sound streams' ends as read (their time bases),
  // by stream index.
  bool cut = false;
  std::vector<std::pair<int, int64_t>> soundEnds;
};

// Matroska and WebM keep no length per stream, only the container's, which
// runs from the earliest stream's start to the latest end: a picture that
// starts 7 ms after its Opus sound (whose pre-skip lies before zero) and
// ends with it would come out 14 ms short, a 6 s file reading 5.994 s. The
// picture's own length is read instead from the end of its last frame: the
// tail of the file, from the key frame before its last second, demuxed
// without decoding. A file cut short (its streams end before the length
// its header gives, or pictures are missing between the last ones read)
// has that tail decoded: its picture ends where the pictures that decode
// stop following one another, and its sound where its last packet ends.
// None when the file cannot be read there or the end found lies past the
// container's (then the container's length stands).
std::optional<Tail> readTail(AVFormatContext* ic, AVStream* st, FrameRate rate, const std::string& path) {
  if (ic->duration == AV_NOPTS_VALUE || ic->duration <= 0 || st->start_time == AV_NOPTS_VALUE) return std::nullopt;
  const AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) return std::nullopt;
  const int64_t containerStart = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t containerEnd = av_rescale_q(containerStart + ic->duration, AV_TIME_BASE_Q, tb);
  const bool knownRate = rate.numerator > 0 && rate.denominator > 0 && rate.numerator <= INT32_MAX &&
                         rate.denominator <= INT32_MAX;
  const AVRational frameTime{static_cast<int>(rate.denominator), static_cast<int>(rate.numerator)};
  const int64_t frameTicks = knownRate ? std::max<int64_t>(av_rescale_q(1, frameTime, tb), 1) : 0;
  const auto isSound = [&](const AVStream* s) {
    return kindOf(s) == TrackKind::audio && s->duration == AV_NOPTS_VALUE && s->time_base.num > 0 &&
           s->time_base.den > 0;
  };

  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = ic->streams[i] == st || isSound(ic->streams[i]) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const int64_t target = std::max(st->start_time, containerEnd - av_rescale_q(1, AVRational{1, 1}, tb));
  if (av_seek_frame(ic, st->index, target, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
  PacketPtr pkt = makePacket();
  Tail tail;
  int64_t end = AV_NOPTS_VALUE;
  std::vector<int64_t> shown;  // the picture packets' times
  for (int n = 0; n < 20000 && av_read_frame(ic, pkt.get()) >= 0; ++n) {
    const AVStream* from = ic->streams[pkt->stream_index];
    const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (from == st) {
      const int64_t length = pkt->duration > 0 ? pkt->duration : frameTicks;
      if (at != AV_NOPTS_VALUE && length > 0) {
        end = end == AV_NOPTS_VALUE ? at + length : std::max(end, at + length);
        shown.push_back(at);
      }
    } else if (at != AV_NOPTS_VALUE && pkt->duration > 0) {
      auto found = std::find_if(tail.soundEnds.begin(), tail.soundEnds.end(),
                                [&](const auto& e) { return e.first == pkt->stream_index; });
      if (found == tail.soundEnds.end()) found = tail.soundEnds.insert(tail.soundEnds.end(), {pkt->stream_index, 0});
      found->second = std::max(found->second, at + pkt->duration);
    }
    av_packet_unref(pkt.get());
  }
  if (end == AV_NOPTS_VALUE || end <= st->start_time) return std::nullopt;
  // The container's end is the check: a frame past it is a misread tail.
  if (end > containerEnd + std::max<int64_t>(frameTicks, 1) + 1) return std::nullopt;

  // Cut short: every stream ends more than a frame (and a tenth of a
  // second) before the header's length, or pictures are missing among the
  // last ones.
  int64_t latest = end;
  for (const auto& [index, soundEnd] : tail.soundEnds)
    latest = std::max(latest, av_rescale_q(soundEnd, ic->streams[index]->time_base, tb));
  std::sort(shown.begin(), shown.end());
  bool missing = false;
  for (size_t i = 1; i < shown.size() && frameTicks > 0; ++i)
    missing = missing || shown[i] - shown[i - 1] > frameTicks + frameTicks / 2;
  tail.cut = missing || latest + std::max<int64_t>(frameTicks, av_rescale_q(1, AVRational{1, 10}, tb)) < containerEnd;
  tail.pictureEnd = end;
  if (!tail.cut) return tail;

  // Without a decoder or a second seek, what was demuxed stands.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = ic->streams[i] == st ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  auto dec = openDecoder(st, 0, path);
  if (!dec || av_seek_frame(ic, st->index, target, AVSEEK_FLAG_BACKWARD) < 0) return tail;
  StreamDecoder decoder;
  decoder.attach(ic, st, dec->get());
  FramePtr frame = makeFrame();
  std::vector<std::pair<int64_t, int64_t>> decoded;  // time, duration
  while (decoder.receive(frame.get()) == StreamDecoder::Result::frame) {
    const int64_t at = frame->best_effort_timestamp;
    const int64_t length = frame->pkt_duration > 0 ? frame->pkt_duration : frameTicks;
    if (at != AV_NOPTS_VALUE && length > 0 && (decoded.empty() || at > decoded.back().first))
      decoded.emplace_back(at, length);
    av_frame_unref(frame.get());
  }
  if (decoded.empty()) return std::nullopt;  // nothing there decodes: the header's length stands
  tail.pictureEnd = endOfDecodedRun(decoded, (*dec)->has_b_frames, frameTicks);
  return tail.pictureEnd > st->start_time ? std::optional<Tail>(tail) : std::nullopt;
}

// The end of an MP3's sound as its frames run, where the length its header
// gives (the Xing or Info frame count) is not there: a download or a copy
// cut short. A sound ending within a tenth of a second of the header's
// length, read from its last second, keeps the header's; otherwise every
// frame is demuxed (no decoding) from the start. None when the header
// stands or nothing can be read. In the stream's time base.
std::optional<int64_t> cutSoundEnd(AVFormatContext* ic, AVStream* st) {
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0)
    return std::nullopt;
  const AVRational tb = st->time_base;
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const int64_t claimed = start + st->duration;
  const int64_t slack = av_rescale_q(1, AVRational{1, 10}, tb);
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = ic->streams[i] == st ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  PacketPtr pkt = makePacket();
  const auto endOfPackets = [&] {
    int64_t end = AV_NOPTS_VALUE;
    while (av_read_frame(ic, pkt.get()) >= 0) {
      const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (pkt->stream_index == st->index && at != AV_NOPTS_VALUE)
        end = std::max(end == AV_NOPTS_VALUE ? at : end, at + std::max<int64_t>(pkt->duration, 0));
      av_packet_unref(pkt.get());
    }
    return end;
  };
  const int64_t lastSecond = std::max(start, claimed - av_rescale_q(1, AVRational{1, 1}, tb));
  if (av_seek_frame(ic, st->index, lastSecond, AVSEEK_FLAG_BACKWARD) >= 0) {
    const int64_t end = endOfPackets();
    if (end != AV_NOPTS_VALUE && end + slack >= claimed) return std::nullopt;
  }
  if (av_seek_frame(ic, st->index, start, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
  const int64_t end = endOfPackets();
  if (end == AV_NOPTS_VALUE || end <= start || end + slack >= claimed) return std::nullopt;
  return end;
}

// The picture's length from its end: whole frames at a steady rate, unless
// the timestamps say otherwise (a variable-rate recording keeps what its
// timestamps add up to).
MediaTime pictureLength(const AVStream* st, int64_t end, FrameRate rate) {
  const AVRational tb = st->time_base;
  const MediaTime raw = toMediaTime(end - st->start_time, tb);
  if (rate.numerator <= 0 || rate.denominator <= 0 || rate.numerator > INT32_MAX || rate.denominator > INT32_MAX)
    return raw;
  const AVRational frameTime{static_cast<int>(rate.denominator), static_cast<int>(rate.numerator)};
  const double frames = raw.seconds() * double(rate.numerator) / double(rate.denominator);
  const MediaTime whole(std::llround(frames) * rate.denominator, static_cast<int32_t>(rate.numerator));
  const double tolerance = std::min(2.0 * av_q2d(tb), 0.25 * av_q2d(frameTime));
  return std::abs((whole - raw).seconds()) <= tolerance ? whole : raw;
}

MediaTime assetDuration(const AVFormatContext* ic, const std::vector<AssetTrack>& tracks) {
  MediaTime first = MediaTime::positiveInfinity(), last = MediaTime::negativeInfinity();
  for (const AssetTrack& t : tracks) {
    if (t.kind != TrackKind::video && t.kind != TrackKind::audio) continue;
    if (!t.timeRange.isValid() || !t.timeRange.duration.isNumeric()) continue;
    first = minTime(first, minTime(t.timeRange.start, MediaTime::zero()));
    last = maxTime(last, t.timeRange.end());
  }
  if (last.isNumeric()) return last - first;
  if (ic->duration != AV_NOPTS_VALUE) return MediaTime(ic->duration, AV_TIME_BASE);
  return MediaTime::invalid();
}

// --- dates ----------------------------------------------------------------

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct DateScanner {
  std::string_view s;
  size_t i = 0;
  bool digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      const char ch = s[i + k];
      if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
      out = out * 10 + (ch - '0');
    }
    i += n;
    return true;
  }
  bool literal(char ch) {
    if (i < s.size() && s[i] == ch) {
      ++i;
      return true;
    }
    return false;
  }
  bool atEnd() const { return i == s.size(); }
};

}  // namespace

namespace ffio {

AssetTrack describeTrack(const AVFormatContext* ic, const AVStream* st, const MediaTime& origin) {
  AssetTrack t;
  t.streamIndex = st->index;
  t.kind = kindOf(st);
  if (st->codecpar->codec_id != AV_CODEC_ID_NONE) t.codec = avcodec_get_name(st->codecpar->codec_id);
  t.timeRange = rangeOf(ic, st, origin);
  t.naturalTimescale = st->time_base.num == 1 ? st->time_base.den : 0;
  t.frameRate = frameRateOf(st);
  t.sampleCount = st->nb_frames;
  if (t.kind == TrackKind::video) describePicture(st, t);
  if (t.kind == TrackKind::audio) {
    t.sampleRate = st->codecpar->sample_rate;
    t.channelCount = st->codecpar->ch_layout.nb_channels;
    // An unnamed layout is read as the default one for its channel count,
    // as the audio reader reads it.
    AVChannelLayout layout{};
    if (st->codecpar->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&layout, t.channelCount);
    else
      av_channel_layout_copy(&layout, &st->codecpar->ch_layout);
    char name[128] = {};
    if (t.channelCount > 0 && av_channel_layout_describe(&layout, name, sizeof name) > 0) t.channelLayout = name;
    t.lowFrequencyChannel = av_channel_layout_index_from_channel(&layout, AV_CHAN_LOW_FREQUENCY) >= 0;
    av_channel_layout_uninit(&layout);
    // Lossless coders say so in bits_per_raw_sample; plain PCM by its codec.
    t.bitsPerSample = st->codecpar->bits_per_raw_sample > 0 ? st->codecpar->bits_per_raw_sample
                                                             : av_get_exact_bits_per_sample(st->codecpar->codec_id);
  }
  return t;
}

Expected<AVStream*, MediaError> chooseStream(AVFormatContext* ic, std::optional<int> requested, TrackKind kind,
                                             const std::string& path) {
  const char* kindName = kind == TrackKind::audio ? "an audio" : "a video";
  int index = -1;
  if (requested) {
    index = *requested;
    if (index < 0 || unsigned(index) >= ic->nb_streams || kindOf(ic->streams[index]) != kind)
      return unexpected(MediaError{MediaError::Code::noSuchTrack, "Stream " + std::to_string(index) + " of " + path +
                                                                      " is not " + kindName + " track"});
  } else {
    index = usedStreamOf(ic, kind);
    if (index < 0)
      return unexpected(MediaError{MediaError::Code::noSuchTrack,
                                   std::string("No ") + (kind == TrackKind::audio ? "audio" : "video") +
                                       " track in " + path});
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (int(i) != index) ic->streams[i]->discard = AVDISCARD_ALL;
  return ic->streams[index];
}

}  // namespace ffio

Expected<Asset, MediaError> Asset::probe(std::string_view path) {
  auto checked = MediaPath::check(path);
  if (!checked) return unexpected(checked.error());
  auto opened = openInput(*checked);
  if (!opened) return unexpected(opened.error());
  AVFormatContext* ic = opened->get();

  Asset asset;
  asset.path = checked->path();
  asset.formatName = ic->iformat->name;
  const MediaTime origin = timeOrigin(ic);
  for (unsigned i = 0; i < ic->nb_streams; ++i) asset.tracks.push_back(describeTrack(ic, ic->streams[i], origin));
  // The sound stream that is used leads the audio tracks, so that every
  // reader taking the first one takes it.
  const int usedAudio = usedStreamOf(ic, TrackKind::audio);
  const auto isAudio = [](const AssetTrack& t) { return t.kind == TrackKind::audio; };
  const auto firstAudio = std::find_if(asset.tracks.begin(), asset.tracks.end(), isAudio);
  const auto used = std::find_if(asset.tracks.begin(), asset.tracks.end(),
                                 [&](const AssetTrack& t) { return t.streamIndex == usedAudio; });
  if (firstAudio != asset.tracks.end() && used != asset.tracks.end() && used > firstAudio)
    std::rotate(firstAudio, used, used + 1);
  asset.duration = assetDuration(ic, asset.tracks);
  if (const char* d = tagValue(ic->metadata, "com.apple.quicktime.creationdate"))
    asset.creationDate = parseMetadataDate(d);
  if (const char* d = tagValue(ic->metadata, "creation_time")) asset.containerCreationTime = parseMetadataDate(d);
  if (const char* c = tagValue(ic->metadata, "comment")) asset.comment = c;
  // These read packets, so they come last.
  asset.timecode = timecodeOf(ic, asset);
  bool measured = false;
  for (AssetTrack& t : asset.tracks) {
    AVStream* st = ic->streams[t.streamIndex];
    if (t.kind != TrackKind::video || st->duration != AV_NOPTS_VALUE || !t.timeRange.start.isNumeric()) continue;
    const auto tail = readTail(ic, st, t.frameRate, asset.path);
    if (!tail) continue;
    t.timeRange.duration = pictureLength(st, tail->pictureEnd, t.frameRate);
    measured = true;
    // The sound of a file cut short ends where its data does, not at the
    // header's length.
    if (!tail->cut) continue;
    for (const auto& [index, end] : tail->soundEnds)
      for (AssetTrack& sound : asset.tracks) {
        if (sound.streamIndex != index || !sound.timeRange.start.isNumeric()) continue;
        const MediaTime length = toMediaTime(end, ic->streams[index]->time_base) - origin - sound.timeRange.start;
        if (MediaTime::zero() < length && length < sound.timeRange.duration) sound.timeRange.duration = length;
      }
  }
  if (std::string_view(ic->iformat->name) == "mp3")
    for (AssetTrack& t : asset.tracks) {
      if (t.kind != TrackKind::audio || !t.timeRange.start.isNumeric()) continue;
      AVStream* st = ic->streams[t.streamIndex];
      if (const auto end = cutSoundEnd(ic, st)) {
        t.timeRange.duration = toMediaTime(*end, st->time_base) - origin - t.timeRange.start;
        measured = true;
      }
    }
  if (measured) asset.duration = assetDuration(ic, asset.tracks);
  return asset;
}

bool decodesAsMedia(std::string_view path, TrackKind kind) {
  if (kind != TrackKind::video && kind != TrackKind::audio) return false;
  auto checked = MediaPath::check(path);
  if (!checked) return false;
  DecodingStream stream;
  if (!stream.openDecoding(*checked, std::nullopt, kind, 1)) return false;
  FramePtr frame = makeFrame();
  if (stream.decoder.receive(frame.get()) != StreamDecoder::Result::frame) return false;
  // Far beyond any real source, short of what the size arithmetic bears.
  constexpr int kMaxSide = 1 << 15, kMaxRate = 1 << 21, kMaxChannels = 255;
  if (kind == TrackKind::video)
    return frame->width > 0 && frame->height > 0 && frame->width <= kMaxSide && frame->height <= kMaxSide;
  return frame->sample_rate > 0 && frame->sample_rate <= kMaxRate && frame->nb_samples > 0 &&
         frame->ch_layout.nb_channels > 0 && frame->ch_layout.nb_channels <= kMaxChannels;
}

int Asset::usedAudioStream() const {
  const std::vector<const AssetTrack*> audio = tracksOf(TrackKind::audio);
  if (audio.empty()) return 0;
  const int used = audio.front()->streamIndex;
  return 1 + int(std::count_if(audio.begin(), audio.end(), [&](const AssetTrack* t) { return t->streamIndex < used; }));
}

std::string Asset::audioStreamsNote() const {
  const std::vector<const AssetTrack*> audio = tracksOf(TrackKind::audio);
  std::string note;
  if (const int used = usedAudioStream(); audio.size() > 1)
    note = std::to_string(audio.size()) + " audio streams; " +
           (used == 1 ? std::string("the first is used")
                      : "stream " + std::to_string(used) + ", marked default, is used");
  if (!audio.empty() && audio.front()->channelCount > 2) {
    const AssetTrack& t = *audio.front();
    const std::string layout =
        t.channelLayout.empty() ? std::to_string(t.channelCount) + "-channel" : t.channelLayout;
    note += (note.empty() ? "" : "; ") + layout + " sound is mixed to stereo" +
            (t.lowFrequencyChannel ? ", the LFE channel dropped" : "");
  }
  return note;
}

std::optional<double> Asset::soundBeyondPicture() const {
  const AssetTrack* video = firstTrack(TrackKind::video);
  const AssetTrack* audio = firstTrack(TrackKind::audio);
  if (!video || !audio || !video->timeRange.isValid() || !audio->timeRange.isValid()) return std::nullopt;
  const MediaTime pictureEnd = video->timeRange.start + video->timeRange.duration;
  const MediaTime soundEnd = audio->timeRange.start + audio->timeRange.duration;
  if (!pictureEnd.isNumeric() || !soundEnd.isNumeric()) return std::nullopt;
  const double beyond = (soundEnd - pictureEnd).seconds();
  if (!(beyond > kSoundBeyondPictureSeconds)) return std::nullopt;
  return beyond;
}

std::string Asset::soundBeyondPictureNote() const {
  const std::optional<double> beyond = soundBeyondPicture();
  if (!beyond) return {};
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, *beyond, std::chars_format::fixed, 1).ptr;
  return "the sound runs on " + std::string(text, end) + " s past the picture; a clip of it ends with the picture";
}

const AssetTrack* Asset::firstTrack(TrackKind kind) const {
  for (const AssetTrack& t : tracks)
    if (t.kind == kind) return &t;
  return nullptr;
}

std::vector<const AssetTrack*> Asset::tracksOf(TrackKind kind) const {
  std::vector<const AssetTrack*> out;
  for (const AssetTrack& t : tracks)
    if (t.kind == kind) out.push_back(&t);
  return out;
}

std::optional<double> parseMetadataDate(std::string_view text) {
  DateScanner sc{text};
  int year, month, day, hour, minute, second;
  if (!sc.digits(4, year) || !sc.literal('-') || !sc.digits(2, month) || !sc.literal('-') ||
      !sc.digits(2, day) || !sc.literal('T') || !sc.digits(2, hour) || !sc.literal(':') ||
      !sc.digits(2, minute) || !sc.literal(':') || !sc.digits(2, second))
    return std::nullopt;
  double fraction = 0;
  if (sc.literal('.')) {
    double scale = 0.1;
    size_t start = sc.i;
    while (sc.i < text.size() && std::isdigit(static_cast<unsigned char>(text[sc.i]))) {
      fraction += (text[sc.i] - '0') * scale;
      scale /= 10;
      ++sc.i;
    }
    if (sc.i == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (sc.literal('Z')) {
  } else if (sc.i < text.size() && (text[sc.i] == '+' || text[sc.i] == '-')) {
    const int sign = text[sc.i] == '-' ? -1 : 1;
    ++sc.i;
    int oh, om = 0;
    if (!sc.digits(2, oh)) return std::nullopt;
    if (sc.literal(':')) {
      if (!sc.digits(2, om)) return std::nullopt;
    } else if (!sc.atEnd() && !sc.digits(2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;  // a time without a zone names no instant
  }
  if (!sc.atEnd()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || unsigned(day) > daysInMonth(year, unsigned(month)) ||
      hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
  const double unixSeconds = double(days) * 86400.0 + hour * 3600 + minute * 60 + second + fraction - offsetSeconds;
  return refdate::fromUnix(unixSeconds);
}

}  // namespace tremvalo
