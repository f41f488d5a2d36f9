#include "core/models/MediaManifest.h"
#include "core/models/FileCoding.h"
#include "core/platform/base/FileNameText.h"

namespace tremvalo {

using json::DecodeError;
using json::Field;
using mediajson::putIfPresent;

namespace {

constexpr const char* kExternal = "external";
constexpr const char* kProject = "project";
constexpr const char* kAbsolutePath = "absolutePath";
constexpr const char* kRelativePath = "relativePath";

json::Decoded<std::string> decodePathObject(json::View v, const char* key) {
  json::ObjectReader r(v);
  std::string path;
  if (auto x = r.read<std::string>(key, Field::required)) path = filename::bytesOf(*x);
  return r.finish(std::move(path));
}

}  // namespace

Json toJson(const MediaSource& s) {
  const bool project = s.isProject();
  Json inner = Json::object();
  inner[project ? kRelativePath : kAbsolutePath] = filename::textOf(s.path);
  Json j = Json::object();
  j[project ? kProject : kExternal] = std::move(inner);
  return j;
}

namespace decoding {
json::Decoded<MediaSource> decodeMediaSource(json::View v) {
  json::ObjectReader r(v);
  if (!r.isObject()) return r.finish(MediaSource{});
  const bool external = r.has(kExternal);
  const bool project = r.has(kProject);
  if (external == project)
    return unexpected(DecodeError{DecodeError::Kind::dataCorrupted, "",
                                  "Invalid number of keys found, expected one."});
  const char* key = external ? kExternal : kProject;
  auto path = decodePathObject(*r.find(key), external ? kAbsolutePath : kRelativePath);
  if (!path) {
    DecodeError err = std::move(path).error();
    err.under(key);
    return unexpected(std::move(err));
  }
  return external ? MediaSource::external(std::move(*path)) : MediaSource::project(std::move(*path));
}
}  // namespace decoding

json::Decoded<MediaSource> decodeMediaSource(const Json& v) {
  return decoding::decodeMediaSource(v);
}

Json toJson(const MediaManifestEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["type"] = toString(e.type);
  j["source"] = toJson(e.source);
  j["duration"] = e.duration;
  if (e.generationInput) j["generationInput"] = toJson(*e.generationInput);
  putIfPresent(j, "sourceWidth", e.sourceWidth);
  putIfPresent(j, "sourceHeight", e.sourceHeight);
  putIfPresent(j, "sourceFPS", e.sourceFPS);
  putIfPresent(j, "hasAudio", e.hasAudio);
  putIfPresent(j, "folderId", e.folderId);
  putIfPresent(j, "cachedRemoteURL", e.cachedRemoteURL);
  putIfPresent(j, "cachedRemoteURLExpiresAt", e.cachedRemoteURLExpiresAt);
  putIfPresent(j, "generationStatus", e.generationStatus);
  if (e.importInput) j["importInput"] = toJson(*e.importInput);
  return j;
}

namespace decoding {
json::Decoded<MediaManifestEntry> decodeMediaManifestEntry(json::View v) {
  json::ObjectReader r(v);
  MediaManifestEntry e;
  if (auto x = r.read<std::string>("id", Field::required)) e.id = std::move(*x);
  if (auto x = r.read<std::string>("name", Field::required)) e.name = std::move(*x);
  if (auto x = r.readEnum<ClipType>("type", clipTypeFromString, Field::required)) e.type = *x;
  if (auto x = r.record("source", decodeMediaSource, Field::required)) e.source = std::move(*x);
  if (auto x = r.read<double>("duration", Field::required)) e.duration = *x;
  e.generationInput = r.record("generationInput", decodeGenerationInput, Field::optional);
  e.sourceWidth = r.read<int64_t>("sourceWidth", Field::optional);
  e.sourceHeight = r.read<int64_t>("sourceHeight", Field::optional);
  e.sourceFPS = r.read<double>("sourceFPS", Field::optional);
  e.hasAudio = r.read<bool>("hasAudio", Field::optional);
  e.folderId = r.read<std::string>("folderId", Field::optional);
  e.cachedRemoteURL = r.read<std::string>("cachedRemoteURL", Field::optional);
  e.cachedRemoteURLExpiresAt = r.read<double>("cachedRemoteURLExpiresAt", Field::optional);
  e.generationStatus = r.read<std::string>("generationStatus", Field::optional);
  e.importInput = r.record("importInput", decodeMediaImportInput, Field::optional);
  return r.finish(std::move(e));
}
}  // namespace decoding

json::Decoded<MediaManifestEntry> decodeMediaManifestEntry(const Json& v) {
  return decoding::decodeMediaManifestEntry(v);
}

Json toJson(const MediaManifest& m) {
  Json entries = Json::array();
  for (const auto& e : m.entries) entries.push_back(toJson(e));
  for (const Json& e : m.unreadableEntries) entries.push_back(e);
  Json folders = Json::array();
  for (const auto& f : m.folders) folders.push_back(toJson(f));
  for (const Json& f : m.unreadableFolders) folders.push_back(f);
  Json j = Json::object();
  j["version"] = m.version;
  j["entries"] = std::move(entries);
  j["folders"] = std::move(folders);
  return j;
}

namespace decoding {
json::Decoded<MediaManifest> decodeMediaManifestRoot(json::View v) {
  json::ObjectReader r(v);
  MediaManifest m;
  m.version = r.read<int64_t>("version", Field::optional).value_or(1);
  if (auto x = r.list("entries", decodeMediaManifestEntry, Field::optional)) m.entries = std::move(*x);
  if (auto x = r.list("folders", decodeMediaFolder, Field::optional)) m.folders = std::move(*x);
  return r.finish(std::move(m));
}

namespace {

// The elements of the list at `key` that decode; the others kept as they
// are in *unreadable and named in *skipped. Fails only when the member is
// there and is not a list.
template <class T, class Decode>
json::Decoded<std::vector<T>> readableElements(const json::ObjectReader& r, const char* key, Decode decode,
                                               std::vector<Json>* unreadable, std::vector<std::string>* skipped) {
  std::vector<T> out;
  const std::optional<json::View> list = r.find(key);
  if (!list || list->is_null()) return out;
  if (!list->is_array())
    return unexpected(DecodeError{DecodeError::Kind::typeMismatch, key, "Expected to decode Array"});
  out.reserve(list->size());
  size_t i = 0;
  for (json::View element : list->elements()) {
    auto decoded = decode(element);
    if (decoded) {
      out.push_back(std::move(*decoded));
      ++i;
      continue;
    }
    unreadable->push_back(element.toJson());
    if (skipped) {
      std::string which = std::string(key) + "[" + std::to_string(i) + "]";
      if (element.is_object())
        if (auto id = json::ObjectReader(element).read<std::string>("id")) which += " (id " + *id + ")";
      skipped->push_back(which + ": " + decoded.error().description());
    }
    ++i;
  }
  return out;
}

}  // namespace

json::Decoded<MediaManifest> decodeMediaManifestKeepingReadable(json::View v, std::vector<std::string>* skipped) {
  json::ObjectReader r(v);
  MediaManifest m;
  m.version = r.read<int64_t>("version", Field::optional).value_or(1);
  if (r.failed()) return r.finish(std::move(m));
  auto readEntries = readableElements<MediaManifestEntry>(r, "entries", decodeMediaManifestEntry,
                                                          &m.unreadableEntries, skipped);
  if (!readEntries) return unexpected(std::move(readEntries).error());
  m.entries = std::move(*readEntries);
  auto readFolders =
      readableElements<MediaFolder>(r, "folders", decodeMediaFolder, &m.unreadableFolders, skipped);
  if (!readFolders) return unexpected(std::move(readFolders).error());
  m.folders = std::move(*readFolders);
  return r.finish(std::move(m));
}
}  // namespace decoding

json::Decoded<MediaManifest> decodeMediaManifest(std::string_view bytes) {
  auto parsed = json::Document::parse(bytes);
  if (!parsed) return unexpected(std::move(parsed).error());
  return decoding::decodeMediaManifestRoot(parsed->root());
}

Expected<std::string, json::WriteError> encodeMediaManifest(const MediaManifest& m) {
  return json::write(toJson(m));
}

}  // namespace tremvalo
