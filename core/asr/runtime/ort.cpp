/*
 * Wraps the ONNX Runtime C API in owning C++ types that return errors as values. The shared
 * library is opened at first use, and one process-wide environment is built on top of it; session
 * options, tensors and sessions check that environment before they touch the API table. From there
 * a caller creates SessionOptions, opens a Session, which lists its inputs and outputs once, and
 * passes Values to run, which returns new Values. Statuses from the C API go through check, which
 * frees them, and each handle is released by the wrapper that owns it.
 */
#include "core/asr/runtime/ort.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "core/base/cpus.h"
#include "core/base/log.h"

namespace dravo::ort {
namespace {

// GetApi returns null when the loaded library does not support this version, which becomes the
// "does not provide API version" error below.
constexpr uint32_t kApiVersion = 24;
// The library the build ships beside the application (found through its run path).
constexpr const char* kLibrary = "libonnxruntime.so.1";

// The base can be present while the api is null, when the library lacks the requested version. The
// error text is filled whenever api is null.
struct Runtime {
  const OrtApiBase* base = nullptr;
  const OrtApi* api = nullptr;
  std::string error;  // why there is none
};

// The runtime, loaded at the first use and kept for the process: most runs of the
// application start without running a model, and the library is large.
const Runtime& runtime() {
  // A static local is initialised once even when several threads arrive together. A failed load is
  // remembered too: later calls see the same error and do not try again. The object is never
  // deleted, so it stays usable during process exit.
  static const Runtime* loaded = [] {
    auto* r = new Runtime();
    // RTLD_NOW resolves the library's symbols here, so an unresolved one shows up as a load error
    // instead of during a later call. RTLD_LOCAL keeps its symbols from being used to resolve
    // those of libraries loaded later.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      r->error = fmt::format("ONNX Runtime could not be loaded ({})", why ? why : kLibrary);
      return r;
    }
    using GetApiBase = decltype(&OrtGetApiBase);
    // The header's declaration supplies the function's type through decltype; the address comes
    // from dlsym, so the application does not need to link against the library.
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(library, "OrtGetApiBase"));
    r->base = get_base ? get_base() : nullptr;
    r->api = r->base ? r->base->GetApi(kApiVersion) : nullptr;
    // Tested before the api, because a missing base leaves the api null as well and would
    // otherwise be reported as a version problem.
    if (r->base == nullptr) {
      r->error = fmt::format("ONNX Runtime could not be loaded ({} has no OrtGetApiBase)", kLibrary);
    } else if (r->api == nullptr) {
      r->error = fmt::format("ONNX Runtime does not provide API version {}", kApiVersion);
    }
    return r;
  }();
  return *loaded;
}

// Only reached through a live environment, value or session, so the runtime is there.
const OrtApi& api() { return *runtime().api; }

// Failures found by this wrapper carry the runtime's general failure code, so callers handle them
// like those the runtime reports.
OrtError wrapper_error(std::string message) { return OrtError{ORT_FAIL, std::move(message)}; }

// Turns a runtime status into a value, releasing it.
Status check(::OrtStatus* status) {
  // The C API signals success with a null status, so there is nothing to release.
  if (status == nullptr) return {};
  // The message belongs to the status, so it has to be read before ReleaseStatus.
  OrtError error{static_cast<int>(api().GetErrorCode(status)), api().GetErrorMessage(status)};
  api().ReleaseStatus(status);
  return Err(std::move(error));
}

// Passed to the runtime as its logging callback. Error and fatal severities both end up as Error
// through the default branch. The text pointers are replaced with "" when null, since building a
// string from a null pointer is undefined.
void forward_log(void*, OrtLoggingLevel severity, const char* category, const char*, const char* code_location,
                 const char* message) {
  log::Level level = log::Level::Error;
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE: level = log::Level::Trace; break;
    case ORT_LOGGING_LEVEL_INFO: level = log::Level::Info; break;
    case ORT_LOGGING_LEVEL_WARNING: level = log::Level::Warn; break;
    default: level = log::Level::Error; break;
  }
  if (!log::enabled(level, "onnxruntime")) return;
  log::emit(level, "onnxruntime", message ? message : "",
            {{"category", category ? category : ""}, {"location", code_location ? code_location : ""}});
}

// The three handles may be used only while status is a success; after a failure some of them can
// still be null.
struct Environment {
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu = nullptr;
  OrtAllocator* allocator = nullptr;
  Status status;
};

// Created once and kept for the life of the process: sessions may outlive any
// owner we could give it, and the runtime dislikes an environment torn down late.
Environment& environment() {
  static Environment* env = [] {
    auto* e = new Environment();
    // Has to come first: api() dereferences the table and cannot be called without one.
    if (runtime().api == nullptr) {
      e->status = Err(wrapper_error(runtime().error));
      return e;
    }
    // Each later step runs only if the one before it succeeded, so status keeps the first failure.
    e->status =
        check(api().CreateEnvWithCustomLogger(forward_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "dravo", &e->env));
    if (e->status) {
      e->status = check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &e->cpu));
    }
    // This is the runtime's own default allocator, shared and not ours to release.
    if (e->status) e->status = check(api().GetAllocatorWithDefaultOptions(&e->allocator));
    return e;
  }();
  return *env;
}

// Types the wrapper has no accessor for become Other. The mapping does not go back: to_onnx turns
// Other into the undefined type.
ElementType from_onnx(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return ElementType::Bool;
    default: return ElementType::Other;
  }
}

ONNXTensorElementDataType to_onnx(ElementType t) {
  switch (t) {
    case ElementType::Float: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::Int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::Bool: return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
    default: return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  }
}

// Declared without a body, so using an element type that has no specialisation below fails the
// build.
template <typename T>
constexpr ElementType element_of();
template <>
constexpr ElementType element_of<float>() {
  return ElementType::Float;
}
template <>
constexpr ElementType element_of<int32_t>() {
  return ElementType::Int32;
}
template <>
constexpr ElementType element_of<int64_t>() {
  return ElementType::Int64;
}
template <>
constexpr ElementType element_of<bool>() {
  return ElementType::Bool;
}

// Makes a tensor over memory it does not copy. The buffer must stay alive and in place until the
// returned value is released, and the caller has to release that value, normally by handing it to
// Value::adopt.
OrtResult<OrtValue*> tensor_over(void* data, size_t count, size_t element_size, ElementType type,
                                 std::span<const int64_t> shape) {
  Environment& env = environment();
  if (!env.status) return Err(env.status.error());
  // Starting from 1 makes an empty shape a scalar with one element. Shape {2, 3} needs 6 elements,
  // and {0, 4} needs none.
  size_t expected = 1;
  for (int64_t d : shape) {
    // Checked before the cast, which would turn -1 into a huge unsigned number.
    if (d < 0) return Err(wrapper_error("tensor shape has a negative dimension"));
    expected *= static_cast<size_t>(d);
  }
  if (expected != count) {
    return Err(wrapper_error("tensor data has " + std::to_string(count) + " elements but its shape holds " +
                             std::to_string(expected)));
  }
  // The runtime wants a non-null pointer even for an empty tensor.
  static int64_t empty_storage = 0;
  OrtValue* value = nullptr;
  // The runtime takes the length in bytes: 6 floats are passed as 24.
  auto s = check(api().CreateTensorWithDataAsOrtValue(env.cpu, data ? data : &empty_storage, count * element_size,
                                                      shape.data(), shape.size(), to_onnx(type), &value));
  if (!s) return Err(s.error());
  return value;
}

// Copies what it needs out of the type info, which still belongs to the caller. For anything other
// than a tensor, such as a sequence or map, just the name is filled and is_tensor is cleared.
OrtResult<IoInfo> describe(const OrtTypeInfo* info, std::string name) {
  IoInfo io;
  io.name = std::move(name);
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  if (auto s = check(api().GetOnnxTypeFromTypeInfo(info, &kind)); !s) return Err(s.error());
  if (kind != ONNX_TYPE_TENSOR) {
    io.is_tensor = false;
    return io;
  }
  // The cast yields a pointer into `info`, so it must not be released separately and is valid only
  // as long as `info` is.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (auto s = check(api().CastTypeInfoToTensorInfo(info, &tensor)); !s) return Err(s.error());
  ONNXTensorElementDataType et{};
  size_t dims = 0;
  if (auto s = check(api().GetTensorElementType(tensor, &et)); !s) return Err(s.error());
  if (auto s = check(api().GetDimensionsCount(tensor, &dims)); !s) return Err(s.error());
  io.type = from_onnx(et);
  io.shape.resize(dims);
  // Runs parallel to the shape: a dimension the model leaves open is reported as -1, with its name
  // here if it has one. A shape of {-1, 80} could come with the names {"batch", ""}.
  std::vector<const char*> symbolic(dims, nullptr);
  if (auto s = check(api().GetDimensions(tensor, io.shape.data(), dims)); !s) return Err(s.error());
  if (auto s = check(api().GetSymbolicDimensions(tensor, symbolic.data(), dims)); !s) {
    return Err(s.error());
  }
  // The names belong to the type info, so they are copied into strings before the caller releases
  // it.
  for (const char* sym : symbolic) io.symbolic.emplace_back(sym ? sym : "");
  return io;
}

}  // namespace

std::string_view element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Float: return "float32";
    case ElementType::Int32: return "int32";
    case ElementType::Int64: return "int64";
    case ElementType::Bool: return "bool";
    default: return "other";
  }
}

Status ensure_environment() { return environment().status; }

// Needs the base alone, so it still answers when the library lacks the requested API version. It
// loads the library if nothing has done so yet, and returns an empty string when that fails.
std::string runtime_version() {
  const OrtApiBase* base = runtime().base;
  return base ? base->GetVersionString() : "";
}

// ---- SessionOptions ----

struct SessionOptions::Impl {
  OrtSessionOptions* options = nullptr;
  ~Impl() {
    if (options) api().ReleaseSessionOptions(options);
  }
};

SessionOptions::SessionOptions(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here and not in the class, because unique_ptr needs
// the complete Impl to delete it.
SessionOptions::SessionOptions(SessionOptions&&) noexcept = default;
SessionOptions& SessionOptions::operator=(SessionOptions&&) noexcept = default;
SessionOptions::~SessionOptions() = default;

OrtResult<SessionOptions> SessionOptions::create() {
  if (auto s = ensure_environment(); !s) return Err(s.error());
  auto impl = std::make_unique<Impl>();
  // The runtime writes the handle straight into the Impl, so an early return from here on frees it
  // through the destructor.
  if (auto s = check(api().CreateSessionOptions(&impl->options)); !s) return Err(s.error());
  return SessionOptions(std::move(impl));
}

// Below this many CPUs an uncapped session's workers sleep on all of them.
constexpr unsigned kSpinningFromCpus = 6;

// An explicit cap turns spinning off whatever the machine size. Without one, 8 usable CPUs give 4
// spinning threads, 9 also give 4, and 6 give 3; with 5 or fewer, threads_within picks the count
// and the workers sleep while they wait.
RecognitionThreads recognition_threads_for(unsigned usable, std::optional<unsigned> cap) {
  if (cap || usable < kSpinningFromCpus) return {static_cast<int>(threads_within(usable, cap)), false};
  return {static_cast<int>(usable / 2), true};
}

// Follows the same rule as for_recognition, so both give the same number for the same cap and CPU
// count.
int recognition_threads(std::optional<unsigned> cap) { return recognition_threads_for(usable_cpus(), cap).threads; }

OrtResult<SessionOptions> SessionOptions::for_recognition(std::optional<unsigned> cap) {
  auto options = create();
  if (!options) return Err(options.error());
  const RecognitionThreads plan = recognition_threads_for(usable_cpus(), cap);
  if (auto s = options->set_intra_op_threads(plan.threads); !s) return Err(s.error());
  if (auto s = options->set_inter_op_threads(1); !s) return Err(s.error());
  // Written in both cases because the runtime lets its workers spin unless told otherwise.
  if (auto s = options->add_config_entry("session.intra_op.allow_spinning", plan.spinning ? "1" : "0"); !s) {
    return Err(s.error());
  }
  // Ends the spinning when the last running inference returns, so the workers do not burn CPU
  // between clips.
  if (plan.spinning) {
    if (auto s = options->add_config_entry("session.force_spinning_stop", "1"); !s) return Err(s.error());
  }
  return std::move(*options);
}

Status SessionOptions::set_intra_op_threads(int threads) {
  return check(api().SetIntraOpNumThreads(impl_->options, threads));
}
Status SessionOptions::set_inter_op_threads(int threads) {
  return check(api().SetInterOpNumThreads(impl_->options, threads));
}
// The number is passed on unchanged, so the values of GraphOptimization must equal those of the
// runtime's enum. The same holds for ExecutionMode below.
Status SessionOptions::set_optimization_level(GraphOptimization level) {
  return check(api().SetSessionGraphOptimizationLevel(impl_->options,
                                                      static_cast<GraphOptimizationLevel>(static_cast<int>(level))));
}
Status SessionOptions::set_execution_mode(ExecutionMode mode) {
  return check(api().SetSessionExecutionMode(impl_->options, static_cast<::ExecutionMode>(static_cast<int>(mode))));
}
Status SessionOptions::set_cpu_memory_arena(bool enabled) {
  return check(enabled ? api().EnableCpuMemArena(impl_->options) : api().DisableCpuMemArena(impl_->options));
}
// Tells the runtime where a model's external weight files are. This matters for a model opened
// from bytes, which has no directory of its own to search.
Status SessionOptions::set_external_initializers_folder(const std::filesystem::path& folder) {
  return add_config_entry("session.model_external_initializers_file_folder_path", folder.string());
}
Status SessionOptions::add_config_entry(std::string_view key, std::string_view value) {
  // A string_view need not end in a null byte, so both are copied. The temporaries live until the
  // call has returned.
  return check(api().AddSessionConfigEntry(impl_->options, std::string(key).c_str(), std::string(value).c_str()));
}

// ---- Value ----

Value::Value(Value&& other) noexcept : value_(std::exchange(other.value_, nullptr)), owned_(std::move(other.owned_)) {}
Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old tensor goes before owned_ is replaced, since it may point into the buffer that
    // owned_ keeps alive.
    if (value_) api().ReleaseValue(value_);
    value_ = std::exchange(other.value_, nullptr);
    owned_ = std::move(other.owned_);
  }
  return *this;
}
// The body runs before the members are destroyed, so the tensor is released while its buffer still
// exists.
Value::~Value() {
  if (value_) api().ReleaseValue(value_);
}

// Takes over the release of `value`. `keep` holds the memory behind a copied tensor; it is empty
// for views, whose memory is the caller's, and for run results, whose memory is the runtime's. A
// null `value` gives an empty Value.
Value Value::adopt(OrtValue* value, std::shared_ptr<void> keep) {
  Value v;
  v.value_ = value;
  v.owned_ = std::move(keep);
  return v;
}

namespace {
template <typename T>
OrtResult<Value> make_view(std::span<T> data, std::span<const int64_t> shape) {
  // The tensor points at the caller's elements, so these must outlive the returned Value, and
  // later changes to them are seen by the tensor.
  auto v = tensor_over(data.data(), data.size(), sizeof(T), element_of<T>(), shape);
  if (!v) return Err(v.error());
  return Value::adopt(*v);
}

template <typename T>
OrtResult<Value> make_copy(std::span<const T> data, std::span<const int64_t> shape) {
  // At least one element is allocated, so an empty tensor still gets an address of its own.
  std::shared_ptr<T[]> buffer(new T[data.empty() ? 1 : data.size()]);
  std::copy(data.begin(), data.end(), buffer.get());
  auto v = tensor_over(buffer.get(), data.size(), sizeof(T), element_of<T>(), shape);
  if (!v) return Err(v.error());
  // The void pointer shares ownership with `buffer`, so the array is still freed with delete[]
  // when the last owner goes. On the error path above, `buffer` frees it by itself.
  return Value::adopt(*v, std::shared_ptr<void>(buffer, buffer.get()));
}
}  // namespace

OrtResult<Value> Value::view(std::span<float> d, std::span<const int64_t> s) { return make_view(d, s); }
OrtResult<Value> Value::view(std::span<int32_t> d, std::span<const int64_t> s) { return make_view(d, s); }
OrtResult<Value> Value::view(std::span<int64_t> d, std::span<const int64_t> s) { return make_view(d, s); }
OrtResult<Value> Value::view(std::span<bool> d, std::span<const int64_t> s) { return make_view(d, s); }
OrtResult<Value> Value::copy_of(std::span<const float> d, std::span<const int64_t> s) { return make_copy(d, s); }
OrtResult<Value> Value::copy_of(std::span<const int32_t> d, std::span<const int64_t> s) { return make_copy(d, s); }
OrtResult<Value> Value::copy_of(std::span<const int64_t> d, std::span<const int64_t> s) { return make_copy(d, s); }
OrtResult<Value> Value::copy_of(std::span<const bool> d, std::span<const int64_t> s) { return make_copy(d, s); }

namespace {
// Element type and count of a tensor value; Other and 0 when it is no tensor.
std::pair<ElementType, size_t> type_and_count(OrtValue* value) {
  if (value == nullptr) return {ElementType::Other, 0};
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (!check(api().GetTensorTypeAndShape(value, &info))) return {ElementType::Other, 0};
  ONNXTensorElementDataType et{};
  size_t count = 0;
  // Both results are gathered before the test so that `info` is released whether or not the
  // queries succeed.
  bool ok = check(api().GetTensorElementType(info, &et)) && check(api().GetTensorShapeElementCount(info, &count));
  api().ReleaseTensorTypeAndShapeInfo(info);
  if (!ok) return {ElementType::Other, 0};
  return {from_onnx(et), count};
}
}  // namespace

// A failed query is not reported separately: it reads as Other here and as a count of 0 below.
ElementType Value::type() const { return type_and_count(value_).first; }
size_t Value::element_count() const { return type_and_count(value_).second; }

// An empty result is ambiguous: it stands for a scalar, for an empty Value or for a failed query.
std::vector<int64_t> Value::shape() const {
  std::vector<int64_t> dims;
  if (value_ == nullptr) return dims;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (!check(api().GetTensorTypeAndShape(value_, &info))) return dims;
  size_t n = 0;
  if (check(api().GetDimensionsCount(info, &n))) {
    dims.resize(n);
    // Cleared on failure, so that the zeros from resize are not taken for real dimensions.
    if (!check(api().GetDimensions(info, dims.data(), n))) dims.clear();
  }
  api().ReleaseTensorTypeAndShapeInfo(info);
  return dims;
}

// Gives the data only when the stored type is exactly the one asked for; nothing is converted.
// Asking an int64 tensor for floats gives null, as does a tensor without elements.
const void* Value::data_of(ElementType type) const {
  auto [actual, count] = type_and_count(value_);
  if (actual != type || count == 0) return nullptr;
  void* data = nullptr;
  if (!check(api().GetTensorMutableData(value_, &data))) return nullptr;
  return data;
}

namespace {
template <typename T>
std::span<const T> elements(const void* data, size_t count) {
  // The count is ignored when the pointer is null: an int64 tensor of 5 elements read as floats
  // arrives here as null and 5, and must become an empty span.
  if (data == nullptr) return {};
  return {static_cast<const T*>(data), count};
}
}  // namespace

std::span<const float> Value::floats() const { return elements<float>(data_of(ElementType::Float), element_count()); }
std::span<const int32_t> Value::int32s() const {
  return elements<int32_t>(data_of(ElementType::Int32), element_count());
}
std::span<const int64_t> Value::int64s() const {
  return elements<int64_t>(data_of(ElementType::Int64), element_count());
}
std::span<const bool> Value::bools() const { return elements<bool>(data_of(ElementType::Bool), element_count()); }
// Casting const away is allowed because the pointer came from GetTensorMutableData. Writes to a
// view land in the caller's own buffer, and writes to a copy stay in that copy.
std::span<float> Value::mutable_floats() {
  auto f = floats();
  return {const_cast<float*>(f.data()), f.size()};
}

// ---- Session ----

struct Session::Impl {
  OrtSession* session = nullptr;
  std::vector<IoInfo> inputs;
  std::vector<IoInfo> outputs;
  Status load_io();
  ~Impl() {
    if (session) api().ReleaseSession(session);
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

namespace {
using CountFn = ::OrtStatus* (*)(const OrtSession*, size_t*);
using NameFn = ::OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
using TypeFn = ::OrtStatus* (*)(const OrtSession*, size_t, OrtTypeInfo**);

// Inputs and outputs are listed by the same loop; the caller passes the matching count, name and
// type functions of the API.
OrtResult<std::vector<IoInfo>> list_io(const OrtSession* session, CountFn count_fn, NameFn name_fn, TypeFn type_fn) {
  OrtAllocator* allocator = environment().allocator;
  size_t count = 0;
  if (auto s = check(count_fn(session, &count)); !s) return Err(s.error());
  std::vector<IoInfo> out;
  for (size_t i = 0; i < count; ++i) {
    char* raw_name = nullptr;
    if (auto s = check(name_fn(session, i, allocator, &raw_name)); !s) return Err(s.error());
    // The runtime allocated the name with this allocator, so it is copied first and then given
    // back to the same allocator rather than to free or delete.
    std::string name(raw_name);
    (void)allocator->Free(allocator, raw_name);
    OrtTypeInfo* info = nullptr;
    if (auto s = check(type_fn(session, i, &info)); !s) return Err(s.error());
    auto io = describe(info, std::move(name));
    // Released before the result is examined, so a failed describe does not leak it.
    api().ReleaseTypeInfo(info);
    if (!io) return Err(io.error());
    out.push_back(std::move(*io));
  }
  return out;
}

}  // namespace

Status Session::Impl::load_io() {
  auto in = list_io(session, api().SessionGetInputCount, api().SessionGetInputName, api().SessionGetInputTypeInfo);
  if (!in) return Err(in.error());
  auto out = list_io(session, api().SessionGetOutputCount, api().SessionGetOutputName, api().SessionGetOutputTypeInfo);
  if (!out) return Err(out.error());
  // Stored once both lists have been read, so a failure leaves neither half filled.
  inputs = std::move(*in);
  outputs = std::move(*out);
  return {};
}

// The Impl owns the session from the moment it is created, so a failing load_io also releases it.
OrtResult<Session> Session::from_file(const std::filesystem::path& path, const SessionOptions& options) {
  Environment& env = environment();
  if (!env.status) return Err(env.status.error());
  auto impl = std::make_unique<Impl>();
  if (auto s = check(api().CreateSession(env.env, path.c_str(), options.impl_->options, &impl->session)); !s) {
    return Err(s.error());
  }
  if (auto s = impl->load_io(); !s) return Err(s.error());
  return Session(std::move(impl));
}

OrtResult<Session> Session::from_bytes(std::span<const uint8_t> bytes, const SessionOptions& options) {
  Environment& env = environment();
  if (!env.status) return Err(env.status.error());
  auto impl = std::make_unique<Impl>();
  if (auto s = check(
          api().CreateSessionFromArray(env.env, bytes.data(), bytes.size(), options.impl_->options, &impl->session));
      !s) {
    return Err(s.error());
  }
  if (auto s = impl->load_io(); !s) return Err(s.error());
  return Session(std::move(impl));
}

// The lists live in the heap-allocated Impl, so references and the pointers from input() and
// output() stay valid when the Session is moved, and end when it is destroyed.
const std::vector<IoInfo>& Session::inputs() const { return impl_->inputs; }
const std::vector<IoInfo>& Session::outputs() const { return impl_->outputs; }

namespace {
const IoInfo* find_io(const std::vector<IoInfo>& list, std::string_view name) {
  for (const auto& io : list) {
    if (io.name == name) return &io;
  }
  return nullptr;
}
}  // namespace

const IoInfo* Session::input(std::string_view name) const { return find_io(impl_->inputs, name); }
const IoInfo* Session::output(std::string_view name) const { return find_io(impl_->outputs, name); }

OrtResult<std::vector<Value>> Session::run(std::span<const NamedValue> inputs,
                                           std::span<const std::string> output_names) const {
  std::vector<std::string> in_names;
  std::vector<const char*> in_ptrs;
  std::vector<const OrtValue*> in_values;
  in_names.reserve(inputs.size());
  for (const auto& in : inputs) {
    // Refused here with the input's name, before the runtime is given a null tensor.
    if (in.value == nullptr || in.value->empty()) {
      return Err(wrapper_error("input '" + std::string(in.name) + "' has no tensor"));
    }
    in_names.emplace_back(in.name);
    in_values.push_back(in.value->raw());
  }
  // The C pointers are taken after the last name is stored: a short string keeps its characters
  // inside itself, so moving it while the vector grew would leave a pointer dangling.
  for (const auto& n : in_names) in_ptrs.push_back(n.c_str());
  std::vector<const char*> out_ptrs;
  for (const auto& n : output_names) out_ptrs.push_back(n.c_str());
  // A null slot asks the runtime to allocate that output itself. Results come back in the order of
  // output_names.
  std::vector<OrtValue*> outs(output_names.size(), nullptr);
  auto s = check(api().Run(impl_->session, nullptr, in_ptrs.data(), in_values.data(), in_values.size(), out_ptrs.data(),
                           out_ptrs.size(), outs.data()));
  std::vector<Value> result;
  result.reserve(outs.size());
  // Adopted before the status is checked, so outputs produced before a failure are released with
  // `result`. Slots still null become empty Values.
  for (OrtValue* v : outs) result.push_back(Value::adopt(v));
  if (!s) return Err(s.error());
  return result;
}

OrtResult<std::vector<Value>> Session::run(std::initializer_list<NamedValue> inputs,
                                           std::initializer_list<std::string> output_names) const {
  // The arrays behind the braced lists live until the caller's full expression ends, so spans over
  // them hold for the whole run.
  return run(std::span<const NamedValue>(inputs.begin(), inputs.size()),
             std::span<const std::string>(output_names.begin(), output_names.size()));
}

// Looks for the names the caller relies on and describes the first missing one, inputs before
// outputs. Extra names in the model are accepted, and types and shapes are not compared.
std::optional<std::string> check_io_names(const Session& session, const std::filesystem::path& file,
                                          std::span<const std::string_view> inputs,
                                          std::span<const std::string_view> outputs) {
  auto sentence = [&](std::string_view kind, std::string_view name) {
    return "" + file.filename().string() + " in " + file.parent_path().string() + " has no " + std::string(kind) +
           " \"" + std::string(name) + "\", so it is not the export this build runs";
  };
  for (std::string_view name : inputs) {
    if (!session.input(name)) return sentence("input", name);
  }
  for (std::string_view name : outputs) {
    if (!session.output(name)) return sentence("output", name);
  }
  return std::nullopt;
}

}  // namespace dravo::ort
