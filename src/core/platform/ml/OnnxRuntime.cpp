/*
 * Loads ONNX Runtime with dlopen, opens model files as sessions and runs tensors through them by
 * way of its C API. The first use builds one process-wide record of the API table and environment,
 * and a failure there is kept and reported by later calls to open(). open() checks the file,
 * creates the session and records the names and types that runMixed() checks its tensors against;
 * run() only wraps float tensors for it. Statuses from the API become text and are freed at once,
 * so failures leave as MlError values. Without the runtime's header, stubs report the runtime as
 * missing.
 */
#include "core/platform/ml/OnnxRuntime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef TREMVALO_HAVE_ORT
#include <onnxruntime_c_api.h>
#endif

namespace tremvalo::ml {
namespace fs = std::filesystem;
namespace {

MlError error(MlError::Code code, std::string message) { return MlError{code, std::move(message)}; }

// Follows the link to the running binary, so a program at /a/bin/x gives
// /a/bin/libonnxruntime.so.1. An unreadable link gives an empty string, which the caller skips.
std::string besideProgram() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (exe.parent_path() / "libonnxruntime.so.1").string();
}

}  // namespace

#ifdef TREMVALO_HAVE_ORT

namespace {

// Set before main, while the process has one thread: setenv is unsafe
// beside other threads' getenv, and the runtime reads it in CreateEnv.
[[maybe_unused]] const bool telemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

// A non-null `api` is the one sign of a usable runtime; when it is null, `failure` holds the text
// open() reports.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string failure;
};

const Runtime& runtime() {
  // A function-local static is initialised once, with other threads waiting for it. A failure is
  // kept as well, so a library put in place later is seen only after a restart.
  static const Runtime rt = [] {
    Runtime r;
    void* lib = nullptr;
    // A non-empty variable is final: if its library does not load, the other places are not tried.
    // An empty one counts as unset.
    if (const char* env = std::getenv("TREMVALO_ONNXRUNTIME"); env && *env) {
      lib = ::dlopen(env, RTLD_NOW | RTLD_LOCAL);
    } else {
      // A build tree keeps the library beside its programs; an installed
      // program finds its own copy through its run path
      // ($ORIGIN/../lib/tremvalo-studio), then the system's library path.
      if (const std::string beside = besideProgram(); !beside.empty()) lib = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib) lib = ::dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib) {
      r.failure = "runtime missing";
      return r;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto getBase = reinterpret_cast<GetApiBase>(::dlsym(lib, "OrtGetApiBase"));
    const OrtApiBase* base = getBase ? getBase() : nullptr;
    // GetApi returns null when the library is older than the API version of the header used for
    // the build.
    r.api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!r.api) {
      r.failure = "runtime missing";
      return r;
    }
    // The runtime's own telemetry (a device id and an event store under
    // ~/.cache/Microsoft, sent to its vendor's collector) is switched off
    // for good: ORT_DISABLE_TELEMETRY (set at start-up, below) before
    // CreateEnv, which otherwise makes those files, and the API call for the
    // events of the sessions after it.
    if (OrtStatus* s = r.api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tremvalo", &r.env)) {
      r.failure = std::string("runtime missing: ") + r.api->GetErrorMessage(s);
      r.api->ReleaseStatus(s);
      // Clearing the table makes runtimeAvailable() false and open() fail, although the library
      // itself did load.
      r.api = nullptr;
      return r;
    }
    if (OrtStatus* s = r.api->DisableTelemetryEvents(r.env)) {
      r.failure = std::string("runtime missing: telemetry stays on: ") + r.api->GetErrorMessage(s);
      r.api->ReleaseStatus(s);
      r.api = nullptr;
    }
    return r;
  }();
  return rt;
}

// The message of a failed status, releasing it; empty for success.
std::string take(const OrtApi* api, OrtStatus* s) {
  if (!s) return {};
  // The message belongs to the status, so it is copied before the status is released.
  std::string m = api->GetErrorMessage(s);
  api->ReleaseStatus(s);
  // An empty string means success to the callers, so a failure without a message needs a text of
  // its own.
  return m.empty() ? "error" : m;
}

// Types not listed become `other`. A model with such an input or output can still be opened, but
// runMixed() refuses it, as no InputTensor has that type and outputs must be floating point.
ElementType elementType(ONNXTensorElementDataType t) {
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return ElementType::float32;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) return ElementType::int64;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8) return ElementType::uint8;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) return ElementType::int32;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) return ElementType::float16;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) return ElementType::float64;
  return ElementType::other;
}

// Borrows the shape and data of an InputTensor without copying, so it must not outlive that
// tensor.
struct InputView {
  ElementType type;
  const std::vector<int64_t>* shape;
  const void* data;
  size_t count;
  size_t elementBytes;
  ONNXTensorElementDataType onnx;
  const char* name;
};

InputView view(const InputTensor& t) {
  if (auto* f = std::get_if<FloatTensor>(&t))
    return {ElementType::float32, &f->shape, f->data.data(), f->data.size(), sizeof(float), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "float"};
  if (auto* n = std::get_if<Int64Tensor>(&t))
    return {ElementType::int64, &n->shape, n->data.data(), n->data.size(), sizeof(int64_t), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "int64"};
  if (auto* b = std::get_if<Uint8Tensor>(&t))
    return {ElementType::uint8, &b->shape, b->data.data(), b->data.size(), 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, "uint8"};
  // std::get throws for a different alternative, so a further kind added to InputTensor needs its
  // own branch above.
  const auto& i = std::get<Int32Tensor>(t);
  return {ElementType::int32, &i.shape, i.data.data(), i.data.size(), sizeof(int32_t), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, "int32"};
}

// Widens an IEEE half (1 sign, 5 exponent and 10 mantissa bits) to a float by rebuilding its bits.
// Every half value fits a float exactly, so nothing is rounded.
float halfBitsToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1fu, m = h & 0x3ffu;
  uint32_t bits;
  if (e == 0) {
    // Zero and subnormals have no implicit leading one: their value is m times 2^-24, so 0x0001
    // gives 2^-24. The sign is added as a bit, which keeps negative zero.
    float v = static_cast<float>(m) * 0x1p-24f;
    std::memcpy(&bits, &v, 4);
    bits |= sign;
  } else if (e == 31) {
    // Infinity has a zero mantissa and NaN a non-zero one; the shift keeps them apart.
    bits = sign | 0x7f800000u | (m << 13);
  } else {
    // The exponent bias goes from 15 to 127, hence 112, and the mantissa from 10 to 23 bits, hence
    // 13. For 0xC100, e is 16 and m is 256: the new exponent field is 128, and the result is -(1 +
    // 256/1024) * 2 = -2.5.
    bits = sign | ((e + 112) << 23) | (m << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

}  // namespace

// Owns the runtime's session. `api` has to be set before `session`, since the destructor releases
// through it.
struct Session::Impl {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  std::vector<std::string> inputNames, outputNames;
  ~Impl() {
    if (session) api->ReleaseSession(session);
  }
};

bool runtimeAvailable() { return runtime().api != nullptr; }

namespace {

// Lists the model's inputs or outputs in declared order. The first failing count, name or type
// query ends the listing with its message.
Expected<std::vector<TensorInfo>, std::string> describe(const OrtApi* api, OrtSession* session, bool inputs) {
  size_t count = 0;
  if (auto m = take(api, inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count)); !m.empty())
    return unexpected(m);
  OrtAllocator* allocator = nullptr;
  if (auto m = take(api, api->GetAllocatorWithDefaultOptions(&allocator)); !m.empty()) return unexpected(m);
  std::vector<TensorInfo> out;
  for (size_t i = 0; i < count; ++i) {
    TensorInfo info;
    char* name = nullptr;
    if (auto m = take(api, inputs ? api->SessionGetInputName(session, i, allocator, &name)
                                  : api->SessionGetOutputName(session, i, allocator, &name));
        !m.empty())
      return unexpected(m);
    // The name is the allocator's memory, so it is copied before being handed back.
    info.name = name;
    (void)take(api, api->AllocatorFree(allocator, name));
    OrtTypeInfo* type = nullptr;
    if (auto m = take(api, inputs ? api->SessionGetInputTypeInfo(session, i, &type)
                                  : api->SessionGetOutputTypeInfo(session, i, &type));
        !m.empty())
      return unexpected(m);
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // A value that is not a tensor, such as a sequence or map, keeps type `other` and an empty
    // shape instead of failing the listing.
    if (take(api, api->CastTypeInfoToTensorInfo(type, &tensor)).empty() && tensor) {
      ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
      (void)take(api, api->GetTensorElementType(tensor, &et));
      info.type = elementType(et);
      size_t dims = 0;
      (void)take(api, api->GetDimensionsCount(tensor, &dims));
      info.shape.resize(dims);
      if (dims) (void)take(api, api->GetDimensions(tensor, info.shape.data(), dims));
    }
    // `tensor` points into `type`, so this release has to follow the last read of the shape.
    api->ReleaseTypeInfo(type);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

Expected<std::unique_ptr<Session>, MlError> Session::open(const std::string& modelPath, int64_t maxBytes) {
  const Runtime& rt = runtime();
  if (!rt.api) return unexpected(error(MlError::Code::runtimeMissing, rt.failure));
  std::error_code ec;
  const bool regular = fs::is_regular_file(modelPath, ec);
  const auto size = regular ? fs::file_size(modelPath, ec) : 0;
  // A file of exactly maxBytes passes. The extension is compared with case, so "m.ONNX" is refused
  // like a missing file.
  if (!regular || ec || fs::path(modelPath).extension() != ".onnx" || static_cast<int64_t>(size) > maxBytes)
    return unexpected(error(MlError::Code::modelMissing, "model missing"));
  const OrtApi* api = rt.api;
  OrtSessionOptions* options = nullptr;
  if (auto m = take(api, api->CreateSessionOptions(&options)); !m.empty())
    return unexpected(error(MlError::Code::loadFailed, m));
  (void)take(api, api->SetIntraOpNumThreads(options, 1));
  // From here the session has an owner, so the early returns below release it.
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  std::string m = take(api, api->CreateSession(rt.env, modelPath.c_str(), options, &impl->session));
  // The options are needed only while the session is created, and are released before the result
  // is looked at so that both outcomes free them.
  api->ReleaseSessionOptions(options);
  if (!m.empty()) return unexpected(error(MlError::Code::loadFailed, m));
  auto ins = describe(api, impl->session, true);
  auto outs = describe(api, impl->session, false);
  if (!ins || !outs) return unexpected(error(MlError::Code::loadFailed, ins ? outs.error() : ins.error()));
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Session> s(new Session());
  s->inputs_ = std::move(*ins);
  s->outputs_ = std::move(*outs);
  // Same order as inputs_ and outputs_, so that position i means the same tensor in the checks and
  // in the call to Run.
  for (const auto& i : s->inputs_) impl->inputNames.push_back(i.name);
  for (const auto& o : s->outputs_) impl->outputNames.push_back(o.name);
  s->impl_ = std::move(impl);
  return s;
}

// Defined here, where Impl is complete, as the unique_ptr to it requires.
Session::~Session() = default;

Expected<std::vector<FloatTensor>, MlError> Session::run(const std::vector<FloatTensor>& inputs) {
  // Copies each tensor into a variant; runMixed() takes its inputs without this copy.
  std::vector<InputTensor> mixed(inputs.begin(), inputs.end());
  return runMixed(mixed);
}

Expected<std::vector<FloatTensor>, MlError> Session::runMixed(const std::vector<InputTensor>& inputs) {
  std::lock_guard<std::mutex> guard(mutex_);
  const OrtApi* api = impl_->api;
  // The counts are compared first because the loop below indexes the given tensors by the declared
  // count.
  if (inputs.size() != inputs_.size())
    return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: " + std::to_string(inputs_.size()) +
                                                                  " inputs wanted, " + std::to_string(inputs.size()) + " given"));
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const InputView given = view(inputs[i]);
    if (inputs_[i].type != given.type)
      return unexpected(error(MlError::Code::signatureMismatch,
                              "signature mismatch: input " + inputs_[i].name + " is not " + given.name));
  }
  // Outputs are checked before the model runs, so an unsupported type costs no inference.
  for (const auto& o : outputs_)
    if (o.type != ElementType::float32 && o.type != ElementType::float16 && o.type != ElementType::float64)
      return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: output " + o.name + " is not float"));
  OrtMemoryInfo* memory = nullptr;
  if (auto m = take(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !m.empty())
    return unexpected(error(MlError::Code::runFailed, m));
  // Null marks a slot not yet filled, which lets release() run at any stage. For Run, a null
  // output slot asks the runtime to allocate that value.
  std::vector<OrtValue*> in(inputs.size(), nullptr), out(outputs_.size(), nullptr);
  // Each way out from here on calls this once, after the last use of the values.
  const auto release = [&] {
    for (OrtValue* v : in)
      if (v) api->ReleaseValue(v);
    for (OrtValue* v : out)
      if (v) api->ReleaseValue(v);
    api->ReleaseMemoryInfo(memory);
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const InputView v = view(inputs[i]);
    const std::vector<int64_t>& shape = *v.shape;
    const size_t size = v.count;
    // The API takes a mutable pointer. The value made from it uses the caller's buffer in place,
    // so `inputs` must stay alive and unchanged until Run has returned.
    void* data = const_cast<void*>(v.data);
    // Starting at 1 makes an empty shape a scalar with one element. A shape of {1, 3, 224, 224}
    // needs 150528 elements, and one with a zero dimension needs empty data.
    int64_t count = 1;
    for (int64_t d : shape) count *= d;
    if (count != static_cast<int64_t>(size)) {
      release();
      return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: tensor size does not fit its shape"));
    }
    if (auto m = take(api, api->CreateTensorWithDataAsOrtValue(memory, data, size * v.elementBytes, shape.data(),
                                                               shape.size(), v.onnx, &in[i]));
        !m.empty()) {
      release();
      return unexpected(error(MlError::Code::runFailed, m));
    }
  }
  // These pointers borrow the strings kept in impl_, which do not change after open().
  std::vector<const char*> inNames, outNames;
  for (const auto& n : impl_->inputNames) inNames.push_back(n.c_str());
  for (const auto& n : impl_->outputNames) outNames.push_back(n.c_str());
  if (auto m = take(api, api->Run(impl_->session, nullptr, inNames.data(), in.data(), in.size(), outNames.data(),
                                  outNames.size(), out.data()));
      !m.empty()) {
    release();
    return unexpected(error(MlError::Code::runFailed, m));
  }
  std::vector<FloatTensor> result;
  for (OrtValue* v : out) {
    FloatTensor t;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    size_t dims = 0, count = 0;
    void* data = nullptr;
    ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    // Each later query runs only while `m` is empty, so the first failure skips the rest and
    // reaches the single check below.
    std::string m = take(api, api->GetTensorTypeAndShape(v, &info));
    if (m.empty()) m = take(api, api->GetTensorElementType(info, &et));
    if (m.empty()) m = take(api, api->GetDimensionsCount(info, &dims));
    if (m.empty()) {
      t.shape.resize(dims);
      if (dims) m = take(api, api->GetDimensions(info, t.shape.data(), dims));
    }
    if (m.empty()) m = take(api, api->GetTensorShapeElementCount(info, &count));
    // Released before the check, so a failed query frees it too.
    if (info) api->ReleaseTensorTypeAndShapeInfo(info);
    if (m.empty()) m = take(api, api->GetTensorMutableData(v, &data));
    if (!m.empty()) {
      release();
      return unexpected(error(MlError::Code::runFailed, m));
    }
    // Goes by the type of the value returned. The output check above let through float16, double
    // and float, so the last branch reads floats. All three copy, because the buffer belongs to
    // the OrtValue that release() frees.
    if (et == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
      const auto* halves = static_cast<const uint16_t*>(data);
      t.data.resize(count);
      for (size_t k = 0; k < count; ++k) t.data[k] = halfBitsToFloat(halves[k]);
    } else if (et == ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE) {
      const auto* doubles = static_cast<const double*>(data);
      t.data.assign(doubles, doubles + count);
    } else {
      const auto* floats = static_cast<const float*>(data);
      t.data.assign(floats, floats + count);
    }
    result.push_back(std::move(t));
  }
  release();
  return result;
}

#else  // built without the runtime's header: the model-missing road

// An empty but complete type, so that the unique_ptr member can be destroyed in this build as
// well.
struct Session::Impl {};
bool runtimeAvailable() { return false; }
// The cast to void names besideProgram, which has no caller in this build and would otherwise draw
// an unused-function warning.
Expected<std::unique_ptr<Session>, MlError> Session::open(const std::string&, int64_t) {
  (void)besideProgram;
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}
Session::~Session() = default;
// open() yields no session in this build; run() and runMixed() are defined so that code calling
// them still links.
Expected<std::vector<FloatTensor>, MlError> Session::run(const std::vector<FloatTensor>&) {
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}
Expected<std::vector<FloatTensor>, MlError> Session::runMixed(const std::vector<InputTensor>&) {
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}

#endif

}  // namespace tremvalo::ml
