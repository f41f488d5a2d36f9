/*
 * Loads the ONNX Runtime library at run time and runs models through its C API. The library is
 * opened once per process, and the outcome, good or bad, is kept for later calls. Opening a
 * session checks the model file, loads it and records the names, types and shapes of its inputs
 * and outputs; a run then checks the given tensors against that record before calling the library.
 * Library statuses pass through one helper that turns them into text and releases them. Without
 * the runtime's header, the same functions are built to report the runtime as missing.
 */
#include "platform/ml/OnnxRuntime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef TREMVALO_HAVE_ORT
#include <onnxruntime_c_api.h>
#endif

namespace tremvalo::ml {
namespace fs = std::filesystem;
namespace {

MlError error(MlError::Code code, std::string message) { return MlError{code, std::move(message)}; }

// Follows the link to the running program, so /opt/app/bin/tool gives
// /opt/app/bin/libonnxruntime.so.1. The working directory plays no part. An unreadable link gives
// an empty string, which the loader treats as no library.
std::string besideProgram() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (exe.parent_path() / "libonnxruntime.so.1").string();
}

}  // namespace

#ifdef TREMVALO_HAVE_ORT

namespace {

// A non-null api is the one sign that the runtime is usable; otherwise failure holds the reason.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string failure;
};

const Runtime& runtime() {
  // The static initializer runs once, even with several threads calling, and a failure is
  // remembered too: setting the environment variable afterwards changes nothing in this process.
  static const Runtime rt = [] {
    Runtime r;
    std::string path;
    // A non-empty variable replaces the default path entirely; if that library fails to load, the
    // one beside the program isn't tried.
    if (const char* env = std::getenv("TREMVALO_ONNXRUNTIME"); env && *env) path = env;
    else path = besideProgram();
    // RTLD_NOW makes unresolved symbols fail here instead of in a later call. The handle is not
    // closed, because the api table points into the library.
    void* lib = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      r.failure = "runtime missing";
      return r;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto getBase = reinterpret_cast<GetApiBase>(::dlsym(lib, "OrtGetApiBase"));
    const OrtApiBase* base = getBase ? getBase() : nullptr;
    // GetApi returns null when the library is too old for the API version this code was built
    // with.
    r.api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!r.api) {
      r.failure = "runtime missing";
      return r;
    }
    if (OrtStatus* s = r.api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tremvalo", &r.env)) {
      r.failure = std::string("runtime missing: ") + r.api->GetErrorMessage(s);
      r.api->ReleaseStatus(s);
      // The table itself was found, but without an environment no session can be made, so it is
      // cleared to mark the runtime unusable.
      r.api = nullptr;
    }
    return r;
  }();
  return rt;
}

// The message of a failed status, releasing it; empty for success.
std::string take(const OrtApi* api, OrtStatus* s) {
  if (!s) return {};
  // The text belongs to the status, so it is copied before the release.
  std::string m = api->GetErrorMessage(s);
  api->ReleaseStatus(s);
  // Callers test for an empty string, so a failure without text must still return something.
  return m.empty() ? "error" : m;
}

// Types mapped to other match neither kind of tensor a caller can pass, so runMixed turns such a
// model away.
ElementType elementType(ONNXTensorElementDataType t) {
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return ElementType::float32;
  if (t == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) return ElementType::int64;
  return ElementType::other;
}

}  // namespace

// Owns the library's session. The names are kept as strings here because each run passes the
// library pointers into them.
struct Session::Impl {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  std::vector<std::string> inputNames, outputNames;
  ~Impl() {
    // The session stays null when creating it failed, and then there is nothing to release.
    if (session) api->ReleaseSession(session);
  }
};

bool runtimeAvailable() { return runtime().api != nullptr; }

namespace {

// Reads the name, element type and shape of each input, or of each output when inputs is false.
// The first failed name or type query ends it with the library's message.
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
    // The name was allocated by the library, so it is copied and then given back to the same
    // allocator.
    info.name = name;
    (void)take(api, api->AllocatorFree(allocator, name));
    OrtTypeInfo* type = nullptr;
    if (auto m = take(api, inputs ? api->SessionGetInputTypeInfo(session, i, &type)
                                  : api->SessionGetOutputTypeInfo(session, i, &type));
        !m.empty())
      return unexpected(m);
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // A value that isn't a tensor, such as a sequence or map, leaves the pointer null; its entry
    // keeps the default type and an empty shape.
    if (take(api, api->CastTypeInfoToTensorInfo(type, &tensor)).empty() && tensor) {
      ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
      (void)take(api, api->GetTensorElementType(tensor, &et));
      info.type = elementType(et);
      size_t dims = 0;
      (void)take(api, api->GetDimensionsCount(tensor, &dims));
      info.shape.resize(dims);
      // Dimensions the model leaves open arrive as -1.
      if (dims) (void)take(api, api->GetDimensions(tensor, info.shape.data(), dims));
    }
    // The tensor view points into this type info, so the release comes after the last read.
    api->ReleaseTypeInfo(type);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

// Checks the runtime first and the file second, so a missing library is reported even when the
// model is missing as well.
Expected<std::unique_ptr<Session>, MlError> Session::open(const std::string& modelPath, int64_t maxBytes) {
  const Runtime& rt = runtime();
  if (!rt.api) return unexpected(error(MlError::Code::runtimeMissing, rt.failure));
  std::error_code ec;
  const bool regular = fs::is_regular_file(modelPath, ec);
  const auto size = regular ? fs::file_size(modelPath, ec) : 0;
  // A wrong extension or an oversized file counts as a missing model. The extension is compared
  // exactly, so model.ONNX is refused; a file of exactly maxBytes is accepted.
  if (!regular || ec || fs::path(modelPath).extension() != ".onnx" || static_cast<int64_t>(size) > maxBytes)
    return unexpected(error(MlError::Code::modelMissing, "model missing"));
  const OrtApi* api = rt.api;
  OrtSessionOptions* options = nullptr;
  if (auto m = take(api, api->CreateSessionOptions(&options)); !m.empty())
    return unexpected(error(MlError::Code::loadFailed, m));
  (void)take(api, api->SetIntraOpNumThreads(options, 1));
  // Made before the session, so that a return further down frees the session through the
  // destructor.
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  std::string m = take(api, api->CreateSession(rt.env, modelPath.c_str(), options, &impl->session));
  // Released before the result is looked at, which covers success and failure alike.
  api->ReleaseSessionOptions(options);
  if (!m.empty()) return unexpected(error(MlError::Code::loadFailed, m));
  auto ins = describe(api, impl->session, true);
  auto outs = describe(api, impl->session, false);
  if (!ins || !outs) return unexpected(error(MlError::Code::loadFailed, ins ? outs.error() : ins.error()));
  std::unique_ptr<Session> s(new Session());
  s->inputs_ = std::move(*ins);
  s->outputs_ = std::move(*outs);
  // Same order as inputs_, since a run pairs names and tensors by position.
  for (const auto& i : s->inputs_) impl->inputNames.push_back(i.name);
  for (const auto& o : s->outputs_) impl->outputNames.push_back(o.name);
  s->impl_ = std::move(impl);
  return s;
}

// Defined here, where Impl is a complete type and can be destroyed.
Session::~Session() = default;

Expected<std::vector<FloatTensor>, MlError> Session::run(const std::vector<FloatTensor>& inputs) {
  // Each float tensor is copied into the variant, data included; a caller with large inputs can
  // avoid that by calling runMixed.
  std::vector<InputTensor> mixed(inputs.begin(), inputs.end());
  return runMixed(mixed);
}

Expected<std::vector<FloatTensor>, MlError> Session::runMixed(const std::vector<InputTensor>& inputs) {
  // Held until the return, so runs on one session follow one another.
  std::lock_guard<std::mutex> guard(mutex_);
  const OrtApi* api = impl_->api;
  if (inputs.size() != inputs_.size())
    return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: " + std::to_string(inputs_.size()) +
                                                                  " inputs wanted, " + std::to_string(inputs.size()) + " given"));
  // Inputs are matched by position, not by name.
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const ElementType given = std::holds_alternative<FloatTensor>(inputs[i]) ? ElementType::float32 : ElementType::int64;
    if (inputs_[i].type != given)
      return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: input " + inputs_[i].name + " is not " +
                                                                    (given == ElementType::float32 ? "float" : "int64")));
  }
  // Results are read back as floats, so a model with another output type is refused before it
  // runs.
  for (const auto& o : outputs_)
    if (o.type != ElementType::float32) return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: output " + o.name + " is not float"));
  OrtMemoryInfo* memory = nullptr;
  if (auto m = take(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !m.empty())
    return unexpected(error(MlError::Code::runFailed, m));
  std::vector<OrtValue*> in(inputs.size(), nullptr), out(outputs_.size(), nullptr);
  // From here on, each return must call this first. Entries still null are skipped, so it also
  // works after only some tensors were made.
  const auto release = [&] {
    for (OrtValue* v : in)
      if (v) api->ReleaseValue(v);
    for (OrtValue* v : out)
      if (v) api->ReleaseValue(v);
    api->ReleaseMemoryInfo(memory);
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto* f = std::get_if<FloatTensor>(&inputs[i]);
    const auto* n = std::get_if<Int64Tensor>(&inputs[i]);
    const std::vector<int64_t>& shape = f ? f->shape : n->shape;
    const size_t size = f ? f->data.size() : n->data.size();
    // The library wraps this memory instead of copying it, so the inputs must stay alive and
    // unchanged until Run returns. The cast is there because the C API takes a non-const pointer.
    void* data = f ? static_cast<void*>(const_cast<float*>(f->data.data())) : static_cast<void*>(const_cast<int64_t*>(n->data.data()));
    // Starting from 1 makes an empty shape a scalar with one element. A shape of {2, 3} needs 6
    // values, and a zero dimension needs none.
    int64_t count = 1;
    for (int64_t d : shape) count *= d;
    if (count != static_cast<int64_t>(size)) {
      release();
      return unexpected(error(MlError::Code::signatureMismatch, "signature mismatch: tensor size does not fit its shape"));
    }
    if (auto m = take(api, api->CreateTensorWithDataAsOrtValue(memory, data, size * (f ? sizeof(float) : sizeof(int64_t)),
                                                               shape.data(), shape.size(),
                                                               f ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                                               &in[i]));
        !m.empty()) {
      release();
      return unexpected(error(MlError::Code::runFailed, m));
    }
  }
  std::vector<const char*> inNames, outNames;
  for (const auto& n : impl_->inputNames) inNames.push_back(n.c_str());
  for (const auto& n : impl_->outputNames) outNames.push_back(n.c_str());
  // The null entries in out ask the library to allocate the outputs, whose sizes may be known only
  // after the run.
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
    float* data = nullptr;
    // Each step runs only if the ones before it succeeded, so the first error is the one reported.
    std::string m = take(api, api->GetTensorTypeAndShape(v, &info));
    if (m.empty()) m = take(api, api->GetDimensionsCount(info, &dims));
    if (m.empty()) {
      t.shape.resize(dims);
      if (dims) m = take(api, api->GetDimensions(info, t.shape.data(), dims));
    }
    if (m.empty()) m = take(api, api->GetTensorShapeElementCount(info, &count));
    // Released on both roads, before the error check below can return.
    if (info) api->ReleaseTensorTypeAndShapeInfo(info);
    if (m.empty()) m = take(api, api->GetTensorMutableData(v, reinterpret_cast<void**>(&data)));
    if (!m.empty()) {
      release();
      return unexpected(error(MlError::Code::runFailed, m));
    }
    // The buffer belongs to the output value, so the numbers are copied out before release() frees
    // it.
    t.data.assign(data, data + count);
    result.push_back(std::move(t));
  }
  release();
  return result;
}

#else  // built without the runtime's header: the model-missing road

// Empty, but it completes the type so that the destructor below compiles in this build too.
struct Session::Impl {};
bool runtimeAvailable() { return false; }
Expected<std::unique_ptr<Session>, MlError> Session::open(const std::string&, int64_t) {
  (void)besideProgram;
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}
Session::~Session() = default;
Expected<std::vector<FloatTensor>, MlError> Session::run(const std::vector<FloatTensor>&) {
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}
Expected<std::vector<FloatTensor>, MlError> Session::runMixed(const std::vector<InputTensor>&) {
  return unexpected(error(MlError::Code::runtimeMissing, "runtime missing"));
}

#endif

}  // namespace tremvalo::ml
