#include "core/models/MediaFolder.h"
#include "core/models/FileCoding.h"

namespace tremvalo {

using json::Field;

Json toJson(const MediaFolder& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  if (f.parentFolderId) j["parentFolderId"] = *f.parentFolderId;
  return j;
}

namespace decoding {
json::Decoded<MediaFolder> decodeMediaFolder(json::View v) {
  json::ObjectReader r(v);
  MediaFolder f;
  if (auto x = r.read<std::string>("id", Field::required)) f.id = std::move(*x);
  if (auto x = r.read<std::string>("name", Field::required)) f.name = std::move(*x);
  f.parentFolderId = r.read<std::string>("parentFolderId", Field::optional);
  return r.finish(std::move(f));
}
}  // namespace decoding

json::Decoded<MediaFolder> decodeMediaFolder(const Json& v) {
  return decoding::decodeMediaFolder(v);
}

}  // namespace tremvalo
