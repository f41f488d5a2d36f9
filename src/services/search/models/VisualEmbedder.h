#pragma once
// The loaded visual-search encoders: an image encoder and a text encoder
// that map frames and query texts into one embedding space, with the
// query tokenizer.
//
// Model contract (ONNX):
//   image encoder  input "image"  uint8 [1, S, S, 4], BGRA, S = imageSize
//   text encoder   input "tokens" int32 [1, contextLength]
//   both           output "embedding", exactly embeddingDim values of a
//                  float, float16 or double type
// Pixels are handed over as 8-bit values; scaling them, and normalising
// the outputs, is the model's own business.
//
// Threading contract: immutable after load; encode() may run on any
// thread, never the main thread (it runs the model). Concurrent calls on
// one encoder wait for each other.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "core/platform/base/Expected.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "services/search/models/TextTokenizer.h"

namespace tremvalo {

class VisualEmbedder {
 public:
  struct Spec {
    std::string model;
    int64_t version = 0;
    int64_t embeddingDim = 0;
    int64_t imageSize = 0;
    int64_t contextLength = 0;
    bool operator==(const Spec&) const = default;
    // Compact JSON, keys in declaration order.
    std::string toJson() const;
    // All five keys required.
    static std::optional<Spec> fromJson(const std::string& text);
  };

  struct ModelError {
    enum class Code { badOutput, pixelBufferFailed, runFailed } code = Code::runFailed;
    std::string message;
  };

  static Expected<std::shared_ptr<const VisualEmbedder>, ModelError> load(const std::string& imageEncoderPath,
                                                                         const std::string& textEncoderPath,
                                                                         std::shared_ptr<const TextTokenizer> tokenizer,
                                                                         const Spec& spec);

  const Spec& spec() const { return spec_; }
  const TextTokenizer& tokenizer() const { return *tokenizer_; }

  Expected<std::vector<float>, ModelError> encodeImage(const QImage& image) const;
  Expected<std::vector<float>, ModelError> encodeText(const std::string& text) const;

  // The image as the encoder sees it: S × S BGRA bytes, stretched (not
  // cropped or letterboxed) over opaque black.
  static Expected<std::vector<uint8_t>, ModelError> prepareImage(const QImage& image, int64_t side);

 private:
  VisualEmbedder() = default;
  Expected<std::vector<float>, ModelError> readOutput(Expected<std::vector<ml::FloatTensor>, ml::MlError> result,
                                                      const ml::Session& session) const;

  Spec spec_;
  std::unique_ptr<ml::Session> imageEncoder_;
  std::unique_ptr<ml::Session> textEncoder_;
  std::shared_ptr<const TextTokenizer> tokenizer_;
};

std::string describe(const VisualEmbedder::ModelError& error);

}  // namespace tremvalo
