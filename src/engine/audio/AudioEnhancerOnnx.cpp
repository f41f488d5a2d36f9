// The speech enhancer on the model runner: one ONNX graph in the model
// folder, mono 48 kHz float [1, N] in and [1, M] out, checked on load.
#include <filesystem>

#include "core/platform/ml/OnnxRuntime.h"
#include "engine/audio/AudioEnhancer.h"

namespace tremvalo {
namespace {

bool isSignal(const ml::TensorInfo& t) {
  return t.type == ml::ElementType::float32 && t.shape.size() == 2 && (t.shape[0] == 1 || t.shape[0] == -1);
}

class OnnxEnhancer : public SpeechEnhancer {
 public:
  explicit OnnxEnhancer(std::unique_ptr<ml::Session> s) : session_(std::move(s)) {}
  Expected<std::vector<float>, std::string> enhance(const std::vector<float>& samples, int) override {
    auto out = session_->run({ml::FloatTensor{{1, static_cast<int64_t>(samples.size())}, samples}});
    if (!out) return unexpected(out.error().message);
    return std::move(out->front().data);
  }

 private:
  std::unique_ptr<ml::Session> session_;
};

}  // namespace

Expected<std::shared_ptr<SpeechEnhancer>, std::string> makeOnnxEnhancer(
    const std::optional<std::filesystem::path>& folder, bool) {
  // Nothing is fetched: without a shipped model folder there is no model.
  if (!folder) return unexpected(std::string("model missing"));
  std::optional<std::filesystem::path> model;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".onnx" && (!model || it->path() < *model)) model = it->path();
  if (!model) return unexpected(std::string("model missing"));
  auto session = ml::Session::open(model->string());
  if (!session) return unexpected(session.error().message);
  const auto& ins = (*session)->inputs();
  const auto& outs = (*session)->outputs();
  if (ins.size() != 1 || outs.size() != 1 || !isSignal(ins[0]) || !isSignal(outs[0]))
    return unexpected(std::string("signature mismatch: the enhancer takes one [1, N] float signal and gives one"));
  return std::shared_ptr<SpeechEnhancer>(std::make_shared<OnnxEnhancer>(std::move(*session)));
}

}  // namespace tremvalo
