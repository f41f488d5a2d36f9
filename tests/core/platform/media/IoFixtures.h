#pragma once
// Small media files made at test time with the ffmpeg command line, and
// ffprobe as the oracle for what they hold.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/json/Json.h"
#include "core/platform/media/MediaTime.h"
#include "core/platform/base/CNumbers.h"

extern char** environ;

namespace tremvalo {
// Readable times in test failures.
inline std::ostream& operator<<(std::ostream& os, const MediaTime& t) { return os << t.description(); }
}  // namespace tremvalo

namespace tremvalo::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tremvalo-mediaio-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs a program without a shell and collects its standard output.
inline ToolResult runTool(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ToolResult result;
  if (err == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return result;
}

// The lowest per-frame PSNR (all planes, dB) of `written` against the
// source passed through ffmpeg's `reference` filter chain, and that
// frame's number; 0 when ffmpeg fails.
inline std::pair<double, int> lowestPsnr(const std::string& written, const std::string& source,
                                         const std::string& reference) {
  const auto r = runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", written, "-i", source,
                          "-lavfi", "[1:v]" + reference + "[r];[0:v][r]psnr=stats_file=-", "-f", "null", "-"});
  std::pair<double, int> lowest{r.status == 0 ? 1e9 : 0, -1};
  std::istringstream lines(r.out);
  for (std::string line; r.status == 0 && std::getline(lines, line);) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    const double db = value == "inf" ? 99.0 : tremvalo::cStod(value);
    if (db < lowest.first) lowest = {db, std::stoi(line.substr(line.find("n:") + 2))};
  }
  return lowest;
}

// ffmpeg with the given arguments writing `name` in `dir`; throws when it fails.
inline std::string makeMedia(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
  std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  const std::string out = dir.file(name);
  cmd.push_back(out);
  if (runTool(cmd).status != 0) throw std::runtime_error("ffmpeg could not make " + name);
  return out;
}

inline Json ffprobe(const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> cmd = {"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format"};
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  cmd.push_back(path);
  ToolResult r = runTool(cmd);
  if (r.status != 0) throw std::runtime_error("ffprobe failed on " + path);
  return Json::parse(r.out);
}

// The pictures of the first video track a player shows (the edit list
// applied) or all that are stored (it ignored), counted by decoding them.
inline int64_t decodedFrames(const std::string& path, bool applyEditList) {
  std::vector<std::string> args = {"-count_frames", "-select_streams", "v:0"};
  if (!applyEditList) args.insert(args.begin(), {"-ignore_editlist", "1"});
  const Json probe = ffprobe(path, args);
  return std::stoll(probe["streams"][0]["nb_read_frames"].get<std::string>());
}

// A stream's length in seconds as ffprobe reads it (the edit list applied).
inline double streamSeconds(const Json& probe, const std::string& kind) {
  for (const Json& s : probe["streams"])
    if (s["codec_type"] == kind) return tremvalo::cStod(s["duration"].get<std::string>());
  return -1;
}

// The first video stream's packets in file (decoding) order, as ffprobe
// reads them: presentation time in seconds, byte position and size.
struct StoredPacket {
  double time = 0;
  int64_t pos = 0;
  int64_t size = 0;
};
inline std::vector<StoredPacket> videoPackets(const std::string& path) {
  const Json probe = ffprobe(path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,pos,size"});
  std::vector<StoredPacket> out;
  for (const Json& p : probe["packets"])
    out.push_back({tremvalo::cStod(p["pts_time"].get<std::string>()), std::stoll(p["pos"].get<std::string>()),
                   std::stoll(p["size"].get<std::string>())});
  return out;
}

// How many pictures of the first video stream ffprobe's decoder shows one
// after another from the first, at `fps`: a picture more than half a frame
// after the previous one's end, and all after it, are past a gap.
inline int64_t picturesInARow(const std::string& path, double fps) {
  const Json probe = ffprobe(path, {"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time"});
  int64_t count = 0;
  double last = 0;
  for (const Json& f : probe["frames"]) {
    const double t = tremvalo::cStod(f["best_effort_timestamp_time"].get<std::string>());
    if (count > 0 && t > last + 1.5 / fps) break;
    last = t;
    ++count;
  }
  return count;
}

// A copy of `from` holding only its first `bytes` bytes.
inline std::string cutCopy(const TempDir& dir, const std::string& from, const std::string& name, int64_t bytes) {
  const std::string out = dir.file(name);
  std::filesystem::copy_file(from, out, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(out, static_cast<uintmax_t>(bytes));
  return out;
}

// Where to cut a file with B-frames so that its last whole picture is one
// stored ahead of pictures shown before it (a P-frame and its B-frames):
// the start of the packet after the first such picture from `fraction` of
// the packets on.
inline int64_t cutAfterReorderedPicture(const std::string& path, double fraction) {
  const std::vector<StoredPacket> packets = videoPackets(path);
  for (size_t i = static_cast<size_t>(fraction * static_cast<double>(packets.size())); i + 1 < packets.size(); ++i)
    if (packets[i].time > packets[i + 1].time + 1e-6) return packets[i + 1].pos;
  throw std::runtime_error("no reordered picture in " + path);
}

// A 30 fps picture whose frame n is a flat grey with luma 16 + 3n, coded
// losslessly with B-frames and a key frame every 10 frames, so that a
// decoded picture names its own frame number.
inline std::string makeNumberedFrames(const TempDir& dir, const std::string& name, int frames) {
  return makeMedia(dir, name,
                   {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=30", "-frames:v", std::to_string(frames),
                    "-vf", "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
                    "-bf", "2", "-x264-params", "keyint=10:min-keyint=10:scenecut=0", "-color_range", "tv",
                    "-colorspace", "bt709"});
}

// The frame number a picture of makeNumberedFrames shows (RGBA8).
inline int frameNumberOfGrey(int red) {
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 3.0));
}

// Turns the first track of a QuickTime/MP4 file by rewriting its track
// header matrix to the one phones write for portrait video: (0 1 -1 0)
// with the stored height as x offset.
inline void rotateFirstTrack90(const std::string& path, int storedHeight) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  const size_t at = bytes.find("tkhd");
  if (at == std::string::npos || at < 4) throw std::runtime_error("no track header in " + path);
  const size_t box = at - 4;
  const int version = static_cast<unsigned char>(bytes[at + 4]);
  const size_t matrix = box + (version == 1 ? 60 : 48);
  const int32_t m[9] = {0, 0x10000, 0, -0x10000, 0, 0, storedHeight * 0x10000, 0, 0x40000000};
  f.seekp(static_cast<std::streamoff>(matrix));
  for (int32_t v : m) {
    const uint32_t u = static_cast<uint32_t>(v);
    const char be[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    f.write(be, 4);
  }
}

}  // namespace tremvalo::testing
