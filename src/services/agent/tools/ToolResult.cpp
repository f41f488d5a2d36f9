#include "services/agent/tools/ToolResult.h"

namespace tremvalo {

std::string ToolResult::firstText() const {
  if (content.empty() || content.front().kind != Block::Kind::text) return {};
  return content.front().text;
}

Json toJson(const ToolResult::Block& block) {
  Json out = Json::object();
  if (block.kind == ToolResult::Block::Kind::text) {
    out["kind"] = "text";
    out["text"] = block.text;
  } else {
    out["kind"] = "image";
    out["base64"] = block.base64;
    out["mediaType"] = block.mediaType;
  }
  return out;
}

json::Decoded<ToolResult::Block> toolResultBlockFromJson(const Json& value) {
  json::ObjectReader r(value);
  auto kind = r.read<std::string>("kind", json::Field::required);
  ToolResult::Block block;
  if (kind && *kind == "text") {
    block.kind = ToolResult::Block::Kind::text;
    block.text = r.read<std::string>("text", json::Field::required).value_or("");
  } else if (kind && *kind == "image") {
    block.kind = ToolResult::Block::Kind::image;
    block.base64 = r.read<std::string>("base64", json::Field::required).value_or("");
    block.mediaType = r.read<std::string>("mediaType", json::Field::required).value_or("");
  } else if (kind && !r.failed()) {
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "kind",
                                        "Cannot initialize Kind from invalid value " + *kind});
  }
  return r.finish(std::move(block));
}

Json toMCPResult(const ToolResult& result) {
  Json content = Json::array();
  for (const ToolResult::Block& b : result.content) {
    Json item = Json::object();
    if (b.kind == ToolResult::Block::Kind::text) {
      item["type"] = "text";
      item["text"] = b.text;
    } else {
      item["type"] = "image";
      item["data"] = b.base64;
      item["mimeType"] = b.mediaType;
    }
    content.push_back(std::move(item));
  }
  Json out = Json::object();
  out["content"] = std::move(content);
  if (result.isError) out["isError"] = true;
  return out;
}

}  // namespace tremvalo
