/*
 * Turns dropped data and clipboard contents into imports or moves on an EditorViewModel. Each
 * entry point first extracts local-file URLs, and those win over text in a drop and over image
 * data in a paste. File imports run as coroutines whose tasks nobody awaits, and pasted images go
 * through a callback chain, so an entry point can return while the work is still going on.
 */
#include "views/media/library/MediaTabDrops.h"

#include <memory>

#include <QMimeData>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"
#include "views/media/library/MediaTabState.h"

namespace tremvalo::MediaTabDrops {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");

// Parameters are taken by value so that they live in the coroutine frame: the caller drops the
// task at once, and references to its locals would dangle after the first suspension.
QCoro::Task<> runImport(QPointer<EditorViewModel> session, std::vector<QUrl> urls,
                        std::optional<std::string> folderId) {
  if (!session) co_return;
  co_await session->importFinderItems(std::move(urls), std::move(folderId));
}

// Tries each image type in turn until one becomes an asset.
void pasteImage(QPointer<EditorViewModel> session, std::vector<std::pair<QByteArray, std::string>> images,
                size_t next, std::optional<std::string> folderId) {
  if (!session || next >= images.size()) return;
  // Copies the pair out of the vector, because the callback below takes the vector over by move
  // while bytes and ext are still needed as arguments.
  auto [bytes, ext] = images[next];
  session->importPastedImageData(
      bytes, ext, [session, images = std::move(images), next, folderId](MediaAssetRef asset) mutable {
        // The session may be gone by the time the callback runs, so it is tested again before
        // either the retry or the move.
        if (!session) return;
        if (!asset) {
          pasteImage(session, std::move(images), next + 1, std::move(folderId));
          return;
        }
        if (folderId) session->moveAssetsToFolder({asset->id()}, folderId);
      });
}

}  // namespace

std::vector<QUrl> localFileUrls(const QByteArray& uriList) {
  std::vector<QUrl> out;
  for (QByteArray line : uriList.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(line);
    if (url.isValid() && url.isLocalFile()) out.push_back(url);
  }
  return out;
}

std::vector<QUrl> localFileUrls(const QMimeData& data) {
  if (!data.hasFormat(kUriList)) return {};
  return localFileUrls(data.data(kUriList));
}

void importAll(EditorViewModel& session, std::vector<QUrl> urls, std::optional<std::string> folderId) {
  if (urls.empty()) return;
  runImport(QPointer<EditorViewModel>(&session), std::move(urls), std::move(folderId));
}

bool accepts(const QMimeData& data) { return !localFileUrls(data).empty() || data.hasText(); }

bool dropInto(EditorViewModel& session, const QMimeData& data, const std::optional<std::string>& folderId) {
  const auto urls = localFileUrls(data);
  if (!urls.empty()) {
    // Each URL gets its own coroutine and its own copy of folderId, so three dropped files start
    // three separate imports.
    for (const QUrl& url : urls) runImport(QPointer<EditorViewModel>(&session), {url}, folderId);
    return true;
  }
  if (data.hasText()) {
    MediaTabState::resolveTextDrop(data.text().toStdString(), folderId, session);
    return true;
  }
  return false;
}

bool clipboardHasImportableMedia(const QMimeData* data) {
  return data && (data->hasFormat(kUriList) || data->hasFormat(kPng) || data->hasFormat(kTiff));
}

void handleClipboardPaste(const QMimeData* data, std::optional<std::string> folderId, EditorViewModel& session) {
  if (!data) return;
  if (auto urls = localFileUrls(*data); !urls.empty()) {
    importAll(session, std::move(urls), std::move(folderId));
    return;
  }
  // Copied now: the clipboard may change while an import runs.
  std::vector<std::pair<QByteArray, std::string>> images;
  // Order sets priority: pasteImage starts at index 0 and reaches TIFF only if PNG yields no
  // asset. With neither format the list is empty and it returns at once.
  if (data->hasFormat(kPng)) images.emplace_back(data->data(kPng), "png");
  if (data->hasFormat(kTiff)) images.emplace_back(data->data(kTiff), "tiff");
  pasteImage(QPointer<EditorViewModel>(&session), std::move(images), 0, std::move(folderId));
}

}  // namespace tremvalo::MediaTabDrops
