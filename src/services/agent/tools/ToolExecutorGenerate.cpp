/*
 * Runs the agent's cloud tools: generating media, listing the models, upscaling an asset and
 * saving a memory. Generation fetches the model listing, checks the requested id against it, waits
 * for the generated file and imports that into the editor; the legacy entry first settles on a
 * model and then takes the same path. Upscaling does not wait for its result but submits a job and
 * answers with a placeholder id. Failures leave as ToolError. The one state kept here is the
 * memory-saved handler, which has to be set before a save if that save is to be announced.
 */
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/account/CloudGeneration.h"
#include "engine/editor/ToolError.h"
#include "engine/generation/ModelConfigs.h"
#include "services/agent/tools/CloudRequests.h"
#include "services/agent/tools/CloudTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "session/editor/EditorViewModel.h"
#include "session/generation/EditSubmitter.h"

namespace tremvalo::cloud_tools {
namespace {

constexpr std::chrono::milliseconds kMemoryTimeout{60000};
constexpr const char* kProviders = "Replicate, fal.ai, ElevenLabs";

// A function-local static, built on first use, so setting the handler does not depend on the order
// in which other globals are initialised.
std::function<void()>& memorySaved() {
  static std::function<void()> handler;
  return handler;
}

QCoro::Task<std::vector<CloudGeneration::Model>> modelList() {
  auto listing = CloudGeneration::models();
  auto models = co_await std::move(listing);
  // Turns a failed listing into a ToolError here, so the callers can use the vector without
  // testing it.
  if (!models) throw ToolError{models.error().toStdString()};
  co_return std::move(*models);
}

}  // namespace

// Replaces any earlier handler. An empty function turns the notice off, since remember tests the
// handler before calling it.
void setMemorySavedHandler(std::function<void()> handler) { memorySaved() = std::move(handler); }

// The editor comes as a QPointer and the arguments by value because the coroutine outlives the
// call that starts it: it waits for the listing, perhaps a frame capture, and the generation.
QCoro::Task<ToolResult> generateMedia(QPointer<EditorViewModel> editor, Json args) {
  const std::string prompt = requireString(args, "prompt");
  const std::string modelId = requireString(args, "model");
  auto listing = modelList();
  const std::vector<CloudGeneration::Model> models = co_await std::move(listing);
  const CloudGeneration::Model* model = nullptr;
  for (const auto& m : models)
    if (m.id == modelId) {
      model = &m;
      break;
    }
  if (!model) {
    // The error lists every id, unavailable ones included, so the model can correct its next call.
    std::string ids;
    for (const auto& m : models) ids += (ids.empty() ? "" : ", ") + m.id;
    throw ToolError{"Невідома модель '" + modelId + "'. Доступні: " + ids};
  }
  if (!model->available)
    throw ToolError{"Модель '" + modelId + "' недоступна — провайдер не підключений в адмінці Tremvalo."};
  const CloudGeneration::Model chosen = *model;
  // A failed capture (an empty timeline, a render failure) leaves the
  // prompt alone.
  std::optional<std::string> image;
  // Only ToolError is swallowed around the capture; any other exception still ends the call.
  // Without frameTimeSeconds, image stays empty and the prompt goes alone.
  if (auto at = argDouble(args, "frameTimeSeconds")) {
    try {
      auto capturing = renderFrameB64(editor, *at);
      image = co_await std::move(capturing);
    } catch (const ToolError&) {
    }
  }
  const std::optional<int64_t> seconds = argInt(args, "seconds");
  auto generating = CloudGeneration::generate(chosen.id, chosen.kind, prompt, seconds, image);
  auto file = co_await std::move(generating);
  if (!file) throw ToolError{file.error().toStdString()};
  // The editor may have been destroyed during the waits, which sets the QPointer to null, so it is
  // tested again before the import.
  if (!editor) throw ToolError{"Editor not available"};
  MediaAssetRef asset = editor->addMediaAsset(QUrl::fromLocalFile(*file), std::nullopt);
  // The file already exists at this point, so the error gives its full path; the success text
  // gives only the file name.
  if (!asset) throw ToolError{"Згенеровано, але не вдалось імпортувати " + file->toStdString() + "."};
  co_return ToolResult::text("Згенеровано (" + chosen.label + ") і додано в медіатеку: id " + asset->id() + ", файл " +
                             QFileInfo(*file).fileName().toStdString() +
                             ". Далі розмісти кліп на таймлайні, якщо доречно.");
}

// Keeps the caller's model if its id is in the listing, otherwise picks one by kind, then hands
// over to generateMedia. Only the id is compared here: a listed but unavailable model is kept, and
// generateMedia refuses it.
QCoro::Task<ToolResult> legacyGenerate(QPointer<EditorViewModel> editor, Json args, std::string kind) {
  auto listing = modelList();
  const std::vector<CloudGeneration::Model> models = co_await std::move(listing);
  const auto named = args.find("model");
  const bool listed = named != args.end() && named->is_string() &&
                      std::any_of(models.begin(), models.end(),
                                  [&](const CloudGeneration::Model& m) { return m.id == named->get<std::string>(); });
  if (!listed) {
    // Takes the first match in listing order. With kind "video" and a listing of A (video,
    // unavailable), B (image) and C (video, available), the pick is C.
    auto pick = std::find_if(models.begin(), models.end(),
                             [&kind](const CloudGeneration::Model& m) { return m.kind == kind && m.available; });
    if (pick == models.end())
      throw ToolError{"Немає доступної " + kind + "-моделі — підключіть провайдера (" + kProviders +
                      ") в адмінці Tremvalo."};
    // Overwrites an unknown or non-string value as well as filling in a missing one. generateMedia
    // fetches the listing again and checks this id against that second copy.
    args["model"] = pick->id;
  }
  auto generating = generateMedia(editor, std::move(args));
  co_return co_await std::move(generating);
}

QCoro::Task<ToolResult> listGenerationModels() {
  auto listing = modelList();
  const std::vector<CloudGeneration::Model> models = co_await std::move(listing);
  std::string out = "Моделі генерації:\n";
  for (size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    // The heading already ends with a newline, so the first entry needs none.
    if (i) out += "\n";
    out += "• " + m.id + " [" + m.kind + "] — " + m.label;
    if (!m.available) out += " (недоступна: провайдер не підключений)";
  }
  co_return ToolResult::text(out);
}

ToolResult upscaleMedia(EditorViewModel& editor, const Json& args) {
  const std::string ref = requireString(args, "mediaRef");
  MediaAssetRef asset;
  if (auto it = editor.mediaAssetsById().find(ref); it != editor.mediaAssetsById().end()) asset = it->second;
  // An unknown id leaves asset null, so it ends in the same error as a null entry in the map.
  if (!asset) throw ToolError{"Media asset not found: " + ref};
  const std::string type(toString(asset->type()));
  if (asset->type() != ClipType::video && asset->type() != ClipType::image)
    throw ToolError{"Upscale supports video and image assets only (got " + type + ")"};
  if (!AccountService::shared().isSignedIn())
    throw ToolError{"Upscale requires signing in to Tremvalo. Tell the user to sign in."};
  // The list is already narrowed to the asset's type, so a named model that is not found below is
  // reported as not supporting that type.
  const std::vector<UpscaleModelConfig> models = UpscaleModelConfig::models(asset->type());
  std::optional<UpscaleModelConfig> model;
  if (auto wanted = argString(args, "model")) {
    for (const auto& m : models)
      if (m.entry.id == *wanted) {
        model = m;
        break;
      }
    if (!model) {
      std::string ids;
      for (const auto& m : models) ids += (ids.empty() ? "" : ", ") + m.entry.id;
      throw ToolError{"Model '" + *wanted + "' does not support " + type + ". Available: " + ids};
    }
  } else {
    if (models.empty()) throw ToolError{"No upscaler available for " + type + " in the model catalogue"};
    model = models.front();
  }

  std::optional<TrimmedSource> trimmed;
  if (auto clipId = argString(args, "sourceClipId")) {
    const auto clip = editor.clipFor(*clipId);
    if (!clip) throw ToolError{"sourceClipId not found: " + *clipId};
    if (clip->mediaRef != asset->id())
      throw ToolError{"sourceClipId " + *clipId + " references a different asset than the source"};
    if (asset->type() != ClipType::video) throw ToolError{"sourceClipId only applies to video sources"};
    // An untrimmed clip leaves trimmed empty, and the upscale is submitted without a range. The
    // length is in source frames, not timeline frames: a clip of 100 timeline frames at speed 1.5
    // covers 150 source frames.
    if (clip->trimStartFrame > 0 || clip->trimEndFrame > 0)
      trimmed = TrimmedSource{asset->url(), clip->trimStartFrame, clip->trimEndFrame,
                              checked::roundClamped<int64_t>(static_cast<double>(clip->durationFrames) * clip->speed),
                              editor.activeTimeline().fps};
  }
  EditSubmitter::Context context{editor.generationService(), editor, editor.projectURL(), true};
  const auto placeholder = EditSubmitter::submitUpscale(asset, *model, context, trimmed, {}, {});
  // A missing id and an empty id both count as a failed start, so the success text always has an
  // id to show.
  if (!placeholder || placeholder->empty()) throw ToolError{"Failed to start upscale"};
  return ToolResult::text("Upscale started. Placeholder asset ID: " + *placeholder + ". Model: " +
                          model->entry.displayName + ", source: " + asset->name() +
                          (trimmed ? " (trimmed range)" : ""));
}

QCoro::Task<ToolResult> remember(Json args) {
  const std::string content = QString::fromStdString(requireString(args, "content")).trimmed().toStdString();
  if (content.empty()) throw ToolError{"content must not be empty."};
  const auto account = cloud_requests::account();
  if (!account) throw ToolError{"Sign in to Tremvalo to save memory."};
  auto sending = net::HttpClient::shared().send(
      cloud_requests::post(*account, QStringLiteral("api/memories"), kMemoryTimeout, Json{{"content", content}}));
  auto reply = co_await std::move(sending);
  if (!reply) throw ToolError{reply.error().message.toStdString()};
  // The test above catches a request that got no reply; this one catches a reply with an HTTP
  // error status, 400 or higher.
  if (reply->status > 399) throw ToolError{"Cloud memory failed: " + cloud_requests::bodyStart(reply->body, 200)};
  // Runs only after the server accepted the memory, and before the result is returned.
  if (memorySaved()) memorySaved()();
  co_return ToolResult::text("Запам'ятав: «" + content + "». Діє в хмарі та в десктопі.");
}

}  // namespace tremvalo::cloud_tools
