#pragma once
// What one agent tool call returns: text and image blocks and an error flag.
// Handlers refuse by throwing a ToolError, whose message the executor
// returns as an error result. Blocks are stored inside the agent's chat
// files, so their JSON form is a stored format.
#include <string>
#include <vector>

#include "core/platform/json/JsonReader.h"
#include "engine/editor/ToolError.h"

namespace tremvalo {

struct ToolResult {
  struct Block {
    enum class Kind { text, image };
    Kind kind = Kind::text;
    std::string text;       // text blocks
    std::string base64;     // image blocks: standard Base64 of the encoded image
    std::string mediaType;  // image blocks: e.g. "image/jpeg"

    static Block makeText(std::string text) { return Block{Kind::text, std::move(text), {}, {}}; }
    static Block makeImage(std::string base64, std::string mediaType) {
      return Block{Kind::image, {}, std::move(base64), std::move(mediaType)};
    }
    bool operator==(const Block&) const = default;
  };

  std::vector<Block> content;
  bool isError = false;

  static ToolResult text(std::string text, bool isError = false) {
    return ToolResult{{Block::makeText(std::move(text))}, isError};
  }
  static ToolResult error(std::string message) { return text(std::move(message), true); }

  // The text of the first block when it is a text block, else empty.
  std::string firstText() const;
  bool operator==(const ToolResult&) const = default;
};

// {"kind":"text","text":…} or {"kind":"image","base64":…,"mediaType":…}.
Json toJson(const ToolResult::Block& block);
// Other keys are ignored; an absent or unknown kind or a missing string fails.
json::Decoded<ToolResult::Block> toolResultBlockFromJson(const Json& value);

// The MCP tools/call result: {"content": [...]} plus "isError": true on
// errors only (absent, not false, on success).
Json toMCPResult(const ToolResult& result);

}  // namespace tremvalo
