#pragma once
// The on-device model runner: ONNX Runtime's C API, loaded at run time.
//
// Data flow
//   a regular .onnx file (bounded size) → a session → float tensors in,
//   float tensors out, in the model's declared input and output order.
//   The runtime library is the file $TREMVALO_ONNXRUNTIME names, else
//   libonnxruntime.so.1 beside the running program (a build tree), else
//   libonnxruntime.so.1 through the program's run path (an install's
//   lib/tremvalo-studio) and the system's library path; without it every
//   call fails with "runtime missing". The library is opened once per
//   process and never closed. Its telemetry is off before its environment
//   exists (ORT_DISABLE_TELEMETRY is set to 1 in this process before
//   main); a runtime that refuses to turn it off counts as missing.
//
// Threading contract
//   - open() and the readers may run on any thread; they block while the
//     model loads. Never on the main thread for a real model.
//   - A session serves one thread at a time: run() holds the session's
//     lock for the whole call, so callers on other threads wait.
//   - Sessions share the one runtime environment and nothing else.
//
// Errors are values. Nothing here knows what a model is for.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/base/Expected.h"

namespace tremvalo::ml {

struct MlError {
  enum class Code {
    runtimeMissing,     // "runtime missing": no library, or one without API 21
    modelMissing,       // "model missing": no regular .onnx file within the bound
    signatureMismatch,  // inputs or outputs not as the caller needs them
    loadFailed,         // the runtime refused the model
    runFailed,
  };
  Code code = Code::runFailed;
  std::string message;
};

enum class ElementType { float32, int64, uint8, int32, float16, float64, other };

struct TensorInfo {
  std::string name;
  ElementType type = ElementType::other;
  std::vector<int64_t> shape;  // -1 for a dimension the model leaves open
};

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

struct Int64Tensor {
  std::vector<int64_t> shape;  // empty for a scalar
  std::vector<int64_t> data;
};

struct Uint8Tensor {
  std::vector<int64_t> shape;
  std::vector<uint8_t> data;
};

struct Int32Tensor {
  std::vector<int64_t> shape;
  std::vector<int32_t> data;
};

// One input of a model that also takes integers or bytes.
using InputTensor = std::variant<FloatTensor, Int64Tensor, Uint8Tensor, Int32Tensor>;

// True when the runtime library can be loaded (API 21).
bool runtimeAvailable();

inline constexpr int64_t kDefaultMaxModelBytes = int64_t(1) << 30;

class Session {
 public:
  static Expected<std::unique_ptr<Session>, MlError> open(const std::string& modelPath,
                                                          int64_t maxBytes = kDefaultMaxModelBytes);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<TensorInfo>& inputs() const { return inputs_; }
  const std::vector<TensorInfo>& outputs() const { return outputs_; }

  // One float tensor per input, in order; every output, in order. Fails
  // with signatureMismatch when a count or element type does not match.
  Expected<std::vector<FloatTensor>, MlError> run(const std::vector<FloatTensor>& inputs);
  // The same with float, int64, uint8 or int32 inputs, each of its
  // declared type; float16 and double outputs are converted to float.
  Expected<std::vector<FloatTensor>, MlError> runMixed(const std::vector<InputTensor>& inputs);

 private:
  Session() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
  std::mutex mutex_;
};

}  // namespace tremvalo::ml
