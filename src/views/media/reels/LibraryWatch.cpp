#include "views/media/reels/LibraryWatch.h"

#include <QObject>
#include <QPointer>

#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

void watchLibrary(QObject& owner, EditorViewModel& session, std::function<void()> changed) {
  // One receiver per library version: replacing it drops the connections
  // to items that left.
  auto receiver = std::make_shared<QPointer<QObject>>();
  auto follow = [&owner, &session, receiver, changed] {
    delete receiver->data();
    *receiver = new QObject(&owner);
    for (const MediaAssetRef& asset : session.mediaAssets())
      QObject::connect(asset.get(), &MediaAsset::durationChanged, receiver->data(), [changed] { changed(); });
  };
  follow();
  QObject::connect(&session, &EditorViewModel::mediaAssetsChanged, &owner, [follow, changed] {
    follow();
    changed();
  });
}

}  // namespace tremvalo
