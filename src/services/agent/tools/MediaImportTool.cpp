#include "services/agent/tools/MediaImportTool.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "core/models/Matte.h"
#include "core/models/MediaAsset.h"
#include "core/models/MediaFileKind.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/ReferenceDate.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/Asset.h"
#include "core/platform/net/HttpClient.h"
#include "engine/compositing/MediaFileProbe.h"
#include "engine/project/ProjectStorage.h"
#include "services/agent/tools/MediaLibraryTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/FinderMediaImport.h"

namespace tremvalo::MediaImportTool {

namespace {

namespace fs = std::filesystem;

constexpr auto kDownloadTimeout = std::chrono::seconds(900);

const char* kAcceptedMimes =
    "Accepted: video/mp4, video/quicktime, audio/mpeg, audio/wav, audio/aac, audio/mp4, audio/aiff, audio/flac, "
    "image/png, image/jpeg, image/tiff, image/heic.";

std::function<bool(const QHostAddress&)>& addressCheck() {
  static std::function<bool(const QHostAddress&)> check = isPublicAddress;
  return check;
}

// Why the URL's host may not be fetched, or none.
QCoro::Task<std::optional<std::string>> addressRefusal(QUrl url) {
  const QString host = url.host();
  QList<QHostAddress> addresses;
  if (QHostAddress literal; literal.setAddress(host)) {
    addresses = {literal};
  } else {
    auto looking = async::runDetached([host] { return QHostInfo::fromName(host); });
    const QHostInfo info = co_await looking;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
      co_return "source.url host could not be resolved: " + host.toStdString();
    addresses = info.addresses();
  }
  for (const QHostAddress& a : addresses)
    if (!addressCheck()(a))
      co_return "source.url must not point to this machine or a private network (" + a.toString().toStdString() + ")";
  co_return std::nullopt;
}

ToolResult written(const Json& out) {
  auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(text ? *text : "{}");
}

void checkpoint(EditorViewModel& editor) {
  if (editor.onProjectCheckpointRequired) editor.onProjectCheckpointRequired();
}

std::string lower(std::string s) { return QString::fromStdString(s).toLower().toStdString(); }

// The library's "media" folder of the open package.
std::string mediaFolder(const EditorViewModel& editor) { return editor.newMediaFolder(); }

const char* kLinkedMediaFolder = "Cannot write into the project's media folder: it is a link or not a folder";

// A placeholder whose file arrives later, registered in the library.
MediaAssetRef placeholder(EditorViewModel& editor, const std::string& extension, ClipType type, std::string name,
                          const std::optional<std::string>& folderId, MediaImportInput input) {
  const std::string id = uuid::make();
  const std::string folder = mediaFolder(editor);
  const std::string path = folder + "/imported-" + id.substr(0, 8) + "." + extension;
  if (!files::isPlainFileIn(folder, path)) throw ToolError{kLinkedMediaFolder};
  const QString file = QString::fromStdString(path);
  auto asset = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(file), type, std::move(name), 0.0);
  asset->setHasAudio(type == ClipType::video);
  asset->setFolderId(folderId);
  input.createdAt = refdate::now();
  asset->setImportInput(input);
  asset->setGenerationStatus(GenerationStatus::downloading());
  editor.importMediaAsset(asset, false);
  checkpoint(editor);
  return asset;
}

ToolResult placeholderResult(const MediaAssetRef& asset, const std::string& verb,
                             const std::string& audioStreams = {}, const std::string& soundBeyondPicture = {}) {
  Json out = {{"mediaRef", asset->id()},
              {"note", verb + " in the background. Poll get_media with ids:[\"" + asset->id() +
                           "\"] until generationStatus clears."},
              {"status", "downloading"},
              {"type", std::string(toString(asset->type()))}};
  if (!audioStreams.empty()) out["audioStreams"] = audioStreams;
  if (!soundBeyondPicture.empty()) out["soundBeyondPicture"] = soundBeyondPicture;
  return written(out);
}

ToolResult readyResult(const MediaAssetRef& asset) {
  return written({{"mediaRef", asset->id()},
                  {"name", asset->name()},
                  {"status", "ready"},
                  {"type", std::string(toString(asset->type()))}});
}

// The file has arrived: probe it, then clear the import record.
void finish(MediaAssetRef asset, QPointer<EditorViewModel> editor) {
  if (!editor) return;
  editor->finalizeImportedAsset(asset, [asset, editor](bool readable) {
    if (!editor) return;
    if (readable) {
      asset->setImportInput(std::nullopt);
      editor->updateManifestMetadata(asset);
    }
    checkpoint(*editor);
  });
}

void fail(const MediaAssetRef& asset, EditorViewModel& editor, const std::string& message) {
  asset->setGenerationStatus(GenerationStatus::failed(message));
  editor.updateManifestMetadata(asset);
  checkpoint(editor);
}

// The copy reads the descriptor the probe read, never the name again.
QCoro::Task<> copyInBackground(MediaAssetRef asset, std::string source, std::shared_ptr<files::OpenedFile> file,
                               QPointer<EditorViewModel> editor) {
  const std::string destination = filename::localPath(asset->url());
  auto copying = async::runDetached(
      [from = file->path(), file, destination] { return FileIO::copyReplacingDestination(from, destination); });
  const auto copied = co_await copying;
  if (!editor) co_return;
  if (copied) {
    finish(asset, editor);
    co_return;
  }
  const std::string message = copied.error().description();
  Log::project().error("import_media copy failed path=" + source + " error=" + message);
  fail(asset, *editor, message);
}

QCoro::Task<> downloadInBackground(MediaAssetRef asset, QUrl address, QPointer<EditorViewModel> editor) {
  const fs::path destination(filename::localPath(asset->url()));
  // The body lands in a hidden sibling of the destination and is moved
  // over it only once it is complete and within the bound.
  const std::string part = (destination.parent_path() / ("." + destination.filename().string() + ".part")).string();
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  net::HttpRequest request;
  request.url = address;
  request.timeout = kDownloadTimeout;
  // Each redirect's address is checked like the first one.
  request.followRedirects = false;
  net::DownloadOptions options;
  options.maxBytes = kMaxDownloadBytes;
  // Signed queries carry secrets: the log names scheme, host and path only.
  const std::string shown = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                .toString()
                                .toStdString();
  std::optional<std::string> failure;
  for (int hops = 0;; ++hops) {
    auto downloading = net::HttpClient::shared().download(request, filename::qtText(part), options);
    const auto response = co_await downloading;
    if (!response) {
      failure = response.error().message.toStdString();
      break;
    }
    const auto location = response->header("Location");
    if (response->status >= 300 && response->status <= 399 && location) {
      const QUrl next = request.url.resolved(QUrl::fromEncoded(*location));
      if (hops >= 5) {
        failure = "too many redirects";
      } else if (next.scheme().toLower() != "https" || !next.userName().isEmpty() || next.host().isEmpty()) {
        failure = "redirected to an address that is not plain https";
      } else {
        auto checking = addressRefusal(next);
        failure = co_await checking;
      }
      if (failure) break;
      request.url = next;
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      failure = "server returned HTTP " + std::to_string(response->status);
      break;
    }
    // Whatever the server calls it, only media is taken in.
    auto probing = async::runDetached([path = part, type = asset->type()] { return probesAsMedia(path, type); });
    if (!co_await probing) {
      failure = "the downloaded file is not " + std::string(toString(asset->type())) + " media";
      break;
    }
    auto moving = async::runDetached([from = part, to = destination.string()] {
      return FileIO::moveReplacingDestination(from, to, kMaxDownloadBytes);
    });
    const auto moved = co_await moving;
    if (!moved) failure = moved.error().description();
    break;
  }
  if (failure) fs::remove(part, ec);
  if (!editor) co_return;
  if (!failure) {
    finish(asset, editor);
    co_return;
  }
  Log::project().error("import_media download failed url=" + shown + " error=" + *failure);
  fail(asset, *editor, *failure);
}

QCoro::Task<ToolResult> importFromPath(QPointer<EditorViewModel> editor, std::string path,
                                       std::optional<std::string> name, std::optional<std::string> folderId) {
  struct Status {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    bool leavesPackage = false;
  };
  std::optional<std::string> package;
  if (const auto project = editor->projectURL()) package = filename::localPath(*project);
  auto looking = async::runDetached([path, package] {
    std::error_code ec;
    const fs::file_status s = fs::status(path, ec);
    return Status{!ec && fs::exists(s), fs::is_directory(s), fs::is_regular_file(s),
                  package && files::leavesThroughLink(*package, path)};
  });
  const Status status = co_await looking;
  if (!editor) throw ToolError{"Editor not available"};
  if (!status.exists) throw ToolError{"File not found: " + path};
  // A shared package may carry a link to the user's own files; what it
  // leads to never becomes one of the package's files.
  if (status.leavesPackage) throw ToolError{"Refused: " + path + " is a link that leads out of the project"};
  const QUrl url = filename::fileUrl(path);
  if (status.isDirectory) {
    // Media only: a folder's notes become project documents only through
    // the user's own import.
    auto importing = importFinderMediaOnly(*editor, {url}, folderId);
    const EditorViewModel::MediaImportSummary summary = co_await importing;
    if (!editor) throw ToolError{"Editor not available"};
    if (summary.assetCount < 1) throw ToolError{"No supported media found in folder: " + path};
    co_return written({{"folders", summary.folderCount},
                       {"imported", summary.assetCount},
                       {"note", "Imported from '" + url.fileName().toStdString() + "', mirroring its structure. See get_media."},
                       {"status", "ready"}});
  }
  // Pipes, devices and sockets are never read.
  if (!status.isRegular) throw ToolError{"Not a regular file: " + path};
  const std::string extension = lower(QFileInfo(filename::qtText(path)).suffix().toStdString());
  const std::optional<ClipType> type = clipTypeOfFile(path);
  if (!type)
    throw ToolError{"Unsupported file extension '." + extension +
                    "'. Supported: mov/mp4/m4v/mkv/webm/avi/mpg/mpeg/ts/m2ts/mts/ogv/dv/mxf, "
                    "mp3/wav/aac/m4a/aiff/aifc/flac/ogg/opus, png/jpg/jpeg/tiff/heic/gif, json (Lottie)."};
  // Opened once: the probe and the copy read this one descriptor, so what
  // was judged is what is copied however the name changes meanwhile. A
  // file inside the package is opened beneath the package's folder: no
  // link out of it and no /proc link is followed, however long the chain.
  auto opening = async::runDetached([path, package] {
    std::error_code ec;
    const fs::path asked = fs::absolute(path, ec).lexically_normal();
    const fs::path folder = package ? fs::path(*package).lexically_normal() : fs::path();
    // Outside it, no road through /proc is taken (/proc/self/cwd/… needs
    // no user name), and a file an open package withholds stays out
    // however it is spelled.
    auto opened = package && files::isWithin(asked, folder)
                      ? files::openBeneath(folder.string(), asked.lexically_relative(folder).string())
                      : files::openAvoidingProc(path);
    using Opened = std::pair<std::shared_ptr<files::OpenedFile>, std::string>;
    if (!opened) return Opened{nullptr, opened.error().message};
    if (files::isWithheldFile(*opened))
      return Opened{nullptr, path + " is a file outside a package that its project names and the user has not "
                                    "accepted for it"};
    return Opened{std::make_shared<files::OpenedFile>(std::move(*opened)), std::string()};
  });
  const auto [file, openError] = co_await opening;
  if (!editor) throw ToolError{"Editor not available"};
  if (!file) throw ToolError{"Refused: " + openError};
  // The extension alone proves nothing: only a file that reads as that
  // media is copied into the package, and what is probed is the
  // descriptor the copy reads (a .lottie told by its name).
  // A movie container holding only sound comes in as sound.
  auto probing = async::runDetached([path, file, listed = *type] {
    const std::string read = file->path();
    const std::optional<ClipType> kind = probedMediaKind(read, listed, path);
    std::string note, beyond;
    if (kind == ClipType::video || kind == ClipType::audio)
      if (auto asset = Asset::probe(read)) {
        note = asset->audioStreamsNote();
        if (kind == ClipType::video) beyond = asset->soundBeyondPictureNote();
      }
    return std::tuple{kind, note, beyond};
  });
  const auto [readAs, audioStreams, soundBeyondPicture] = co_await probing;
  if (!editor) throw ToolError{"Editor not available"};
  if (!readAs)
    throw ToolError{"Unsupported " + std::string(*type == ClipType::lottie ? "Lottie" : toString(*type)) + " file: " +
                    url.fileName().toStdString()};
  if (!editor->projectURL()) throw ToolError{"No project is open; cannot import from path"};
  MediaImportInput input;
  input.sourcePath = filename::localPath(url);
  const MediaAssetRef asset =
      placeholder(*editor, extension, *readAs, name.value_or(QFileInfo(filename::qtText(path)).completeBaseName().toStdString()),
                  folderId, input);
  copyInBackground(asset, path, file, editor);
  co_return placeholderResult(asset, "Copying", audioStreams, soundBeyondPicture);
}

QCoro::Task<ToolResult> importFromURL(QPointer<EditorViewModel> session, std::string text, std::optional<std::string> mime,
                                      std::optional<std::string> name, std::optional<std::string> folderId) {
  EditorViewModel& editor = *session;
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) throw ToolError{"source.url is not a valid URL"};
  if (url.scheme().toLower() != "https") throw ToolError{"source.url must use https"};
  if (!url.userName().isEmpty() || !url.password().isEmpty()) throw ToolError{"source.url must not embed credentials"};
  if (url.host().isEmpty()) throw ToolError{"source.url has no host"};
  std::string extension;
  if (mime) {
    const auto mapped = fileExtension(*mime);
    if (!mapped) throw ToolError{"Unsupported mimeType '" + *mime + "'. " + kAcceptedMimes};
    extension = *mapped;
  } else {
    extension = lower(QFileInfo(url.path()).suffix().toStdString());
    if (extension.empty() || !clipTypeFromFileExtension(extension))
      throw ToolError{"Cannot infer media type from URL extension " + (extension.empty() ? "(none)" : "." + extension) +
                      ". Set source.mimeType to disambiguate (e.g. 'video/mp4', 'image/png')."};
  }
  const ClipType type = *clipTypeFromFileExtension(extension);
  if (!editor.projectURL()) throw ToolError{"No project is open; cannot import from URL"};
  auto checking = addressRefusal(url);
  if (const auto refusal = co_await checking) throw ToolError{*refusal};
  if (!session) throw ToolError{"Editor not available"};
  std::string fallback = QFileInfo(url.path()).completeBaseName().toStdString();
  if (fallback.empty()) fallback = "Imported asset";
  MediaImportInput input;
  input.sourceURL = url.toString(QUrl::FullyEncoded).toStdString();
  const MediaAssetRef asset = placeholder(*session, extension, type, name.value_or(fallback), folderId, input);
  downloadInBackground(asset, url, session);
  co_return placeholderResult(asset, "Downloading");
}

QCoro::Task<ToolResult> importFromBytes(QPointer<EditorViewModel> editor, std::string base64, std::string mime,
                                        std::optional<std::string> name, std::optional<std::string> folderId) {
  if (static_cast<int64_t>(base64.size()) > kMaxBase64Bytes)
    throw ToolError{"source.bytes is too large (" + std::to_string(base64.size()) +
                    " chars; max 15728640). Use source.url or source.path for larger files."};
  if (!editor->projectURL()) throw ToolError{"No project is open; cannot import bytes"};
  const std::string folder = mediaFolder(*editor);
  auto writing = async::runDetached([base64 = std::move(base64), mime, folder]() -> Expected<std::string, std::string> {
    const auto extension = fileExtension(mime);
    if (!extension) return unexpected("Unsupported mimeType '" + mime + "'. " + kAcceptedMimes);
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    if (bytes.isEmpty()) return unexpected(std::string("source.bytes is not valid non-empty base64"));
    const std::string path = folder + "/imported-" + uuid::make().substr(0, 8) + "." + *extension;
    if (!files::isPlainFileIn(folder, path)) return unexpected(std::string(kLinkedMediaFolder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected("Failed to write bytes to disk: " + ec.message());
    if (auto w = files::writeAtomically(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        !w)
      return unexpected("Failed to write bytes to disk: " + w.error().message);
    return path;
  });
  const Expected<std::string, std::string> file = co_await writing;
  if (!editor) throw ToolError{"Editor not available"};
  if (!file) throw ToolError{file.error()};
  const MediaAssetRef asset = editor->addMediaAsset(filename::fileUrl(*file));
  if (!asset) {
    auto removing = async::runDetached([path = *file] { return QFile::remove(QString::fromStdString(path)); });
    (void)co_await removing;
    throw ToolError{"Failed to register imported asset"};
  }
  if (name) {
    asset->setName(*name);
    MediaManifest manifest = editor->mediaManifest();
    for (MediaManifestEntry& e : manifest.entries)
      if (e.id == asset->id()) {
        e.name = *name;
        editor->setMediaManifest(manifest);
        break;
      }
  }
  if (folderId) editor->moveAssetsToFolder({asset->id()}, folderId);
  co_return readyResult(asset);
}

QCoro::Task<ToolResult> importMatte(QPointer<EditorViewModel> editor, Json matte, std::optional<std::string> name,
                                    std::optional<std::string> folderId) {
  validateUnknownKeys(matte, {"hex", "aspectRatio"}, "source.matte");
  const QString hex = QString::fromStdString(argString(matte, "hex").value_or("")).trimmed();
  if (hex.isEmpty()) throw ToolError{"source.matte requires 'hex'."};
  MatteAspect aspect = MatteAspect::project;
  if (const auto text = argString(matte, "aspectRatio")) {
    const auto parsed = parseMatteAspect(*text);
    if (!parsed)
      throw ToolError{"source.matte: unknown aspectRatio '" + *text +
                      "'. Use one of Project, 16:9, 9:16, 1:1, 4:3, 9:14, 2.4:1."};
    aspect = *parsed;
  }
  // The session answers once, unless it closes first: then the callback
  // is dropped unanswered, its promise ends cancelled and the wait with it.
  auto answer = std::make_shared<std::optional<EditorViewModel::MatteResult>>();
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> done = promise->future();
  promise->start();
  editor->createMatte(hex.toStdString(), aspect, folderId, name,
                      [answer, promise](EditorViewModel::MatteResult r) {
                        *answer = std::move(r);
                        promise->finish();
                      });
  promise.reset();
  co_await done;
  if (!editor || !*answer) throw ToolError{"Editor not available"};
  const EditorViewModel::MatteResult& made = **answer;
  if (!made) throw ToolError{made.error().message};
  co_return readyResult(*made);
}

}  // namespace

// Addresses an import may fetch from: the public internet only. A URL
// from text the agent read must not reach this machine's services or the
// local network; names are resolved and every address they give checked.
// An IPv6 form that carries an IPv4 address (compatible, mapped,
// translated, NAT64, 6to4) is judged by the address it carries; Teredo,
// whose far end is whatever address the tunnel's client names, is refused.
bool isPublicAddress(const QHostAddress& given) {
  QHostAddress address = given;
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    const Q_IPV6ADDR b = address.toIPv6Address();
    const auto zero = [&b](int from, int to) {
      for (int i = from; i < to; ++i)
        if (b[i] != 0) return false;
      return true;
    };
    const auto v4 = [&b](int at) {
      return QHostAddress(quint32(b[at]) << 24 | quint32(b[at + 1]) << 16 | quint32(b[at + 2]) << 8 | b[at + 3]);
    };
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b;
    if (zero(0, 12)) {
      address = v4(12);  // IPv4-compatible, the unspecified address and loopback among them
    } else if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) {
      address = v4(12);  // IPv4-mapped
    } else if (zero(0, 8) && b[8] == 0xff && b[9] == 0xff && zero(10, 12)) {
      address = v4(12);  // IPv4-translated, ::ffff:0:a.b.c.d
    } else if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
      return false;  // Teredo, 2001::/32
    } else if (nat64 && zero(4, 12)) {
      address = v4(12);
    } else if (nat64 && b[4] == 0x00 && b[5] == 0x01) {
      return false;  // the local-use NAT64 prefix: where it carries the address is the network's choice
    } else if (b[0] == 0x20 && b[1] == 0x02) {
      address = v4(2);  // 6to4
    }
  }
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 a = address.toIPv4Address();
    const auto in = [a](quint32 network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
             in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16) ||
             in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4));
  }
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return false;
  return !(address.isLoopback() || address.isNull() || address == QHostAddress(QHostAddress::AnyIPv6) ||
           address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isMulticast());
}

std::optional<std::string> fileExtension(const std::string& mimeType) {
  static const std::map<std::string, std::string> table{
      {"video/mp4", "mp4"},         {"video/mpeg4", "mp4"},     {"video/quicktime", "mov"},
      {"audio/mpeg", "mp3"},        {"audio/mp3", "mp3"},       {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},       {"audio/wave", "wav"},      {"audio/aac", "aac"},
      {"audio/mp4", "m4a"},         {"audio/m4a", "m4a"},       {"audio/x-m4a", "m4a"},
      {"audio/aiff", "aiff"},       {"audio/x-aiff", "aiff"},   {"audio/aifc", "aifc"},
      {"audio/x-aifc", "aifc"},     {"audio/flac", "flac"},     {"audio/x-flac", "flac"},
      {"image/png", "png"},         {"image/jpeg", "jpg"},      {"image/jpg", "jpg"},
      {"image/tiff", "tiff"},       {"image/heic", "heic"},     {"image/heif", "heic"},
      {"application/json", "json"}, {"application/vnd.lottie+json", "json"}};
  auto it = table.find(lower(mimeType));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<ToolResult> importMedia(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"source", "name", "folder"}, "import_media");
  const auto source = args.find("source");
  if (source == args.end() || !source->is_object()) throw ToolError{"Missing required 'source' object"};
  validateUnknownKeys(*source, {"url", "path", "bytes", "matte", "mimeType"}, "source");
  const auto url = argString(*source, "url");
  const auto path = argString(*source, "path");
  const auto bytes = argString(*source, "bytes");
  const auto mime = argString(*source, "mimeType");
  const auto matte = source->find("matte");
  const bool hasMatte = matte != source->end() && matte->is_object();
  const int count = (url ? 1 : 0) + (path ? 1 : 0) + (bytes ? 1 : 0) + (hasMatte ? 1 : 0);
  if (count != 1)
    throw ToolError{"source must set exactly one of 'url', 'path', 'bytes', or 'matte' (got " + std::to_string(count) +
                    ")"};
  std::optional<std::string> folderId;
  if (const auto folder = argString(args, "folder")) folderId = LibraryFolders::resolveOrCreate(*folder, *editor).first;
  const auto name = argString(args, "name");
  if (path) {
    // A name given in its text form (as get_media lists it) reads back to its bytes.
    auto importing = importFromPath(editor, filename::bytesOf(*path), name, folderId);
    ToolResult result = co_await importing;
    co_return result;
  }
  if (bytes) {
    if (!mime) throw ToolError{"source.mimeType is required when source.bytes is set"};
    auto importing = importFromBytes(editor, *bytes, *mime, name, folderId);
    ToolResult result = co_await importing;
    co_return result;
  }
  if (hasMatte) {
    auto importing = importMatte(editor, *matte, name, folderId);
    ToolResult result = co_await importing;
    co_return result;
  }
  auto importing = importFromURL(editor, *url, mime, name, folderId);
  ToolResult result = co_await importing;
  co_return result;
}

void setAddressCheckForTesting(std::function<bool(const QHostAddress&)> check) {
  addressCheck() = check ? std::move(check) : isPublicAddress;
}

}  // namespace tremvalo::MediaImportTool
