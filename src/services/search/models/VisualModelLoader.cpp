/*
 * Drives the model from the stored switch through lookup, download and loading to a ready
 * embedder, and back when it is switched off or removed. State, progress and failure text change
 * together in applyState(), which signals observers. The slow work is awaited in coroutines, which
 * hold the loader through a QPointer and test it after a wait before touching members again. A
 * successful load publishes the embedder and then asks VisualSearchCoordinator to sweep; switching
 * off or removing waits for the coordinator before the embedder is dropped.
 */
#include "services/search/models/VisualModelLoader.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <filesystem>

#include "core/platform/async/Async.h"
#include "core/platform/async/Observable.h"
#include "core/platform/base/BundledResources.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/search/SearchIndexConfig.h"
#include "services/search/VisualSearchCoordinator.h"

namespace tremvalo {

namespace {

// Returns a reference to the pointer itself, so shared() and setShared() work on the same slot.
std::unique_ptr<VisualModelLoader>& slot() {
  static std::unique_ptr<VisualModelLoader> loader;
  return loader;
}

// The manifest of this build when its resource cannot be read: no archive
// is published, so there is nothing to check a download against.
ModelDownloader::Manifest unpublishedManifest() {
  // The spec values matter even without a published archive, since prepare() looks for an
  // installed model with this manifest.
  ModelDownloader::Manifest m;
  m.model = "siglip2-base-patch16-256";
  m.version = 1;
  m.embeddingDim = 768;
  m.imageSize = 256;
  m.contextLength = 64;
  m.imageEncoder = {"ImageEncoder.onnx.zip", "", 91700398};
  m.textEncoder = {"TextEncoder.onnx.zip", "", 258593083};
  m.tokenizer = {"tokenizer.zip", "", 5460173};
  return m;
}

// Either embedder is set and failure is empty, or embedder is null and failure says why; load()
// tests only the embedder.
struct Loaded {
  std::shared_ptr<const VisualEmbedder> embedder;
  std::string failure;
};

// Runs on a worker thread and touches no loader state. The tokenizer gets the spec's contextLength
// so that its id count fits the text encoder's input shape.
Loaded loadEmbedder(const ModelDownloader::InstalledModel& model) {
  auto tokenizer = TextTokenizer::load(model.tokenizerFolder, model.spec.contextLength);
  if (!tokenizer) return {nullptr, tokenizer.error().message};
  auto embedder = VisualEmbedder::load(model.imageEncoderPath, model.textEncoderPath, *tokenizer, model.spec);
  if (!embedder) return {nullptr, describe(embedder.error())};
  // One text encoding warms the model up; a model that cannot do it is no model.
  if (auto warm = (*embedder)->encodeText("warm up"); !warm) return {nullptr, describe(warm.error())};
  return {*embedder, {}};
}

}  // namespace

VisualModelLoader& VisualModelLoader::shared() {
  auto& s = slot();
  if (!s) s = std::make_unique<VisualModelLoader>();
  return *s;
}

// Replacing the loader destroys the previous one, so references from earlier shared() calls become
// invalid. After a null is set, shared() creates a new loader.
void VisualModelLoader::setShared(std::unique_ptr<VisualModelLoader> loader) { slot() = std::move(loader); }

bool VisualModelLoader::enabledPreference() { return SearchIndexConfig::enabled(); }

std::string VisualModelLoader::modelsDirectory() {
  // Without HOME, Qt can take the root directory as home, which would give an absolute path and
  // pass the check below.
  if (qEnvironmentVariableIsEmpty("HOME")) return {};
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) return {};
  return QFile::encodeName(base + QStringLiteral("/TremvaloStudio/Models")).toStdString();
}

// The resource is read anew on each call, with a limit of 1 MiB. A missing, unreadable or
// unparsable manifest ends in the same fallback.
ModelDownloader::Manifest VisualModelLoader::expectedManifest() {
  const auto path = BundledResources::url("search/model-manifest.json");
  if (!path) return unpublishedManifest();
  auto text = files::readAll(path->string(), int64_t{1} << 20);
  if (!text) return unpublishedManifest();
  auto manifest = ModelDownloader::Manifest::fromJson(*text);
  return manifest ? *manifest : unpublishedManifest();
}

bool VisualModelLoader::downloadOffered() {
  return !SearchIndexConfig::hostedURLs().empty() || expectedManifest().isPublished();
}

QString VisualModelLoader::unavailableReason() {
  return QStringLiteral("для цієї збірки модель не опублікована, тож завантажити її нема звідки");
}

VisualModelLoader::VisualModelLoader() : enabled_(enabledPreference()) {}

void VisualModelLoader::setState(State state) { applyState(state, 0, {}); }

// Observers hear one signal after all three fields are set, and none when nothing changed: a
// repeated 0.5 is silent, while 0.5 to 0.6 signals though the state stays downloading.
void VisualModelLoader::applyState(State state, double progress, std::string failure) {
  if (state_ == state && progress_ == progress && failure_ == failure) return;
  state_ = state;
  progress_ = progress;
  failure_ = std::move(failure);
  emit stateChanged();
}

// Changes the value in memory only; setEnabled() also stores the preference and starts the
// follow-up work.
void VisualModelLoader::setEnabledValue(bool enabled) {
  observe::assign(this, enabled_, enabled, &VisualModelLoader::enabledChanged);
}

QCoro::Task<> VisualModelLoader::prepare() {
  // A call during a running load returns at once without waiting for it. A failed state is not
  // retried here; download() is the way out of it.
  if (!enabled_ || state_ != State::unknown) co_return;
  auto model = ModelDownloader::installed(expectedManifest(), modelsDirectory());
  if (!model) {
    setState(State::notInstalled);
    co_return;
  }
  // Set before the first wait, so that another prepare() stops at the guard above.
  setState(State::preparing);
  co_await load(*model);
}

QCoro::Task<> VisualModelLoader::load(ModelDownloader::InstalledModel model) {
  // Taken before the wait, because the loader may be destroyed while the pool works; the job
  // itself holds only a copy of the model.
  QPointer<VisualModelLoader> self(this);
  auto work = async::runDetached([model] { return loadEmbedder(model); });
  Loaded loaded = co_await work;
  if (!self) co_return;
  if (!loaded.embedder) {
    applyState(State::failed, 0, loaded.failure);
    Log::search().error("search model load failed: " + loaded.failure);
    co_return;
  }
  // Stored before the state changes, so a slot reacting to ready already finds the embedder.
  embedder_ = loaded.embedder;
  setState(State::ready);
  Log::search().notice("search model ready dim=" + std::to_string(embedder_->spec().embeddingDim));
  VisualSearchCoordinator::sweepAll();
}

void VisualModelLoader::download() {
  if (state_ == State::downloading || state_ == State::preparing || state_ == State::ready) return;
  // Changes the state before the task starts, so a second call returns at the check above.
  applyState(State::downloading, 0, {});
  async::startTask([self = QPointer<VisualModelLoader>(this)] { return runDownload(self); });
}

QCoro::Task<> VisualModelLoader::runDownload(QPointer<VisualModelLoader> self) {
  const auto progress = [self](double fraction) {
    // A report that comes after the state has moved on is dropped and cannot bring downloading
    // back.
    if (self && self->state_ == State::downloading) self->applyState(State::downloading, fraction, {});
  };
  auto result = co_await self->downloader_.install(expectedManifest(), SearchIndexConfig::hostedURLs(), progress,
                                                   modelsDirectory());
  if (!self) co_return;
  if (!result) {
    const std::string message = describe(result.error());
    self->applyState(State::failed, 0, message);
    Log::search().error("model download failed: " + message);
    co_return;
  }
  // The switch went off during the download. Going to unknown lets a later prepare() look for the
  // installed model.
  if (!self->enabled_) {
    self->setState(State::unknown);
    co_return;
  }
  // Calls load() directly, since prepare() would return at once in any state but unknown.
  self->setState(State::preparing);
  co_await self->load(*result);
}

void VisualModelLoader::setEnabled(bool enabled) {
  UserDefaults::standard().setBool(QString::fromLatin1(kEnabledKey), enabled);
  setEnabledValue(enabled);
  async::startTask([self = QPointer<VisualModelLoader>(this), enabled] { return followSwitch(self, enabled); });
}

QCoro::Task<> VisualModelLoader::followSwitch(QPointer<VisualModelLoader> self, bool enabled) {
  if (!self) co_return;
  if (enabled) {
    co_await self->prepare();
    if (self) VisualSearchCoordinator::sweepAll();
    co_return;
  }
  // Indexing is cancelled and awaited before the embedder is released. Anyone still holding the
  // shared pointer keeps the object alive.
  co_await VisualSearchCoordinator::cancelAll();
  if (!self) co_return;
  self->embedder_.reset();
  // Other states stay: a running download goes on, and notInstalled or failed remains visible.
  if (self->state_ == State::ready || self->state_ == State::preparing) self->setState(State::unknown);
}

QCoro::Task<> VisualModelLoader::remove() {
  QPointer<VisualModelLoader> self(this);
  co_await VisualSearchCoordinator::resetAll();
  if (!self) co_return;
  embedder_.reset();
  setState(State::notInstalled);
  const std::string folder = modelsDirectory();
  if (folder.empty()) co_return;
  // The folder is captured by value and no member is used after this wait, so the loader need not
  // outlive the deletion. The error_code overload reports file errors without throwing.
  QFuture<void> removal = async::runDetached([folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  co_await removal;
}

}  // namespace tremvalo
