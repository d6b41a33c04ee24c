// The one wrapper over ONNX Runtime (C API version 24) that every model of the
// application goes through: the process environment, session options, sessions
// from files or bytes, their input and output descriptions, tensors and runs.
//
// Every runtime failure comes back as an `OrtError` value carrying the runtime's
// status code and message. The runtime's library (libonnxruntime.so.1, beside the
// application) is loaded at the first use, and the environment created, once per
// process; a library that cannot be loaded makes every call fail with an error naming
// it. The runtime's log messages go to the log front end under target "onnxruntime".
//
// Thread safety: `Session::run` may be called from several threads at once (the
// runtime allows concurrent runs); `SessionOptions` and `Value` belong to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

struct OrtValue;

namespace dravo::ort {

// A failed runtime call: the runtime's error code (OrtErrorCode; 1 "fail" for
// failures of this wrapper's own checks) and its message.
struct OrtError {
  int code = 1;
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const OrtError&) const = default;
};

template <typename T>
using OrtResult = Result<T, OrtError>;
using Status = dravo::Status<OrtError>;

// Tensor element types this wrapper creates and reads; anything else is `Other`.
enum class ElementType { Float, Int32, Int64, Bool, Other };
std::string_view element_type_name(ElementType type);

// ONNX Runtime's graph optimisation levels with their numeric values.
enum class GraphOptimization { Disabled = 0, Basic = 1, Extended = 2, Layout = 3, All = 99 };
enum class ExecutionMode { Sequential = 0, Parallel = 1 };

// Creates the process environment if it does not exist yet. Sessions call this
// themselves; calling it early only moves the cost.
Status ensure_environment();

// The runtime's version text, such as "1.24.3"; empty when the library cannot be loaded.
std::string runtime_version();

// How a speech-recognition session runs its intra-op work on a process that may use
// `usable` CPUs: `threads` workers (the calling thread counted) and whether they spin
// between the parallel sections of a run. Given a cap: `usable` at most `cap`, sleeping.
// Without one, on 6 CPUs or more: half of them (rounded down), spinning during a run
// and stopping when it ends; on fewer, all of them, sleeping. Sleeping workers are woken
// for every section, which kept the Standard encoder from getting faster past about 3
// threads. Spinning workers lose where other work wants the same cores: on 2 and 4 fully
// loaded cores a decode was 4-60 % slower with them. Half the CPUs spinning was faster
// than all of them asleep on 6 fully loaded cores (7-22 %) and on a busy 11-core share
// (27-36 %).
struct RecognitionThreads {
  int threads = 1;
  bool spinning = false;
};
RecognitionThreads recognition_threads_for(unsigned usable, std::optional<unsigned> cap);

// The intra-op threads of a speech-recognition session on the CPUs this process may run
// on (its affinity mask, see core/base/cpus.h): `recognition_threads_for(...).threads`.
int recognition_threads(std::optional<unsigned> cap = std::nullopt);

class SessionOptions {
 public:
  static OrtResult<SessionOptions> create();
  // The one setting of the speech-recognition sessions' threads: the intra-op threads and
  // spinning of `recognition_threads_for(usable_cpus(), cap)` and one inter-op thread.
  // Given a count, the runtime leaves its workers' affinity alone, so they stay on the
  // CPUs the process may use (its default pool is sized from the machine and pins a
  // worker to each of its cores). Spinning workers stop when a run ends, so between
  // decodes they take nothing from the segmenter's analyses (a pool left spinning on
  // every CPU had made a decode on a loaded machine up to three times slower).
  static OrtResult<SessionOptions> for_recognition(std::optional<unsigned> cap = std::nullopt);
  SessionOptions(SessionOptions&&) noexcept;
  SessionOptions& operator=(SessionOptions&&) noexcept;
  ~SessionOptions();

  Status set_intra_op_threads(int threads);
  Status set_inter_op_threads(int threads);
  Status set_optimization_level(GraphOptimization level);
  Status set_execution_mode(ExecutionMode mode);
  Status set_cpu_memory_arena(bool enabled);
  // Where the weights of a graph loaded from bytes are looked up when the graph
  // keeps them in an external data file.
  Status set_external_initializers_folder(const std::filesystem::path& folder);
  Status add_config_entry(std::string_view key, std::string_view value);

 private:
  friend class Session;
  struct Impl;
  explicit SessionOptions(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One input or output of a session. Dimensions the graph leaves open are -1,
// with their symbolic names (possibly empty) in `symbolic`.
struct IoInfo {
  std::string name;
  ElementType type = ElementType::Other;
  std::vector<int64_t> shape;
  std::vector<std::string> symbolic;
  bool is_tensor = true;
};

// A tensor. Either a view over memory the caller owns and keeps alive until the
// value is dropped, a tensor over a copy it holds itself, or a run's output.
class Value {
 public:
  Value() = default;
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

  static OrtResult<Value> view(std::span<float> data, std::span<const int64_t> shape);
  static OrtResult<Value> view(std::span<int32_t> data, std::span<const int64_t> shape);
  static OrtResult<Value> view(std::span<int64_t> data, std::span<const int64_t> shape);
  static OrtResult<Value> view(std::span<bool> data, std::span<const int64_t> shape);

  // Tensors over copies of the data, held by the value.
  static OrtResult<Value> copy_of(std::span<const float> data, std::span<const int64_t> shape);
  static OrtResult<Value> copy_of(std::span<const int32_t> data, std::span<const int64_t> shape);
  static OrtResult<Value> copy_of(std::span<const int64_t> data, std::span<const int64_t> shape);
  static OrtResult<Value> copy_of(std::span<const bool> data, std::span<const int64_t> shape);

  bool empty() const { return value_ == nullptr; }
  ElementType type() const;
  std::vector<int64_t> shape() const;
  size_t element_count() const;

  // The tensor's elements; empty when the element type differs.
  std::span<const float> floats() const;
  std::span<const int32_t> int32s() const;
  std::span<const int64_t> int64s() const;
  std::span<const bool> bools() const;
  std::span<float> mutable_floats();

  OrtValue* raw() const { return value_; }
  // Takes ownership of a runtime value; `keep` holds memory the value lies over.
  static Value adopt(OrtValue* value, std::shared_ptr<void> keep = {});

 private:
  const void* data_of(ElementType type) const;
  OrtValue* value_ = nullptr;
  std::shared_ptr<void> owned_;  // the copy a copy_of tensor lies over
};

struct NamedValue {
  std::string_view name;
  const Value* value;
};

class Session {
 public:
  static OrtResult<Session> from_file(const std::filesystem::path& path, const SessionOptions& options);
  static OrtResult<Session> from_bytes(std::span<const uint8_t> bytes, const SessionOptions& options);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::vector<IoInfo>& inputs() const;
  const std::vector<IoInfo>& outputs() const;
  const IoInfo* input(std::string_view name) const;
  const IoInfo* output(std::string_view name) const;

  // Runs with the given inputs by name and returns the named outputs in the order
  // asked for.
  OrtResult<std::vector<Value>> run(std::span<const NamedValue> inputs,
                                    std::span<const std::string> output_names) const;
  OrtResult<std::vector<Value>> run(std::initializer_list<NamedValue> inputs,
                                    std::initializer_list<std::string> output_names) const;

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One sentence for a graph file that lacks an input or output the program feeds or
// reads: `{file} in {folder} has no input "x", so it is not the export this build
// runs`. The inputs are checked first, in order; none when every name is there.
std::optional<std::string> check_io_names(const Session& session, const std::filesystem::path& file,
                                          std::span<const std::string_view> inputs,
                                          std::span<const std::string_view> outputs);

}  // namespace dravo::ort

DRAVO_FORMAT_AS_STRING(dravo::ort::OrtError);
