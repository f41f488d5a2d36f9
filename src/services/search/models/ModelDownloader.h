#pragma once
// Download and installation of the visual-search model: three zip
// archives (image encoder, text encoder, tokenizer folder) fetched from
// the first base address that serves them, each checked against its
// SHA-256 digest before it is unpacked, and installed together in
// <data folder>/TremvaloStudio/Models/<model>-v<version>.
//
// The install is built in a hidden sibling folder and renamed into place,
// so a failed install leaves no half folder. Archives are unpacked by
// libarchive in-process; entries with an absolute path, a ".." component,
// a link or a special file are refused, and sizes are bounded.
//
// Threading contract: install() is a main-thread task (the downloads use
// the main thread's HttpClient); hashing, unpacking and moving run on the
// thread pool. The progress callback runs on the main thread. One install
// at a time.
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/platform/base/Expected.h"
#include "services/search/models/VisualEmbedder.h"

namespace tremvalo {

class ModelDownloader {
 public:
  struct File {
    std::string name;
    std::string sha256;  // empty: no published archive
    int64_t bytes = 0;
  };
  struct Manifest {
    std::string model;
    int64_t version = 0;
    int64_t embeddingDim = 0;
    int64_t imageSize = 0;
    int64_t contextLength = 0;
    File imageEncoder, textEncoder, tokenizer;

    VisualEmbedder::Spec spec() const { return {model, version, embeddingDim, imageSize, contextLength}; }
    // Every key required.
    static std::optional<Manifest> fromJson(const std::string& text);
    // Whether every archive has a digest to check it against.
    bool isPublished() const;
  };
  struct InstalledModel {
    std::string imageEncoderPath;
    std::string textEncoderPath;
    std::string tokenizerFolder;
    VisualEmbedder::Spec spec;
  };
  struct DownloadError {
    enum class Code { httpError, checksumMismatch, missingPackage, unzipFailed, transport, file, unpublished } code;
    std::string message;  // readable, names the file
  };

  static constexpr const char* kImageEncoderFile = "ImageEncoder.onnx";
  static constexpr const char* kTextEncoderFile = "TextEncoder.onnx";
  static constexpr const char* kTokenizerFolder = "tokenizer";
  static constexpr const char* kUnpublishedMessage = "No visual-search model is published for this build.";

  // <data folder>/TremvaloStudio/Models; worked out once.
  static const std::string& modelsDir();
  static std::string installDir(const Manifest& manifest, const std::string& modelsFolder = modelsDir());
  static std::optional<InstalledModel> installed(const Manifest& manifest, const std::string& modelsFolder = modelsDir());

  // Fails at once, before any request, for a manifest without digests.
  using Progress = std::function<void(double)>;
  QCoro::Task<Expected<InstalledModel, DownloadError>> install(Manifest manifest, std::vector<QUrl> baseURLs,
                                                               Progress progress,
                                                               std::string modelsFolder = modelsDir());

  // Blocking helpers of install(), any thread.
  static Expected<void, DownloadError> verify(const std::string& path, const std::string& sha256);
  // Unpacks into `destination` (created); returns the one visible
  // top-level entry.
  static Expected<std::string, DownloadError> unzip(const std::string& archive, const std::string& destination);
};

std::string describe(const ModelDownloader::DownloadError& error);

}  // namespace tremvalo
