/*
 * Opens the two encoders as ONNX sessions, checks what they take as input, and turns images and
 * strings into embedding vectors. An instance comes from load(), which refuses an unusable spec or
 * encoder before it hands out a const object. Both encode calls then take the same path: build one
 * input tensor with a batch size of 1, run the session, and let readOutput() pick the vector and
 * check its length. Failures travel as ModelError values, which describe() turns into text.
 */
#include "services/search/models/VisualEmbedder.h"

#include <QPainter>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tremvalo {

namespace {

using Error = VisualEmbedder::ModelError;

// Encoders of the size of real models are a few hundred megabytes.
constexpr int64_t kMaxEncoderBytes = int64_t{2} << 30;

Error fail(Error::Code code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace

// The first two codes are raised with an empty message, so their text is fixed here; runFailed
// carries the detail.
std::string describe(const VisualEmbedder::ModelError& error) {
  switch (error.code) {
    case Error::Code::badOutput: return "the model's embedding output is missing or of the wrong size";
    case Error::Code::pixelBufferFailed: return "the image could not be prepared for the model";
    case Error::Code::runFailed: return error.message.empty() ? std::string("the model failed") : error.message;
  }
  return error.message;
}

std::string VisualEmbedder::Spec::toJson() const {
  // ordered_json keeps the order of these assignments; the plain json type would sort the keys by
  // name.
  nlohmann::ordered_json j;
  j["model"] = model;
  j["version"] = version;
  j["embeddingDim"] = embeddingDim;
  j["imageSize"] = imageSize;
  j["contextLength"] = contextLength;
  return j.dump();
}

std::optional<VisualEmbedder::Spec> VisualEmbedder::Spec::fromJson(const std::string& text) {
  // With exceptions switched off, malformed text yields a discarded value instead of a throw.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Spec s;
  if (!j.contains("model") || !j["model"].is_string()) return std::nullopt;
  s.model = j["model"].get<std::string>();
  // The pairs point into s, so one loop checks and fills four fields. Only JSON integers pass: 256
  // is taken, 256.0 and "256" are not. Ranges are left to load().
  for (auto [name, field] : {std::pair{"version", &s.version}, std::pair{"embeddingDim", &s.embeddingDim},
                             std::pair{"imageSize", &s.imageSize}, std::pair{"contextLength", &s.contextLength}}) {
    if (!j.contains(name) || !j[name].is_number_integer()) return std::nullopt;
    *field = j[name].get<int64_t>();
  }
  return s;
}

Expected<std::shared_ptr<const VisualEmbedder>, VisualEmbedder::ModelError> VisualEmbedder::load(
    const std::string& imageEncoderPath, const std::string& textEncoderPath, std::shared_ptr<const TextTokenizer> tokenizer,
    const Spec& spec) {
  if (!tokenizer) return unexpected(fail(Error::Code::runFailed, "no tokenizer"));
  // The size bound matches prepareImage(), so a loaded embedder never fails there because of its
  // side. A zero embeddingDim would let an empty output pass the length check in readOutput().
  if (spec.embeddingDim < 1 || spec.imageSize < 1 || spec.imageSize > 4096 || spec.contextLength < 1)
    return unexpected(fail(Error::Code::runFailed, "the model's spec is not usable"));
  auto image = ml::Session::open(imageEncoderPath, kMaxEncoderBytes);
  if (!image) return unexpected(fail(Error::Code::runFailed, "image encoder: " + image.error().message));
  auto text = ml::Session::open(textEncoderPath, kMaxEncoderBytes);
  if (!text) return unexpected(fail(Error::Code::runFailed, "text encoder: " + text.error().message));
  // Tensors are passed without names and with a fixed element type, so an encoder with a second
  // input or another type is refused here rather than at the first run.
  const auto hasInput = [](const ml::Session& s, const char* name, ml::ElementType type) {
    return s.inputs().size() == 1 && s.inputs()[0].name == name && s.inputs()[0].type == type;
  };
  if (!hasInput(**image, "image", ml::ElementType::uint8))
    return unexpected(fail(Error::Code::runFailed, "image encoder: it does not take one uint8 input \"image\""));
  if (!hasInput(**text, "tokens", ml::ElementType::int32))
    return unexpected(fail(Error::Code::runFailed, "text encoder: it does not take one int32 input \"tokens\""));
  // The constructor is private, which rules out make_shared. The fields are filled through this
  // non-const pointer and callers get a const one.
  auto e = std::shared_ptr<VisualEmbedder>(new VisualEmbedder());
  e->spec_ = spec;
  e->imageEncoder_ = std::move(*image);
  e->textEncoder_ = std::move(*text);
  e->tokenizer_ = std::move(tokenizer);
  return std::shared_ptr<const VisualEmbedder>(std::move(e));
}

Expected<std::vector<uint8_t>, VisualEmbedder::ModelError> VisualEmbedder::prepareImage(const QImage& image, int64_t side) {
  if (image.isNull() || side < 1 || side > 4096) return unexpected(fail(Error::Code::pixelBufferFailed, {}));
  const int s = static_cast<int>(side);
  // ARGB32 premultiplied is B, G, R, A in memory on a little-endian machine.
  QImage canvas(s, s, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return unexpected(fail(Error::Code::pixelBufferFailed, {}));
  // Opaque black under the image means transparent parts blend to black and alpha ends at 255, so
  // the premultiplied colour values equal the plain ones.
  canvas.fill(QColor(0, 0, 0, 255));
  {
    // The inner block destroys the painter, and so finishes the drawing, before the pixels are
    // read.
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(0, 0, s, s), image);
  }
  // The result is tightly packed, while canvas rows are reached through constScanLine(). At s =
  // 256, row 2 starts at byte 2 × 256 × 4 = 2048.
  std::vector<uint8_t> bytes(static_cast<size_t>(s) * s * 4);
  for (int y = 0; y < s; ++y) {
    const uchar* row = canvas.constScanLine(y);
    uint8_t* out = bytes.data() + static_cast<size_t>(y) * s * 4;
    for (int x = 0; x < s; ++x) {
      // Shifting the 32-bit value gives the same byte order on any machine: 0xFF102030 becomes 30,
      // 20, 10, FF.
      const uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
      out[4 * x + 0] = static_cast<uint8_t>(px & 0xff);          // blue
      out[4 * x + 1] = static_cast<uint8_t>((px >> 8) & 0xff);   // green
      out[4 * x + 2] = static_cast<uint8_t>((px >> 16) & 0xff);  // red
      out[4 * x + 3] = static_cast<uint8_t>((px >> 24) & 0xff);  // alpha
    }
  }
  return bytes;
}

Expected<std::vector<float>, VisualEmbedder::ModelError> VisualEmbedder::readOutput(
    Expected<std::vector<ml::FloatTensor>, ml::MlError> result, const ml::Session& session) const {
  if (!result) return unexpected(fail(Error::Code::runFailed, result.error().message));
  // Names come from the session and data from the result, matched by position, so the loop stays
  // within the shorter list.
  for (size_t i = 0; i < session.outputs().size() && i < result->size(); ++i) {
    if (session.outputs()[i].name != "embedding") continue;
    auto& data = (*result)[i].data;
    if (static_cast<int64_t>(data.size()) != spec_.embeddingDim) return unexpected(fail(Error::Code::badOutput, {}));
    return std::move(data);
  }
  return unexpected(fail(Error::Code::badOutput, {}));
}

Expected<std::vector<float>, VisualEmbedder::ModelError> VisualEmbedder::encodeImage(const QImage& image) const {
  auto pixels = prepareImage(image, spec_.imageSize);
  if (!pixels) return unexpected(pixels.error());
  ml::Uint8Tensor input{{1, spec_.imageSize, spec_.imageSize, 4}, std::move(*pixels)};
  return readOutput(imageEncoder_->runMixed({std::move(input)}), *imageEncoder_);
}

Expected<std::vector<float>, VisualEmbedder::ModelError> VisualEmbedder::encodeText(const std::string& text) const {
  // The shape holds only if the tokenizer was loaded with the spec's contextLength, because
  // tokenize() returns as many ids as its own setting says.
  ml::Int32Tensor input{{1, spec_.contextLength}, tokenizer_->tokenize(text)};
  return readOutput(textEncoder_->runMixed({std::move(input)}), *textEncoder_);
}

}  // namespace tremvalo
