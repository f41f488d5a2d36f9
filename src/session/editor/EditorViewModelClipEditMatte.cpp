// Solid-colour mattes: a PNG of one colour, sized from the active
// timeline, written into the package's media folder and imported as an
// image asset.
#include <filesystem>
#include <memory>
#include <system_error>

#include <QPointer>

#include "core/models/Matte.h"
#include "core/models/MediaAsset.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/QtFileName.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

using Failure = EditorViewModel::MatteFailure;

Failure matteFailure(Matte::Error e) {
  return {e == Matte::Error::noProject ? Failure::Kind::noProject : Failure::Kind::renderFailed,
          std::string(Matte::description(e))};
}

// Creates the folder when missing; the file system's words when it cannot.
// A media folder that is a link is not written through.
std::optional<std::string> makeFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
  if (auto refused = files::plainFileRefusal(folder.string(), file.string())) return refused;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error.message() + ": " + folder.string();
  return std::nullopt;
}

}  // namespace

void EditorViewModel::createSizedMatte(const std::string& hex, int64_t width, int64_t height,
                                       std::optional<std::string> folderId, std::string name, MatteDone done) {
  if (!projectURL_) {
    done(unexpected(matteFailure(Matte::Error::noProject)));
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(filename::localPath(*projectURL_)) / "media";
  // Each matte takes a fresh name, so two at once never share a file.
  const std::filesystem::path file = folder / ("matte-" + uuid::make().substr(0, 8) + ".png");
  if (auto error = makeFolder(folder, file)) {
    done(unexpected(Failure{Failure::Kind::fileSystem, *error}));
    return;
  }
  auto png = Matte::png(hex, width, height);
  if (!png) {
    done(unexpected(matteFailure(png.error())));
    return;
  }

  // Written off the main thread and atomically: a crash mid-write leaves
  // no half PNG in the package.
  QFuture<std::optional<std::string>> written =
      async::runDetached([folder, file, bytes = std::move(*png)]() -> std::optional<std::string> {
        if (auto error = makeFolder(folder, file)) return error;
        auto result = files::writeAtomically(file.string(), bytes);
        if (!result) return result.error().message;
        return std::nullopt;
      });
  QPointer<EditorViewModel> session(this);
  written.then(this, [session, file, folderId = std::move(folderId), name = std::move(name),
                      done = std::move(done)](std::optional<std::string> error) mutable {
    if (!session) return;
    if (error) {
      done(unexpected(Failure{Failure::Kind::fileSystem, *error}));
      return;
    }
    auto asset = std::make_shared<MediaAsset>(uuid::make(), filename::fileUrl(file.string()),
                                              ClipType::image, name, 0.0);
    asset->setHasAudio(false);
    asset->setFolderId(folderId);
    session->importMediaAsset(asset, false);
    session->finalizeImportedAsset(asset, [session, asset, done = std::move(done)](bool) {
      if (!session) return;
      if (session->onProjectCheckpointRequired) session->onProjectCheckpointRequired();
      done(asset);
    });
  });
}

}  // namespace tremvalo
