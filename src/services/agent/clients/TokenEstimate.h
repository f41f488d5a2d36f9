#pragma once
// The tokens a chat request takes on the server where the server does not
// count them for us: a model of the byte-level BPE tokenizers local
// models use (Qwen2/3, Llama 3), weighed against Qwen3's real count of the
// program's own requests (its template included).
//
// The text is cut as those tokenizers' pre-tokenizer cuts it (a word with
// the one mark before it, each digit alone, a run of marks with the space
// before it, whitespace) and each piece costs what such a piece costs on
// average: an English word a token a part (camelCase parts are separate
// tokens, an upper-case run like a hex id about a token for two letters),
// a Cyrillic word about a token for two letters. Escapes are read as the
// template reads them, so a tool result holding JSON is counted as its
// text, not as its escaped quotes. The tool catalogue is weighed apart:
// the template writes it out again with spaces after every ':' and ','.
//
// Pure; any thread.
#include <cstdint>
#include <string_view>

namespace tremvalo::agent {

// The tokens of plain text (UTF-8).
int64_t estimatedTextTokens(std::string_view text);
// The tokens of a serialized chat request (chat completions or Ollama's
// /api/chat form); a body that is not JSON counts as its text.
int64_t estimatedRequestTokens(std::string_view body);

}  // namespace tremvalo::agent
