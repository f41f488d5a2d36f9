/*
 * Makes small media files with ffmpeg options, probes them with Asset::probe and checks the
 * reported tracks, lengths, notes, timecodes and dates. The expected values come from three
 * places: fixed table rows, ffprobe's JSON for the same file, and what ffmpeg or AudioReader
 * really decodes. Most tests walk a table of rows: a row's options go to makeMedia, the resulting
 * path to Asset::probe, and SCOPED_TRACE names the row in a failure. Probe results are asserted
 * before they are dereferenced, so a failed probe ends the test with its message. Files live in a
 * TempDir local to each test that needs one; the last test only parses text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "IoFixtures.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/AudioReader.h"
#include "core/platform/base/CNumbers.h"

using namespace tremvalo;
using namespace tremvalo::testing;

namespace {

// A missing key and a value that is not a string both come back as an empty string. ffprobe writes
// width, height and channels as JSON numbers, so those must be read with at().get<int>() and not
// through here.
std::string str(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "30000/1001" → reduced numerator and denominator.
std::pair<int64_t, int64_t> ratio(const std::string& text) {
  // The text must contain a slash, because both halves are cut at its position, and stoll throws
  // on a half without digits.
  const auto slash = text.find('/');
  int64_t n = std::stoll(text.substr(0, slash)), d = std::stoll(text.substr(slash + 1));
  // gcd(0, 0) is 0, so "0/0" is handed back undivided instead of dividing by zero. "60000/2002"
  // has gcd 2 and becomes 30000/1001.
  const int64_t g = std::gcd(n, d);
  return g ? std::pair{n / g, d / g} : std::pair{n, d};
}

void expectColorTag(const Json& s, const char* key, std::string_view ours) {
  // ffprobe leaves unspecified tags out.
  const std::string theirs = str(s, key);
  EXPECT_EQ(theirs.empty() ? "unknown" : theirs, ours) << key;
}

// Every track against ffprobe's view of the same stream.
void expectMatchesFfprobe(const Asset& asset, const Json& probe) {
  const Json& streams = probe.at("streams");
  // Guards the indexing below. An ASSERT in a helper returns from the helper only, so the calling
  // test goes on after a mismatch here.
  ASSERT_EQ(asset.tracks.size(), streams.size());
  for (const AssetTrack& t : asset.tracks) {
    SCOPED_TRACE("stream " + std::to_string(t.streamIndex));
    // Streams are looked up by the track's own index, not by its position in the list: the track
    // order may differ from the file's, as when a stream marked default leads the audio tracks.
    const Json& s = streams.at(static_cast<size_t>(t.streamIndex));
    const std::string type = str(s, "codec_type");
    const bool timecode = type == "data" && str(s, "codec_tag_string") == "tmcd";
    // Cover art is listed by ffprobe as a video stream with the attached_pic disposition. It must
    // not count as a picture track, so the expected kind below falls through to other.
    const bool cover = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
    EXPECT_EQ(t.kind, timecode                      ? TrackKind::timecode
                      : type == "video" && !cover   ? TrackKind::video
                      : type == "audio"             ? TrackKind::audio
                                                    : TrackKind::other);
    // The fields ffprobe may omit are compared only when present; the ones read with at() further
    // down are required and throw if absent.
    if (s.contains("codec_name")) {
      EXPECT_EQ(t.codec, str(s, "codec_name"));
    }
    if (s.contains("start_time")) {
      EXPECT_NEAR(t.timeRange.start.seconds(), tremvalo::cStod(str(s, "start_time")), 1e-6);
    }
    if (s.contains("duration")) {
      EXPECT_NEAR(t.timeRange.duration.seconds(), tremvalo::cStod(str(s, "duration")), 1e-6);
    }
    if (t.kind == TrackKind::video) {
      EXPECT_EQ(t.pixelWidth, s.at("width").get<int>());
      EXPECT_EQ(t.pixelHeight, s.at("height").get<int>());
      EXPECT_EQ(t.pixelFormat, str(s, "pix_fmt"));
      if (s.contains("bits_per_raw_sample")) {
        EXPECT_EQ(t.bitDepth, std::stoi(str(s, "bits_per_raw_sample")));
      }
      // An average rate of "0/0" means ffprobe has none, and the stream's r_frame_rate stands in.
      // Both sides are compared as reduced fractions, so 30000/1001 has to match exactly, not as a
      // rounded 29.97.
      auto [n, d] = ratio(str(s, "avg_frame_rate") != "0/0" ? str(s, "avg_frame_rate") : str(s, "r_frame_rate"));
      EXPECT_EQ(t.frameRate, (FrameRate{n, d}));
      expectColorTag(s, "color_primaries", toString(t.color.primaries));
      expectColorTag(s, "color_transfer", toString(t.color.transfer));
      expectColorTag(s, "color_space", toString(t.color.matrix));
      expectColorTag(s, "color_range", toString(t.color.range));
      // The display matrix: ffprobe reports the angle FFmpeg turns the
      // picture by, counterclockwise; ours is the matrix itself.
      double rotation = 0;
      // Without a rotation entry the angle stays 0, so an unrotated track must carry a matrix that
      // does not turn the picture.
      if (s.contains("side_data_list"))
        for (const Json& sd : s["side_data_list"])
          if (sd.contains("rotation")) rotation = sd["rotation"].get<double>();
      const AffineTransform& m = t.preferredTransform;
      // The two angles run in opposite senses, hence the minus: a matrix that turns the picture by
      // 90 degrees is compared with ffprobe's -90.
      EXPECT_NEAR(-std::atan2(m.b, m.a) * 180 / M_PI, rotation, 1e-6);
    }
    if (t.kind == TrackKind::audio) {
      EXPECT_EQ(t.sampleRate, std::stoi(str(s, "sample_rate")));
      EXPECT_EQ(t.channelCount, s.at("channels").get<int>());
    }
  }
  const Json& format = probe.at("format");
  if (format.contains("duration")) {
    // A looser bound than the 1e-6 used for tracks, since containers often keep their overall
    // length in whole milliseconds.
    EXPECT_NEAR(asset.duration.seconds(), tremvalo::cStod(str(format, "duration")), 1e-3);
  }
}

}  // namespace

// Covers sound with picture, picture alone, sound alone and still images. A still counts as video
// here, unlike cover art inside another file.
TEST(IoAsset, ProbingAgreesWithFfprobe) {
  TempDir dir;
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
  // The first list is taken by value, so the shared tone options stay unchanged however often they
  // are joined.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    std::string name;
    std::vector<std::string> args;
    bool video, audio;
  };
  // The first row has a fractional frame rate, and the second sets 10-bit pixels and all four
  // colour tags, so the comparison with ffprobe does not rest on defaults alone.
  const std::vector<Row> rows = {
      {"av.mp4",
       join({"-f", "lavfi", "-i", "testsrc=s=320x180:r=30000/1001:d=1"}, join(tone, {"-c:v", "libx264", "-c:a", "aac",
                                                                                    "-shortest"})),
       true, true},
      {"ten.mkv",
       {"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-pix_fmt", "yuv420p10le", "-c:v", "ffv1",
        "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv"},
       true, false},
      {"sound.m4a", join(tone, {"-c:a", "aac"}), false, true},
      {"still.png", {"-f", "lavfi", "-i", "testsrc=s=64x36", "-frames:v", "1"}, true, false},
      {"still.jpg", {"-f", "lavfi", "-i", "testsrc=s=64x36", "-frames:v", "1"}, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = makeMedia(dir, r.name, r.args);
    auto asset = Asset::probe(path);
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->hasVideo(), r.video);
    EXPECT_EQ(asset->hasAudio(), r.audio);
    expectMatchesFfprobe(*asset, ffprobe(path));
  }
}

// Sound that runs on past the picture, by how much, in MP4 and Matroska;
// equal lengths, the coder's few priming samples and a file without a
// picture say nothing.
TEST(IoAsset, SoundBeyondThePicture) {
  TempDir dir;
  struct Row {
    std::string name;
    const char* picture;  // seconds, as ffmpeg reads them; none: no picture
    const char* sound;
    std::optional<double> beyond;
    std::string note;
  };
  // The excess is the sound's length minus the picture's: 2.5 - 2 gives 0.5 and 4 - 2 gives 2.0.
  // Equal lengths, shorter sound and a missing picture expect no value and an empty note.
  const std::vector<Row> rows = {
      {"half.mp4", "2", "2.5", 0.5, "the sound runs on 0.5 s past the picture; a clip of it ends with the picture"},
      {"two.mkv", "2", "4", 2.0, "the sound runs on 2.0 s past the picture; a clip of it ends with the picture"},
      {"even.mp4", "2", "2", std::nullopt, ""},
      {"shorter.mkv", "3", "2", std::nullopt, ""},
      {"sound.m4a", nullptr, "2", std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args;
    // The picture has to be the first input, so the list is assigned here and the sound appended
    // after it. With no picture the list starts empty and the sound is the only input.
    if (r.picture) args = {"-f", "lavfi", "-i", std::string("testsrc2=s=64x36:r=25:d=") + r.picture};
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("sine=d=") + r.sound});
    if (r.picture) args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), {"-c:a", "aac"});
    auto asset = Asset::probe(makeMedia(dir, r.name, args));
    ASSERT_TRUE(asset) << asset.error().message;
    const std::optional<double> beyond = asset->soundBeyondPicture();
    // Presence is asserted first, because the next line dereferences both optionals once ours has
    // a value. The -1 only makes an absent value printable.
    ASSERT_EQ(beyond.has_value(), r.beyond.has_value()) << beyond.value_or(-1);
    // The bound leaves room for one picture at 25 fps (0.04 s) or one AAC frame of 1024 samples
    // (about 0.023 s at 44.1 kHz).
    if (beyond) EXPECT_NEAR(*beyond, *r.beyond, 0.05);
    EXPECT_EQ(asset->soundBeyondPictureNote(), r.note);
  }
}

// A Matroska file cut short keeps its header's length; its picture is as
// long as the pictures that decode one after another, and its sound ends
// where its data does. Cut right after a P-frame whose B-frames (shown
// before it) were stored after it, the last packets' times run two frames
// past what decodes in a row.
TEST(IoAsset, AMatroskaFileCutShortIsAsLongAsWhatDecodes) {
  TempDir dir;
  const std::string whole = makeMedia(
      dir, "whole.mkv",
      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=5.4", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=5.4", "-c:v",
       "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-g", "30", "-c:a", "aac"});
  const std::vector<StoredPacket> packets = videoPackets(whole);
  // 5.4 s at 30 fps is about 162 pictures. The check stops the test if the fixture is too short
  // for the cuts below to fall well inside it.
  ASSERT_GT(packets.size(), 100u);
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(whole));
  // A packet nine tenths of the way through the list; with 162 packets that is index 145. One of
  // the cuts goes through the middle of its data.
  const StoredPacket& late = packets[packets.size() * 9 / 10];
  struct Row {
    std::string name;
    int64_t bytes;
    bool framesMissing;  // the last packets' times reach past what decodes in a row
  };
  // Each row gives the number of leading bytes to keep. The whole file is the control, and only
  // the cut behind a reordered picture is expected to leave stored times that run past the
  // decodable pictures.
  const std::vector<Row> rows = {
      {"whole", size, false},
      {"after a picture stored ahead of its B-frames", cutAfterReorderedPicture(whole, 0.85), true},
      {"through a picture's data", late.pos + late.size / 2, false},
      {"at 90 % of its bytes", size * 9 / 10, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = cutCopy(dir, whole, "cut.mkv", r.bytes);
    const int64_t inARow = picturesInARow(file, 30);
    double storedEnd = 0;
    // With B-frames the packet stored last need not be the one shown last, so the end is the
    // maximum over all packets, plus one picture's duration of 1/30 s.
    for (const StoredPacket& p : videoPackets(file)) storedEnd = std::max(storedEnd, p.time + 1.0 / 30);
    // Checks the fixture and not the asset: if the cut left no such excess, this row would pass
    // without exercising the case it is for.
    if (r.framesMissing) {
      EXPECT_GT(std::llround(storedEnd * 30), inARow) << "the fixture loses pictures at its end";
    }
    auto asset = Asset::probe(file);
    ASSERT_TRUE(asset) << asset.error().message;
    const AssetTrack* picture = asset->firstTrack(TrackKind::video);
    const AssetTrack* sound = asset->firstTrack(TrackKind::audio);
    ASSERT_TRUE(picture && sound);
    // Times 30 turns seconds into pictures, so the bound is a twentieth of a picture and a length
    // off by even one picture fails.
    EXPECT_NEAR(picture->timeRange.duration.seconds() * 30, double(inARow), 0.05);
    EXPECT_EQ(asset->soundBeyondPictureNote(), "");
    if (r.name == "whole") continue;
    // The sound as far as its data goes: about where the picture ends,
    // never the header's 5.4 s past a cut.
    const Json probe = ffprobe(file, {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time"});
    // The end of the sound is worked out from the packets still in the file, as the latest start
    // plus duration, independently of any length in the header.
    double soundEnd = 0;
    for (const Json& p : probe["packets"])
      soundEnd = std::max(soundEnd, tremvalo::cStod(p["pts_time"].get<std::string>()) +
                                        tremvalo::cStod(p["duration_time"].get<std::string>()));
    EXPECT_NEAR(sound->timeRange.end().seconds(), soundEnd, 0.002);
    // The asset lasts until the later of its two track ends, whichever track that is.
    EXPECT_NEAR(asset->duration.seconds(), maxTime(picture->timeRange.end(), sound->timeRange.end()).seconds(), 1e-6);
  }
}

// An MP3 cut short (CBR and VBR, each with the Info or Xing frame that
// gives the whole length) is as long as ffmpeg decodes it, not as its
// header says; a whole one keeps its header's length.
TEST(IoAsset, AnMP3CutShortIsAsLongAsItDecodes) {
  TempDir dir;
  // Measures the length by decoding to raw 16-bit mono at 48 kHz and counting bytes: 960000 bytes
  // are 480000 samples, or 10 s.
  const auto decodedSeconds = [](const std::string& file) {
    const ToolResult r = runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "s16le", "-ac", "1", "-ar",
                                  "48000", "-"});
    EXPECT_EQ(r.status, 0);
    return double(r.out.size()) / 2 / 48000;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> encodings = {
      {"cbr", {"-b:a", "128k"}}, {"vbr", {"-q:a", "4"}}};
  for (const auto& [name, options] : encodings) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:d=10", "-c:a", "libmp3lame"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string whole = makeMedia(dir, name + ".mp3", args);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(whole));
    // The whole file comes first as the control, then half and a fifth of its bytes. The cut point
    // is a plain byte count and may fall inside an MP3 frame.
    for (const double kept : {1.0, 0.5, 0.2}) {
      SCOPED_TRACE(name + " " + std::to_string(kept));
      const std::string file = cutCopy(dir, whole, "cut.mp3", static_cast<int64_t>(double(size) * kept));
      auto asset = Asset::probe(file);
      ASSERT_TRUE(asset) << asset.error().message;
      const AssetTrack* sound = asset->firstTrack(TrackKind::audio);
      ASSERT_TRUE(sound);
      // The value is copied straight from the list and 1.0 is exact in binary, so comparing with
      // == is sound here.
      if (kept == 1.0) {
        EXPECT_NEAR(sound->timeRange.duration.seconds(), streamSeconds(ffprobe(file), "audio"), 1e-3);
        continue;
      }
      // One MP3 frame of 1152 samples lasts about 0.026 s at 44.1 kHz, so the bound allows for one
      // frame at the cut being counted differently.
      EXPECT_NEAR(sound->timeRange.duration.seconds(), decodedSeconds(file), 0.03);
      // Sound is the only track, so the asset as a whole must end with it and not keep the longer
      // length.
      EXPECT_NEAR(asset->duration.seconds(), sound->timeRange.end().seconds(), 1e-6);
    }
  }
}

// The depth of the sound as stored (lossy coders have none), and the note
// for audio streams past the first and sound of more than two channels.
TEST(IoAsset, SoundDepthAndExtraStreams) {
  TempDir dir;
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=d=0.5"};
  struct Row {
    std::string name;
    std::vector<std::string> args;
    int bits;
    std::string note;
  };
  // The rows with two inputs need the explicit -map options, since ffmpeg otherwise picks a single
  // audio stream. In the last row -ac:a:0 widens the first stream only, and the two remarks are
  // joined by a semicolon.
  const std::vector<Row> rows = {
      {"s16.wav", {"-c:a", "pcm_s16le"}, 16, ""},
      {"s24.wav", {"-c:a", "pcm_s24le"}, 24, ""},
      {"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 24, ""},
      {"lossy.m4a", {"-c:a", "aac"}, 0, ""},
      {"two.mka", {"-f", "lavfi", "-i", "sine=d=0.5", "-map", "0", "-map", "1", "-c:a", "pcm_s16le"}, 16,
       "2 audio streams; the first is used"},
      {"six.m4a", {"-ac", "6", "-c:a", "aac"}, 0, "5.1 sound is mixed to stereo, the LFE channel dropped"},
      {"quad.wav", {"-af", "pan=quad|FL=c0|FR=c0|BL=c0|BR=c0", "-c:a", "pcm_s16le"}, 16,
       "quad sound is mixed to stereo"},
      {"two-six.mka", {"-f", "lavfi", "-i", "sine=d=0.5", "-map", "0", "-map", "1", "-ac:a:0", "6", "-c:a", "pcm_s16le"},
       16, "2 audio streams; the first is used; 5.1 sound is mixed to stereo, the LFE channel dropped"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = tone;
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto asset = Asset::probe(makeMedia(dir, r.name, args));
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset->firstTrack(TrackKind::audio)->bitsPerSample, r.bits);
    EXPECT_EQ(asset->audioStreamsNote(), r.note);
  }
  // What the note says: a 5.1 file whose only sound is on its LFE channel
  // reads as silence in stereo.
  const std::string lfe = makeMedia(dir, "lfe.wav",
                                    {"-f", "lavfi", "-i", "sine=f=60:d=0.5", "-af",
                                     "pan=5.1|FL=0*c0|FR=0*c0|FC=0*c0|LFE=c0|BL=0*c0|BR=0*c0", "-c:a", "pcm_s16le"});
  // Asking for two channels makes the reader itself mix the 5.1 file down, which is the step the
  // note describes.
  auto reader = AudioReader::open(lfe, {{48000, 2, SampleLayout::interleaved}});
  ASSERT_TRUE(reader);
  auto heard = (*reader)->read({MediaTime::zero(), MediaTime::fromSeconds(0.5, 48000)});
  // Half a second at 48 kHz is 24000 frames. Requiring more than 20000 also keeps max_element
  // below from being dereferenced on an empty buffer.
  ASSERT_TRUE(heard && heard->frameCount > 20000);
  // Compared with exactly zero and no tolerance: the LFE channel is left out of the mix, not
  // merely turned down.
  EXPECT_EQ(*std::max_element(heard->samples.begin(), heard->samples.end()), 0.0f);
}

// Of two sound streams the one the file marks as its default is heard (a
// silent first stream beside a tone here), by every reader: it leads the
// audio tracks and a reader given no stream opens it. Where none is
// marked, the first is.
TEST(IoAsset, TheSoundStreamMarkedDefaultIsTheOneHeard) {
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<std::string> marks;
    int used;  // from 1
    const char* note;
  };
  // In the last row, clearing both marks is not enough: the Matroska muxer may mark a default
  // stream by itself, and passthrough mode makes it write the dispositions as given.
  const std::vector<Row> rows = {
      {"second.mka", {"-disposition:a:0", "0", "-disposition:a:1", "default"}, 2,
       "2 audio streams; stream 2, marked default, is used"},
      {"first.mka", {"-disposition:a:0", "default", "-disposition:a:1", "0"}, 1, "2 audio streams; the first is used"},
      {"unmarked.mka", {"-disposition:a:0", "0", "-disposition:a:1", "0", "-default_mode", "passthrough"}, 1,
       "2 audio streams; the first is used"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The silent input is mapped first and the tone second, so the loudness heard later tells
    // which stream was opened.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=0.5", "-f", "lavfi",
                                     "-i", "sine=f=1000:r=48000:d=0.5", "-map", "0", "-map", "1", "-c:a", "pcm_s16le",
                                     "-t", "0.5"};
    args.insert(args.end(), r.marks.begin(), r.marks.end());
    const std::string path = makeMedia(dir, r.name, args);
    auto asset = Asset::probe(path);
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset->usedAudioStream(), r.used);
    // The used stream is counted from 1 among the audio streams, while streamIndex counts from 0
    // over the whole file. They differ by exactly one here because the file holds nothing but
    // audio.
    EXPECT_EQ(asset->firstTrack(TrackKind::audio)->streamIndex, r.used - 1);
    EXPECT_EQ(asset->audioStreamsNote(), r.note);
    // No stream is named, so the reader has to arrive at the same choice as the probe.
    auto reader = AudioReader::open(path, {{48000, 2, SampleLayout::interleaved}});
    ASSERT_TRUE(reader);
    auto heard = (*reader)->read({MediaTime::zero(), MediaTime::fromSeconds(0.5, 48000)});
    ASSERT_TRUE(heard && heard->frameCount > 20000);
    const float peak = *std::max_element(heard->samples.begin(), heard->samples.end());
    // The lavfi sine peaks at about 0.125 and the silent stream at 0, so 0.05 separates them. The
    // equality checks both directions: tone when stream 2 is used, silence when stream 1 is.
    EXPECT_EQ(peak > 0.05f, r.used == 2) << "peak " << peak;
  }
}

TEST(IoAsset, NonSquarePixelsWidenTheNaturalSize) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "anamorphic.mov", {"-f", "lavfi", "-i", "testsrc=s=64x36:r=24:d=0.2", "-vf", "setsar=4/3", "-c:v", "prores_ks"});
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset);
  const AssetTrack* v = asset->firstTrack(TrackKind::video);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pixelWidth, 64);
  // Only the natural size takes the pixel aspect ratio into account, and it is not rounded: 64 * 4
  // / 3 is about 85.33, while pixelWidth above stays at the 64 stored.
  EXPECT_EQ(v->naturalSize, (SizeF{64.0 * 4 / 3, 36}));
}

TEST(IoAsset, PortraitMatrixBecomesThePreferredTransform) {
  TempDir dir;
  const std::string path =
      makeMedia(dir, "portrait.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x36:r=30:d=0.5", "-c:v", "libx264"});
  // Rewrites the finished file in place, so it must run before the probe. The 36 is the picture's
  // height, which becomes the sideways shift in the transform expected below.
  rotateFirstTrack90(path, 36);
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset) << asset.error().message;
  const AssetTrack* v = asset->firstTrack(TrackKind::video);
  ASSERT_NE(v, nullptr);
  // The natural size is the one before the turn; only displaySize applies the transform and swaps
  // the sides to 36 by 64.
  EXPECT_EQ(v->naturalSize, (SizeF{64, 36}));
  // A quarter turn alone would put the picture to the left of the origin; the shift by 36 brings
  // it back, so that it fills 0 to 36 across and 0 to 64 down.
  EXPECT_EQ(v->preferredTransform, (AffineTransform{0, 1, -1, 0, 36, 0}));
  EXPECT_EQ(displaySize(*v), (SizeF{36, 64}));
  expectMatchesFfprobe(*asset, ffprobe(path));
}

// Start timecodes from QuickTime timecode tracks and from the "timecode"
// tag, non-drop and drop frame.
TEST(IoAsset, EmbeddedTimecode) {
  TempDir dir;
  // Frames counted from 00:00:00:00; drop frame skips two labels a minute
  // except every tenth minute.
  auto count = [](int h, int m, int s, int f, bool drop) -> int64_t {
    const int64_t minutes = h * 60 + m;
    const int64_t labels = (minutes * 60 + s) * 30 + f;
    // 01:00:00;02 has 60 minutes and 108002 labels; 2 * (60 - 6) = 108 were skipped, which leaves
    // frame 107894. 00:09:00;04 gives 16204 - 18 = 16186.
    return drop ? labels - 2 * (minutes - minutes / 10) : labels;
  };
  struct Row {
    std::string name, rate, timecode;
    std::vector<std::string> flags;
    bool track;  // a tmcd track rather than a tag
    bool drop;
    int64_t frame;
  };
  // In the MOV rows -timecode makes the muxer write a tmcd track. The MP4 rows switch that track
  // off with -write_tmcd 0 and store the text as a plain metadata tag, so the tag is the only
  // source.
  const Row rows[] = {
      {"tc30.mov", "30", "01:00:00:00", {"-timecode", "01:00:00:00"}, true, false, count(1, 0, 0, 0, false)},
      {"tc2997.mov", "30000/1001", "01:00:00;02", {"-timecode", "01:00:00;02"}, true, true, count(1, 0, 0, 2, true)},
      {"tag30.mp4", "30", "10:11:12:13",
       {"-write_tmcd", "0", "-movflags", "use_metadata_tags", "-metadata", "timecode=10:11:12:13"}, false, false,
       count(10, 11, 12, 13, false)},
      {"tag2997.mp4", "30000/1001", "00:09:00;04",
       {"-write_tmcd", "0", "-movflags", "use_metadata_tags", "-metadata", "timecode=00:09:00;04"}, false, true,
       count(0, 9, 0, 4, true)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.5:r=" + r.rate, "-c:v", "libx264"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    const std::string path = makeMedia(dir, r.name, args);
    auto asset = Asset::probe(path);
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset->firstTrack(TrackKind::timecode) != nullptr, r.track);
    ASSERT_TRUE(asset->timecode);
    EXPECT_EQ(asset->timecode->frame, r.frame);
    // Labels count 30 to the second at both rates. The true speed shows only in frameDuration,
    // which is 1001/30000 s for the drop-frame rows.
    EXPECT_EQ(asset->timecode->quanta, 30);
    EXPECT_EQ(asset->timecode->dropFrame, r.drop);
    ASSERT_TRUE(asset->timecode->frameDuration);
    EXPECT_NEAR(*asset->timecode->frameDuration, r.rate == "30" ? 1.0 / 30 : 1001.0 / 30000, 1e-9);
    // ffprobe prints the same start as text.
    const Json probe = ffprobe(path);
    // The text may sit in the format's tags or in a stream's, depending on how it was stored. The
    // format is tried first, then the first stream that has one; the empty object stands in where
    // there are no tags.
    std::string text = str(probe["format"].value("tags", Json::object()), "timecode");
    for (const Json& s : probe["streams"])
      if (text.empty()) text = str(s.value("tags", Json::object()), "timecode");
    EXPECT_EQ(text, r.timecode);
  }
  // A file without either piece of metadata must report them as absent, not as frame 0 or a zero
  // date.
  const std::string none = makeMedia(dir, "none.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2", "-c:v", "libx264"});
  auto plain = Asset::probe(none);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->timecode);
  EXPECT_FALSE(plain->creationDate);
}

// The two tags hold different instants on purpose of telling them apart: 12:00 at +0200 is 10:00
// UTC, and the other is 09:30 UTC, 1800 s earlier. Swapped fields would therefore fail.
TEST(IoAsset, CreationDatesFromContainerMetadata) {
  TempDir dir;
  const std::string path = makeMedia(
      dir, "dated.mov",
      {"-f", "lavfi", "-i", "testsrc=s=64x36:d=0.2", "-c:v", "libx264", "-movflags", "use_metadata_tags", "-metadata",
       "com.apple.quicktime.creationdate=2024-05-01T12:00:00+0200", "-metadata", "creation_time=2024-05-01T09:30:00Z"});
  auto asset = Asset::probe(path);
  ASSERT_TRUE(asset) << asset.error().message;
  ASSERT_TRUE(asset->creationDate);
  EXPECT_DOUBLE_EQ(*asset->creationDate, refdate::fromUnix(1714557600));  // 10:00 UTC
  ASSERT_TRUE(asset->containerCreationTime);
  EXPECT_DOUBLE_EQ(*asset->containerCreationTime, refdate::fromUnix(1714555800));
}

TEST(IoAsset, MetadataDateText) {
  const double tenUtc = refdate::fromUnix(1714557600);  // 2024-05-01 10:00:00 UTC
  struct Row {
    const char* text;
    std::optional<double> date;
  };
  // An offset is subtracted from the local time: 12:00 at +02:00 and 05:30 at -04:30 are both
  // 10:00 UTC. 29 February is accepted for 2000, a leap year, and refused for 2023. A bare date, a
  // month of 13 and text after the zone yield no date either.
  const Row rows[] = {
      {"2024-05-01T12:00:00+02:00", tenUtc},
      {"2024-05-01T12:00:00+0200", tenUtc},
      {"2024-05-01T05:30:00-04:30", tenUtc},
      {"2024-05-01T10:00:00Z", tenUtc},
      {"2024-05-01T10:00:00.250000Z", tenUtc + 0.25},
      {"2000-02-29T00:00:00Z", refdate::fromUnix(951782400)},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},  // no zone, no instant
      {"2023-02-29T10:00:00Z", std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00Zjunk", std::nullopt},
  };
  for (const Row& r : rows) {
    auto d = parseMetadataDate(r.text);
    // Both must agree on whether there is a date before the values are compared, since the
    // expected optional is dereferenced below.
    ASSERT_EQ(d.has_value(), r.date.has_value()) << r.text;
    if (d) {
      EXPECT_DOUBLE_EQ(*d, *r.date) << r.text;
    }
  }
}
