#pragma once
// The cloud generation models the backend offers the signed-in account,
// and one generation whose result comes back as a local file. Main
// thread; the requests are awaited there.
//
// Results are kept in resultFolder() (CloudFiles.h), beside the program's
// data rather than in a temporary folder: the library refers to files
// where they lie, so a result must survive a reboot. The server's model id enters the
// file name reduced to [A-Za-z0-9._-]; a result address is fetched only
// over https (or http on loopback while the backend itself is there) and
// must answer 2xx ("Сервер не повернув медіа." otherwise); it is streamed
// to its file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"

namespace tremvalo::CloudGeneration {

struct Model {
  std::string id;
  std::string kind;  // "image", "video", "music", or whatever the backend names
  std::string label;
  bool available = false;
  bool operator==(const Model&) const = default;
};

// The reply's "models" array, in the server's order. Every model needs all
// four keys with the right types, else the whole list fails; the error is
// the decoder's description.
Expected<std::vector<Model>, QString> decodeModels(const QByteArray& body);

// Without a token "Увійдіть у Tremvalo."; a transport failure gives its
// own description; any reply, error statuses too, is decoded as the list.
QCoro::Task<Expected<std::vector<Model>, QString>> models();

// "png" for "image", "mp4" for "video", "mp3" for "music", else "bin".
QString fileExtension(const std::string& kind);
QString resultFolder();
// The model id with every character outside [A-Za-z0-9._-] left out.
QString fileNameSafe(const std::string& modelId);

// Generated results are short clips and pictures; a download stops at this
// size, as the generation jobs' results do.
inline constexpr int64_t kMaxResultBytes = int64_t(5) << 30;
// The file of the generated media, or the message of the failure. The
// kind only picks the extension; seconds and the image go only when given.
QCoro::Task<Expected<QString, QString>> generate(std::string model, std::string kind, std::string prompt,
                                                 std::optional<int64_t> seconds, std::optional<std::string> imageB64);

}  // namespace tremvalo::CloudGeneration
