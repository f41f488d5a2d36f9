/*
 * Hands out the first bundled resource root as a QString, decoding its bytes as a local file name.
 */
#include "services/app/AppResources.h"

#include <QFile>

#include "core/platform/base/BundledResources.h"

namespace tremvalo::AppResources {

QString directory() {
  const std::vector<std::filesystem::path> roots = BundledResources::roots();
  return roots.empty() ? QString() : QFile::decodeName(roots.front().c_str());
}

}  // namespace tremvalo::AppResources
