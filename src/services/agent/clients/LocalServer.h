#pragma once
// What a model server on the user's side offers the agent, read the way
// each server tells it: Ollama (known by GET {root}/api/version, whatever
// address or preset) lists its models at /api/tags and tells each one's
// trained length (model_info["<arch>.context_length"]) and capabilities at
// POST /api/show; an OpenAI-compatible server lists at {base}/models, with
// vLLM's max_model_len there and llama.cpp's n_ctx at /props; LM Studio's
// own list (/api/v1/models, else /api/v0/models) gives the context a loaded
// model runs with and tells embedding models apart. Embedding models are
// never offered as agent models. {root} is the base address without a
// trailing /v1.
//
// Every request goes to the named address only (no redirect), with the key
// as a Bearer header when there is one, and is bounded in time and size.
// Main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"

namespace tremvalo::agent {

// A model the agent may be run on.
struct LocalModel {
  std::string id;
  // The window the server runs it with, or (Ollama) the length it was
  // trained for; 0: not told.
  int64_t contextTokens = 0;
  // The server says it cannot call tools (Ollama's capabilities).
  bool lacksTools = false;
  bool operator==(const LocalModel&) const = default;
};

struct LocalServerModels {
  bool ollama = false;
  std::vector<LocalModel> models;
};

namespace LocalServer {

QUrl root(const QUrl& base);
// None when nothing answered at all.
QCoro::Task<std::optional<bool>> isOllama(QUrl base, std::string apiKey);
// One Ollama model as /api/show tells it; none for an embedding model.
QCoro::Task<Expected<LocalModel, QString>> ollamaModel(QUrl base, std::string apiKey, std::string model);
// The server's agent models; a text saying why when there is no list.
QCoro::Task<Expected<LocalServerModels, QString>> listModels(QUrl base, std::string apiKey);

// The readings of one reply, for the stubs' tests.
std::optional<LocalModel> ollamaModelFrom(const std::string& id, const std::string& showBody);
// LM Studio's list: (embedding ids, loaded contexts by id); false when the
// body is not one.
struct LMStudioList {
  std::vector<std::string> embeddings;
  std::vector<std::pair<std::string, int64_t>> loaded;
};
std::optional<LMStudioList> lmStudioListFrom(const std::string& body);

}  // namespace LocalServer

}  // namespace tremvalo::agent
