#pragma once
// Writes a project package's two files for the window benches' project
// makers (bench_live_latency_project, bench_window_playback_project).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"

namespace tremvalo::bench {

// A movie with sound inside the package, as media.json lists it.
inline MediaManifestEntry benchMovie(std::string id, std::string name, const std::string& file, double seconds,
                                     int64_t width, int64_t height, double fps) {
  MediaManifestEntry media;
  media.id = std::move(id);
  media.name = std::move(name);
  media.type = ClipType::video;
  media.source = MediaSource::project(file);
  media.duration = seconds;
  media.sourceWidth = width;
  media.sourceHeight = height;
  media.sourceFPS = fps;
  media.hasAudio = true;
  return media;
}

// project.json and media.json into `package`; false (said on stderr as
// `tool`) when they do not encode or cannot be written.
inline bool writeBenchPackage(const std::filesystem::path& package, const ProjectFile& project,
                              const MediaManifest& manifest, const char* tool) {
  auto projectBytes = encodeProjectFile(project);
  auto manifestBytes = encodeMediaManifest(manifest);
  if (!projectBytes || !manifestBytes) {
    std::cerr << tool << ": the project does not encode\n";
    return false;
  }
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out.flush());
  };
  if (!write(package / "project.json", *projectBytes) || !write(package / "media.json", *manifestBytes)) {
    std::cerr << tool << ": cannot write " << package << "\n";
    return false;
  }
  return true;
}

}  // namespace tremvalo::bench
