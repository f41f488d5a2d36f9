// Feeds arbitrary bytes to the project.json reader. Whatever opens must save
// (as the bytes of its whole tree, though written clip by clip),
// and what was saved must open again as the same project: a project that
// cannot be reopened after an autosave is a lost project. The bytes must
// also read the same from a Json tree as from the document files are
// opened with: the same records, or the same error; and read in pieces
// as a package open reads them, the same records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/models/FileCoding.h"
#include "core/models/ProjectFile.h"
#include "core/models/ProjectFileStream.h"

using namespace tremvalo;

// Text styles look fonts up through fontconfig, whose configuration is
// loaded once per process and never freed; that is not a leak per input.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// Saves and reopens, failing loudly when either step fails.
std::string save(const ProjectFile& project) {
  auto bytes = encodeProjectFile(project);
  // Decoded files hold only finite numbers, so saving cannot fail.
  if (!bytes) fail("decoded project failed to encode: " + bytes.error().message);
  return std::move(*bytes);
}

ProjectFile reopen(const std::string& bytes) {
  auto project = decodeProjectFile(bytes);
  if (!project) fail("saved project failed to decode: " + project.error().description());
  return std::move(*project);
}

// Records read without an id take a fresh one, and documents without a
// creation time the time they are read at: those are made alike before
// two readings are compared.
struct Fresh {
  std::string_view bytes;
  void id(const std::string& a, std::string& b) const {
    if (a != b && bytes.find(a) == std::string_view::npos && bytes.find(b) == std::string_view::npos)
      b = a;
  }
  // Over optional lists of records with ids (std::optional or the clip's
  // boxed kind).
  template <class Optional>
  void ids(const Optional& a, Optional& b) const {
    if (a && b && a->size() == b->size())
      for (size_t i = 0; i < a->size(); ++i) id((*a)[i].id, (*b)[i].id);
  }
  void timeline(const Timeline& a, Timeline& b) const {
    id(a.id, b.id);
    if (a.tracks.size() != b.tracks.size()) return;
    for (size_t t = 0; t < a.tracks.size(); ++t) {
      const Track& ta = a.tracks[t];
      Track& tb = b.tracks[t];
      id(ta.id, tb.id);
      if (ta.clips.size() != tb.clips.size()) continue;
      for (size_t c = 0; c < ta.clips.size(); ++c) {
        const Clip& ca = ta.clips[c];
        Clip& cb = tb.clips[c];
        id(ca.id, cb.id);
        ids(ca.effects, cb.effects);
        ids(ca.blurRegions, cb.blurRegions);
      }
    }
  }
  void align(const Timeline& a, Timeline& b) const { timeline(a, b); }
  void align(const ProjectFile& a, ProjectFile& b) const {
    if (a.timelines.size() == b.timelines.size())
      for (size_t i = 0; i < a.timelines.size(); ++i) timeline(a.timelines[i], b.timelines[i]);
    // A file holding a single timeline names it active and open by its id.
    if (a.activeTimelineId && b.activeTimelineId) id(*a.activeTimelineId, *b.activeTimelineId);
    if (a.openTimelineIds && b.openTimelineIds && a.openTimelineIds->size() == b.openTimelineIds->size())
      for (size_t i = 0; i < a.openTimelineIds->size(); ++i) id((*a.openTimelineIds)[i], (*b.openTimelineIds)[i]);
    if (a.documents && b.documents && a.documents->size() == b.documents->size())
      for (size_t i = 0; i < a.documents->size(); ++i) (*b.documents)[i].createdAt = (*a.documents)[i].createdAt;
  }
};

template <class T>
void expectSame(std::string_view bytes, json::Decoded<T> fromDocument, json::Decoded<T> fromTree,
                const char* what) {
  if (bool(fromDocument) != bool(fromTree)) fail(std::string(what) + ": document and tree disagree");
  if (!fromDocument) {
    if (fromDocument.error().description() != fromTree.error().description())
      fail(std::string(what) + ": errors differ: " + fromDocument.error().description() + " / " +
           fromTree.error().description());
    return;
  }
  Fresh{bytes}.align(*fromDocument, *fromTree);
  if (!(*fromDocument == *fromTree)) fail(std::string(what) + ": records differ");
}

void expectSameAsTree(std::string_view bytes) {
  auto document = json::Document::parse(bytes);
  auto tree = json::parse(bytes);
  if (bool(document) != bool(tree)) fail("parsers disagree on whether the bytes are JSON");
  if (!document) {
    if (document.error().description() != tree.error().description()) fail("parse errors differ");
    return;
  }
  expectSame(bytes, decoding::decodeProjectFileRoot(document->root()),
             decoding::decodeProjectFileRoot(json::View(*tree)), "project root");
  expectSame(bytes, decoding::decodeTimeline(document->root()),
             decoding::decodeTimeline(json::View(*tree)), "bare timeline");
}

// Read in pieces (as a package open reads project.json), the bytes read
// as when read whole; where they do not read in pieces, the open reads
// them whole, so only a project read in pieces is compared.
void expectSameInPieces(std::string_view bytes, const json::Decoded<ProjectFile>& whole) {
  // Pieces of 1 to 64 bytes, or all at once (clip lists are scanned a
  // block at a time only where enough bytes are at hand).
  const unsigned last = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back());
  const size_t chunk = last % 4 == 0 ? bytes.size() + 1 : 1 + last % 64;
  size_t at = 0;
  auto pieces = decoding::streamProjectFile([&](char* buffer, size_t capacity) -> std::ptrdiff_t {
    const size_t n = std::min({capacity, chunk, bytes.size() - at});
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  });
  if (!pieces) return;
  if (!whole) fail("read in pieces, but not whole: " + whole.error().description());
  Fresh{bytes}.align(*whole, *pieces);
  if (!(*pieces == *whole)) fail("read in pieces, the records differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  expectSameAsTree(std::string_view(reinterpret_cast<const char*>(data), size));
  auto project = decodeProjectFile(std::string_view(reinterpret_cast<const char*>(data), size));
  expectSameInPieces(std::string_view(reinterpret_cast<const char*>(data), size), project);
  if (!project) {
    (void)project.error().description();
    return 0;
  }
  (void)project->resolvedOpenTimelineIds();
  (void)savedMulticamGroups(project->multicamGroups.value_or(std::vector<MulticamSource>{}),
                            project->timelines);

  const std::string first = save(*project);
  if (first != *json::write(toJson(*project))) fail("saved bytes differ from the project's tree");
  const ProjectFile reopened = reopen(first);
  if (!(reopened == *project)) fail("saved project reads back different");
  // The first save may still normalise ("-0" reads back as 0); from the
  // second on, saving is stable.
  const std::string second = save(reopened);
  if (save(reopen(second)) != second) fail("saved project does not save stably");
  return 0;
}
