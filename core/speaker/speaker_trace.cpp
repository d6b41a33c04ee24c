#include "core/speaker/speaker_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::speaker {

namespace {
void number_or_null(json::Writer& w, std::optional<float> v) {
  if (v && std::isfinite(*v)) w.value(*v);
  else w.null();
}
}  // namespace

Result<std::string, std::string> trace_line(const TraceRun& r, std::span<const MatchingPerson> people, uint64_t seq,
                                            uint64_t at_ms) {
  json::Writer w;
  w.begin_object();
  w.key("seq").value(seq);
  w.key("track").value(r.system ? "system" : "mic");
  w.key("start_sample").value(r.run.start);
  w.key("end_sample").value(r.run.end);
  w.key("clean_ms").value(r.clean_ms);
  w.key("join").begin_object();
  w.key("chosen").value(uint64_t{r.chosen});
  w.key("score");
  number_or_null(w, r.score);
  w.key("threshold");
  number_or_null(w, r.threshold);
  w.key("per_track").begin_array();
  for (const auto& [track, score] : r.per_track) {
    w.begin_object();
    w.key("local").value(uint64_t{track});
    w.key("score");
    number_or_null(w, score);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("shown").value(uint64_t{r.shown});
  w.key("resolver").begin_object();
  w.key("decision").value(decision_word(r.decision.kind));
  w.key("person");
  if (r.decision.compared && r.decision.person) {
    std::string name = *r.decision.person;
    for (const auto& p : people)
      if (p.id == *r.decision.person) {
        name = p.name;
        break;
      }
    w.value(name);
  } else {
    w.null();
  }
  w.key("score");
  number_or_null(w, r.decision.compared ? std::optional<float>(r.decision.best) : std::nullopt);
  w.key("runner_up");
  number_or_null(w, r.decision.compared ? r.decision.runner_up : std::nullopt);
  w.end_object();
  w.key("phase").value(r.phase);
  w.key("wall_ms").value(at_ms);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return Err(text.error().message);
  return std::move(*text);
}

void SpeakerTraceWriter::record_run(const TraceRun& run, std::span<const MatchingPerson> people) const {
  if (!file_) return;
  file_->append([&](uint64_t seq, uint64_t at_ms) { return trace_line(run, people, seq, at_ms); });
}

Result<std::shared_ptr<JsonlTraceFile>, std::string> JsonlTraceFile::open(const std::filesystem::path& path,
                                                                          std::function<uint64_t()> clock) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Err(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
  std::shared_ptr<JsonlTraceFile> f(new JsonlTraceFile());
  f->fd_ = fd;
  f->path_ = path;
  f->clock_ = std::move(clock);
  return f;
}

JsonlTraceFile::~JsonlTraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void JsonlTraceFile::append(const Compose& compose) {
  std::lock_guard lock(mu_);
  if (!live_) return;
  auto line = compose(++seq_, clock_ ? clock_() : 0);
  std::string failure;
  if (!line) {
    failure = line.error();
  } else {
    line->push_back('\n');
    const char* p = line->data();
    size_t left = line->size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure = std::strerror(errno);
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (failure.empty()) return;
  }
  live_ = false;
  failure_ = failure;
  log::warn("dravo::speaker", "the speaker trace file failed; no further lines are written",
            {{"path", path_.string()}, {"error", failure}});
}

bool JsonlTraceFile::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

std::optional<std::string> JsonlTraceFile::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace dravo::speaker
