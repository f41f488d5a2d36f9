#pragma once
// A copy of a project as a self-contained package: project.json, a
// media.json whose entries point into the package's own media/ folder
// (entries whose files were not found keep their source), the generation
// log, the thumbnail and the agent conversations, and a copy of every
// media file that was found. Only plain files are copied, never what a
// link points at, and media only when the file reads as the media type it
// is listed as, the package's own or external (others count as missing).
// External entries the session withholds (files the user has not vouched
// for) are not opened at all: they keep their source and are reported
// apart, so that the copy is never taken for a complete one.
//
// The package is built in a hidden sibling of the destination and moved
// into place only when complete. An old package at the destination is
// set aside first and deleted only once the new one is in place, so a
// failure at any step leaves the old package as it was. A destination
// that is or holds the source package, or is a folder but no package, is
// refused.
//
// Synchronous and stateless; runs on the calling thread (never the main
// thread). The progress callback is called on that thread after each
// library entry.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"
#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo::TremvaloProjectExporter {

struct Missing {
  std::string id;
  std::string name;
  bool operator==(const Missing&) const = default;
};

struct Report {
  std::vector<std::string> collected;
  int64_t copiedInternal = 0;
  std::vector<Missing> missing;
  // Left out unread: outside the package and not accepted by the user.
  std::vector<Missing> outside;
  int64_t totalBytes = 0;
  bool operator==(const Report&) const = default;
};

struct PackageError {
  int code = 0;  // errno value, 0 when not from the system
  std::string message;
  ErrorInfo errorInfo() const;
};

Expected<Report, PackageError> exportPackage(const ProjectFile& projectFile, const MediaManifest& manifest,
                                             const GenerationLog& generationLog,
                                             const std::optional<std::string>& sourceProjectPath,
                                             const std::string& destination,
                                             const std::function<void(double)>& progress = {},
                                             const std::set<std::string>& withheld = {});

}  // namespace tremvalo::TremvaloProjectExporter
