/*
 * Names and removes temporary video files and formats rates as text; a fresh UUID keeps
 * simultaneous outputs apart.
 */
#include "services/generation/MediaJobs.h"

#include <QFile>
#include <QString>
#include <cmath>

#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/Uuid.h"

namespace tremvalo::mediajobs {

std::string temporaryOutput(const std::string& prefix) {
  const std::optional<std::string> folder = privateTemporaryFolder();
  if (!folder) return {};
  return *folder + "/" + prefix + uuid::make() + ".mp4";
}

void removeFile(const std::string& path) { QFile::remove(QString::fromStdString(path)); }

std::string decimal(double value) {
  if (!std::isfinite(value)) return "0.0";
  QString text = QString::number(value, 'g', 15);
  // Whole numbers gain a fraction, so 30 prints as "30.0"; text with an exponent, such as "1e+20",
  // stays as it is.
  if (!text.contains('.') && !text.contains('e')) text += ".0";
  return text.toStdString();
}

}  // namespace tremvalo::mediajobs
