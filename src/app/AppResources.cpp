/*
 * Takes the first of the bundled resource roots as the folder, decoding its native path for Qt.
 */
#include "app/AppResources.h"

#include <QFile>

#include "platform/base/BundledResources.h"

namespace tremvalo::AppResources {

QString directory() {
  const std::vector<std::filesystem::path> roots = BundledResources::roots();
  return roots.empty() ? QString() : QFile::decodeName(roots.front().c_str());
}

}  // namespace tremvalo::AppResources
