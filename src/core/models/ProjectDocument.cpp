/*
 * Writes a project's text document as JSON and reads it back, filling in what may be absent.
 */
#include "core/models/ProjectDocument.h"
#include "core/models/FileCoding.h"

#include "core/platform/base/ReferenceDate.h"

namespace tremvalo {

Json toJson(const ProjectDocument& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["content"] = d.content;
  j["kind"] = d.kind;
  j["createdAt"] = d.createdAt;
  return j;
}

namespace decoding {
json::Decoded<ProjectDocument> decodeProjectDocument(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  ProjectDocument d;
  if (auto v = r.read<std::string>("id", Field::required)) d.id = std::move(*v);
  if (auto v = r.read<std::string>("name", Field::required)) d.name = std::move(*v);
  if (auto v = r.read<std::string>("content", Field::required)) d.content = std::move(*v);
  if (auto v = r.read<std::string>("kind", Field::optional)) d.kind = std::move(*v);
  auto createdAt = r.read<double>("createdAt", Field::optional);
  // The clock is read only when the key is absent, so such a document gets a new time on each load
  // until it has been saved with one. An absent kind needs no such step, as the member's own
  // default stands.
  d.createdAt = createdAt ? *createdAt : refdate::now();
  return r.finish(std::move(d));
}
}  // namespace decoding

json::Decoded<ProjectDocument> decodeProjectDocument(const Json& j) {
  return decoding::decodeProjectDocument(j);
}

}  // namespace tremvalo
