// Reads the picture named on the command line through each reader the
// program has for stills (library thumbnail, the model's image, the
// import probe, the still movie of the composition build, bytes decoded
// from memory) and prints one line per reader: what it made, or "none".
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "core/models/MediaFileKind.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/media/ImageEncoder.h"
#include "core/platform/media/ImageFormat.h"
#include "core/platform/media/Thumbnailer.h"
#include "engine/compositing/MediaFileProbe.h"
#include "engine/compositing/StillImageMovie.h"

using namespace tremvalo;

namespace {
void line(const char* reader, bool made, const std::string& what = {}) {
  std::printf("%s %s\n", reader, made ? (what.empty() ? "made" : what.c_str()) : "none");
}
std::string sizeOf(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::string path = argv[1];
  const auto thumb = Thumbnailer::imageThumbnail(path, 64);
  line("thumbnail", thumb.has_value(), thumb ? sizeOf(thumb->width(), thumb->height()) : "");
  const auto meta = ImageEncoder::metadata(path, 64);
  line("metadata", meta.width.has_value(), meta.width ? sizeOf(*meta.width, meta.height.value_or(0)) : "");
  const auto encoded = ImageEncoder::encode(path);
  line("encode", encoded.has_value(), encoded ? encoded->mime : "");
  const auto native = ImageVideoGenerator::imageNativeSize(path);
  line("native", native.has_value(), native ? sizeOf(int(native->width), int(native->height)) : "");
  line("probe", probesAsMedia(path, ClipType::image));
  line("alpha", ImageVideoGenerator::imageHasAlpha(path));
  const auto still = ImageVideoGenerator::stillVideo(path, "STILL", {64, 64});
  line("still", bool(still));
  const auto bytes = files::readAll(path, 1 << 24);
  const QImage decoded = bytes ? images::decode(QByteArray::fromStdString(*bytes)) : QImage();
  line("decode", !decoded.isNull(), decoded.isNull() ? "" : sizeOf(decoded.width(), decoded.height()));
  const auto kind = clipTypeOfFile(path);
  line("kind", kind.has_value(), kind ? std::string(toString(*kind)) : "");
  return 0;
}
