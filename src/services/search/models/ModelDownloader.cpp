/*
 * Fetches the three archives named by a model's JSON manifest, checks and unpacks them, and puts
 * the result in place as one folder per model and version. install() drives the chain: for each
 * file it tries the base addresses in turn, then verify() compares the digest and unzip() unpacks
 * into a temporary work folder. After the last file the parts are gathered in a staging folder,
 * which is renamed to installDir(). Hashing, unpacking and moving go through async::runDetached
 * while the coroutine waits. installed() is asked at both ends: to skip the work, and to confirm
 * the result.
 */
#include "services/search/models/ModelDownloader.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <QFile>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/platform/async/Async.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/net/HttpClient.h"

namespace tremvalo {

namespace fs = std::filesystem;

namespace {

using Error = ModelDownloader::DownloadError;
using Code = Error::Code;

// Bounds of one unpacked archive: the largest real encoder is a few
// hundred megabytes, a tokenizer folder a handful of files.
constexpr int64_t kMaxUnpackedBytes = int64_t{4} << 30;
constexpr int64_t kMaxEntries = 10000;

Error fail(Code code, std::string message) { return Error{code, std::move(message)}; }

// An empty digest and a negative size both pass here: isPublished() catches the first, and
// install() counts the second as 0 bytes.
std::optional<ModelDownloader::File> fileFrom(const nlohmann::json& j) {
  // Each contains() has to come before its operator[], which must not be asked for an absent key
  // on a const object.
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || !j.contains("sha256") || !j["sha256"].is_string() ||
      !j.contains("bytes") || !j["bytes"].is_number_integer())
    return std::nullopt;
  ModelDownloader::File f{j["name"].get<std::string>(), j["sha256"].get<std::string>(), j["bytes"].get<int64_t>()};
  // The name becomes one path component of an address and of a file.
  if (!files::isSafeFileName(f.name) || f.name.find('\\') != std::string::npos) return std::nullopt;
  return f;
}

// Removes a folder when the install leaves, whichever way.
struct FolderGuard {
  std::string path;
  ~FolderGuard() {
    // An empty path means there is nothing to remove; install() clears the path to disarm a guard.
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A rename, or a copy and removal where the two lie on different file systems.
std::error_code moveItem(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return ec;
  // Only a move between file systems is worth a copy; other errors go back to the caller
  // unchanged.
  if (ec != std::errc::cross_device_link) return ec;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) return ec;
  std::error_code ignored;
  // The copy is complete by now, so a source that cannot be removed does not fail the move.
  fs::remove_all(from, ignored);
  return ec;
}

// An address without a host, such as a local file address, is shown whole.
QString hostOf(const QUrl& base) { return base.host().isEmpty() ? base.toString() : base.host(); }

QUrl appendComponent(QUrl base, const std::string& name) {
  QString path = base.path();
  // Bases ending in "/models" and in "/models/" both lead to "/models/<name>"; without this the
  // name would run into the last folder.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  base.setPath(path + QString::fromStdString(name));
  return base;
}

}  // namespace

std::string describe(const ModelDownloader::DownloadError& error) { return error.message; }

std::optional<ModelDownloader::Manifest> ModelDownloader::Manifest::fromJson(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("model") || !j["model"].is_string()) return std::nullopt;
  Manifest m;
  m.model = j["model"].get<std::string>();
  // Pairs each JSON name with the member it fills; one that is absent or not an integer rejects
  // the whole manifest.
  for (auto [name, field] : {std::pair{"version", &m.version}, std::pair{"embeddingDim", &m.embeddingDim},
                             std::pair{"imageSize", &m.imageSize}, std::pair{"contextLength", &m.contextLength}}) {
    if (!j.contains(name) || !j[name].is_number_integer()) return std::nullopt;
    *field = j[name].get<int64_t>();
  }
  // Model and version together become the folder name in installDir(), so the joined name is
  // checked, not the model alone.
  if (!files::isSafeFileName(m.model + "-v" + std::to_string(m.version))) return std::nullopt;
  if (!j.contains("files") || !j["files"].is_object()) return std::nullopt;
  const auto& files = j["files"];
  // An absent entry becomes a null value, which fileFrom() turns down because it is not an object.
  auto image = fileFrom(files.value("imageEncoder", nlohmann::json()));
  auto textEncoder = fileFrom(files.value("textEncoder", nlohmann::json()));
  auto tokenizer = fileFrom(files.value("tokenizer", nlohmann::json()));
  if (!image || !textEncoder || !tokenizer) return std::nullopt;
  m.imageEncoder = *image;
  m.textEncoder = *textEncoder;
  m.tokenizer = *tokenizer;
  return m;
}

// One empty digest among the three is enough to make install() stop before it downloads anything.
bool ModelDownloader::Manifest::isPublished() const {
  return !imageEncoder.sha256.empty() && !textEncoder.sha256.empty() && !tokenizer.sha256.empty();
}

// Worked out on the first call and then reused. An empty result means there is no data location;
// installed() and install() both test for it.
const std::string& ModelDownloader::modelsDir() {
  static const std::string folder = [] {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return std::string();
    return QFile::encodeName(base + QStringLiteral("/TremvaloStudio/Models")).toStdString();
  }();
  return folder;
}

// The version is part of the name, so versions of one model lie side by side: model "enc" with
// version 3 goes to "<modelsFolder>/enc-v3".
std::string ModelDownloader::installDir(const Manifest& manifest, const std::string& modelsFolder) {
  return modelsFolder + "/" + manifest.model + "-v" + std::to_string(manifest.version);
}

// Looks only at whether the three files are there; their content is not hashed again.
std::optional<ModelDownloader::InstalledModel> ModelDownloader::installed(const Manifest& manifest,
                                                                          const std::string& modelsFolder) {
  if (modelsFolder.empty()) return std::nullopt;
  const fs::path dir = installDir(manifest, modelsFolder);
  std::error_code ec;
  for (const fs::path& p : {dir / kImageEncoderFile, dir / kTextEncoderFile, dir / kTokenizerFolder / "tokenizer.json"})
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return InstalledModel{(dir / kImageEncoderFile).string(), (dir / kTextEncoderFile).string(),
                        (dir / kTokenizerFolder).string(), manifest.spec()};
}

// Hashes the file in pieces of 1 MiB, so memory use does not grow with the archive. The expected
// digest has to be in lower-case hex, since the two strings are compared as they are.
Expected<void, ModelDownloader::DownloadError> ModelDownloader::verify(const std::string& path, const std::string& sha256) {
  const std::string name = fs::path(path).filename().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(fail(Code::file, "cannot read " + name));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually fills only part of the buffer and sets the stream's fail state, yet
    // its bytes still count. A file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  if (hex != sha256) return unexpected(fail(Code::checksumMismatch, "checksum mismatch for " + name));
  return {};
}

// Returns the path of the single visible item at the top of the archive. A refusal midway leaves
// the entries already written in destination; install() passes a folder inside its work folder,
// whose guard removes them.
Expected<std::string, ModelDownloader::DownloadError> ModelDownloader::unzip(const std::string& archivePath,
                                                                            const std::string& destination) {
  const std::string name = fs::path(archivePath).filename().string();
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return unexpected(fail(Code::file, "cannot create " + destination + ": " + ec.message()));
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // Frees the reader on each return below, of which there are many.
  std::unique_ptr<archive, int (*)(archive*)> owner(a, archive_read_free);
  if (archive_read_open_filename(a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return unexpected(fail(Code::unzipFailed, name + " is not a readable zip archive"));
  const auto refused = [&](const std::string& why) { return unexpected(fail(Code::unzipFailed, name + ": " + why)); };
  int64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still yields a usable entry, so reading goes on. libarchive may have no error
    // text, hence the fallback.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return refused(archive_error_string(a) ? archive_error_string(a) : "damaged");
    if (++entries > kMaxEntries) return refused("too many entries");
    const char* rawName = archive_entry_pathname(entry);
    if (!rawName || !*rawName) return refused("an entry without a name");
    std::string entryName = rawName;
    if (entryName.front() == '/') return refused("an entry with an absolute path: " + entryName);
    // Later steps write to the resolved path, never to the raw name from the archive.
    const auto inside = files::resolveInside(destination, entryName);
    if (!inside) return refused("an entry outside the archive's folder: " + entryName);
    const mode_t type = archive_entry_filetype(entry);
    // Links are refused outright: a model archive has no use for them, and
    // one could point outside the destination.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || type == AE_IFLNK)
      return refused("a link entry: " + entryName);
    if (type == AE_IFDIR) {
      fs::create_directories(*inside, ec);
      if (ec) return refused("cannot create " + entryName);
      continue;
    }
    if (type != AE_IFREG) return refused("a special file: " + entryName);
    // An archive may list a file without an entry for its folder, or before it.
    fs::create_directories(fs::path(*inside).parent_path(), ec);
    if (ec) return refused("cannot create the folder of " + entryName);
    std::ofstream out(*inside, std::ios::binary | std::ios::trunc);
    if (!out) return refused("cannot write " + entryName);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) return refused("damaged entry " + entryName);
      if (n == 0) break;
      // Counts the bytes that really come out, over all entries together, so the bound does not
      // depend on sizes the archive declares.
      total += n;
      if (total > kMaxUnpackedBytes) return refused("unpacks to more than the size bound");
      out.write(buffer.data(), n);
      if (!out) return refused("cannot write " + entryName);
    }
  }
  // Names with a leading dot are left out, so an archive holding "encoder" and ".notes" still
  // counts as one item.
  std::vector<fs::path> visible;
  for (const auto& e : fs::directory_iterator(destination, ec))
    if (e.path().filename().string().rfind('.', 0) != 0) visible.push_back(e.path());
  // When the folder cannot be opened the loop runs zero times; without this test that would be
  // reported as a missing package.
  if (ec) return unexpected(fail(Code::file, "cannot list " + destination));
  if (visible.size() != 1) return unexpected(fail(Code::missingPackage, name + " does not hold exactly one item"));
  return visible.front().string();
}

// The parameters are taken by value because the coroutine goes on using them after it has been
// suspended, when a caller's own objects may be gone.
QCoro::Task<Expected<ModelDownloader::InstalledModel, ModelDownloader::DownloadError>> ModelDownloader::install(
    Manifest manifest, std::vector<QUrl> baseURLs, Progress progress, std::string modelsFolder) {
  // Comes before the other checks, so a model already on disk is found without any network access,
  // even if its manifest is unpublished or no address is given.
  if (auto done = installed(manifest, modelsFolder)) co_return *done;
  if (!manifest.isPublished()) co_return unexpected(fail(Code::unpublished, kUnpublishedMessage));
  if (modelsFolder.empty()) co_return unexpected(fail(Code::file, "no data folder for the model"));
  // The pointers refer to the manifest held by this coroutine. Their order also fixes the order of
  // ready, which the placing step relies on.
  const std::vector<const File*> order{&manifest.imageEncoder, &manifest.textEncoder, &manifest.tokenizer};
  if (baseURLs.empty()) co_return unexpected(fail(Code::missingPackage, "no address to fetch " + order.front()->name + " from"));
  const auto temporary = privateTemporaryFolder();
  if (!temporary) co_return unexpected(fail(Code::file, "no private temporary folder"));
  // The unique name keeps installs running at the same time apart, and the guard removes the
  // folder at whichever co_return is taken.
  FolderGuard work{*temporary + "/tremvalo-model-" + uuid::make()};
  std::error_code ec;
  fs::create_directories(work.path, ec);
  if (ec) co_return unexpected(fail(Code::file, "cannot create " + work.path + ": " + ec.message()));

  double total = 0;
  for (const File* f : order) total += static_cast<double>(std::max<int64_t>(f->bytes, 0));
  double completed = 0;
  const auto report = [&](double fraction) {
    // When the manifest gives no sizes, total is 0 and the callers' division has no usable result;
    // this test keeps it from reaching progress.
    if (progress && total > 0) progress(std::min(fraction, 1.0));
  };
  std::vector<std::string> ready;
  for (const File* f : order) {
    const std::string archivePath = work.path + "/" + f->name;
    // Holds the failure of the latest address only, so when all of them fail the last one's error
    // is returned.
    std::optional<Error> lastError;
    for (size_t b = 0; b < baseURLs.size(); ++b) {
      const QUrl url = appendComponent(baseURLs[b], f->name);
      net::HttpRequest request;
      request.url = url;
      request.timeout = std::chrono::hours(2);
      net::DownloadOptions options;
      // A mirror cannot fill the disk before the digest is checked.
      if (f->bytes > 0) options.maxBytes = f->bytes;
      // Example: sizes 300, 100 and 100 with the second file half received give (300 + 0.5 × 100)
      // / 500 = 0.7. A second address starts again from before, so the reported value can go back.
      const double before = completed, weight = static_cast<double>(std::max<int64_t>(f->bytes, 0));
      options.onProgress = [&, before, weight](int64_t received, int64_t expected) {
        if (expected > 0) report((before + static_cast<double>(received) / static_cast<double>(expected) * weight) / total);
      };
      auto fetched = co_await net::HttpClient::shared().download(request, QString::fromStdString(archivePath), options);
      // A reply with an error status still counts as fetched, so the status needs its own test in
      // the next branch.
      if (!fetched) {
        lastError = fail(Code::transport, fetched.error().message.toStdString());
      } else if (fetched->status < 200 || fetched->status > 299) {
        lastError = fail(Code::httpError, "HTTP status " + std::to_string(fetched->status) + " for " +
                                              url.fileName().toStdString());
      } else {
        // Clears what an earlier address left behind; otherwise a download that succeeded on the
        // second try would still end the install.
        lastError.reset();
        break;
      }
      Log::search().warning("model mirror failed " + hostOf(baseURLs[b]).toStdString() + ": " + lastError->message);
    }
    if (lastError) co_return unexpected(*lastError);
    // The digest first: nothing unverified is unpacked.
    auto checked = async::runDetached([archivePath, sha = f->sha256] { return verify(archivePath, sha); });
    auto verified = co_await checked;
    // A wrong digest ends the install here; the remaining addresses are not tried for this file.
    if (!verified) co_return unexpected(verified.error());
    // The stem gives the archive its own folder, "image.zip" going to "image-extracted", because
    // unzip() expects to find exactly one item there.
    const std::string stem = fs::path(f->name).stem().string();
    auto unpacking = async::runDetached([archivePath, dest = work.path + "/" + stem + "-extracted"] {
      auto r = unzip(archivePath, dest);
      std::error_code ignored;
      // The archive goes whether or not unpacking worked, which frees its space before the next
      // download; r already holds the outcome.
      fs::remove(archivePath, ignored);
      return r;
    });
    auto unpacked = co_await unpacking;
    if (!unpacked) co_return unexpected(unpacked.error());
    ready.push_back(*unpacked);
    completed += static_cast<double>(std::max<int64_t>(f->bytes, 0));
    report(completed / total);
  }

  // Installed into a hidden sibling first, then renamed into place.
  const std::string target = installDir(manifest, modelsFolder);
  // Captures copies, so the detached work does not reach into the coroutine's own variables.
  auto placing = async::runDetached([ready, target, manifest]() -> Expected<void, Error> {
    std::error_code ec;
    const fs::path dir(target);
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return unexpected(fail(Code::file, "cannot create " + dir.parent_path().string() + ": " + ec.message()));
    // Placed next to the target, and so normally on the same file system, where the final rename
    // is a single step and no half-filled folder shows under the target's name.
    FolderGuard staging{(dir.parent_path() / ("." + dir.filename().string() + "-" + uuid::make())).string()};
    fs::create_directory(staging.path, ec);
    if (ec) return unexpected(fail(Code::file, "cannot create " + staging.path + ": " + ec.message()));
    const fs::path s(staging.path);
    // Same order as ready: image encoder, text encoder, tokenizer. The index in the loop below
    // pairs the two lists.
    const fs::path names[] = {s / kImageEncoderFile, s / kTextEncoderFile, s / kTokenizerFolder};
    for (size_t i = 0; i < 3; ++i)
      if (auto moved = moveItem(ready[i], names[i]))
        return unexpected(fail(Code::file, "cannot move " + names[i].filename().string() + ": " + moved.message()));
    if (auto w = files::writeAtomically((s / "spec.json").string(), manifest.spec().toJson()); !w)
      return unexpected(fail(Code::file, w.error().message));
    // Tests the same three files as installed(), and does so before an existing folder at the
    // target is touched.
    if (!(fs::is_regular_file(names[0], ec) && fs::is_regular_file(names[1], ec) &&
          fs::is_regular_file(names[2] / "tokenizer.json", ec)))
      return unexpected(fail(Code::unzipFailed, "the unpacked model is incomplete"));
    // An earlier, broken install goes aside first and is removed after the rename.
    FolderGuard old;
    if (fs::exists(dir, ec)) {
      old.path = (dir.parent_path() / ("." + dir.filename().string() + "-old-" + uuid::make())).string();
      // A folder cannot be renamed onto one that still has content, so the name has to be free
      // first.
      fs::rename(dir, old.path, ec);
      if (ec) return unexpected(fail(Code::file, "cannot replace " + dir.string() + ": " + ec.message()));
    }
    fs::rename(s, dir, ec);
    if (ec) return unexpected(fail(Code::file, "cannot install " + dir.string() + ": " + ec.message()));
    // The folder now lives under its final name, so the guard has nothing left to remove.
    staging.path.clear();
    return {};
  });
  auto placed = co_await placing;
  if (!placed) co_return unexpected(placed.error());
  // The returned paths come from a fresh look at the disk, not from what the steps above assume
  // they left.
  if (auto done = installed(manifest, modelsFolder)) co_return *done;
  co_return unexpected(fail(Code::unzipFailed, "the installed model is incomplete"));
}

}  // namespace tremvalo
