/*
 * Runs a microphone level monitor on a thread of its own: start() spawns run(), which captures
 * short clips, rates each with meter_levels() and sends the result as a tick until it is stopped,
 * times out, fails or a recording begins. Each run has its own atomic flag, and running_ points to
 * the flag of the current one, so a stopped run that is still finishing cannot disturb its
 * successor. thread_ keeps the handle, which is passed to the next run or joined on destruction.
 */
#include "core/capture/level_meter.h"

#include "core/capture/levels.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {
constexpr auto kLifetime = std::chrono::seconds(120);
constexpr auto kClip = std::chrono::milliseconds(100);
constexpr double kGoodFromDbfs = -35.0;
}  // namespace

nlohmann::ordered_json LevelMeterTick::payload() const {
  nlohmann::ordered_json j;
  j["peakDbfs"] = peak_dbfs;
  j["rmsDbfs"] = rms_dbfs;
  j["isSilent"] = is_silent;
  j["state"] = state;
  j["heard"] = heard;
  j["zoneLowDbfs"] = kGoodFromDbfs;
  j["zoneHighDbfs"] = 0.0;
  return j;
}

LevelMeterTick meter_levels(const std::vector<float>& samples) {
  StreamLevels l;
  l.add(samples.data(), samples.size());
  LevelMeterTick t;
  t.peak_dbfs = l.peak_dbfs();
  t.rms_dbfs = l.rms_dbfs();
  t.is_silent = l.is_silent();
  // Silence is decided first, whatever the peak. The limit itself counts as good: a peak of -40 is
  // "quiet", one of -35 is "good".
  t.state = t.is_silent ? "silent" : (t.peak_dbfs < kGoodFromDbfs ? "quiet" : "good");
  return t;
}

LevelMeterState::LevelMeterState(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.make_source)
    deps_.make_source = [](const DeviceOrder& order) { return std::make_unique<MicSource>(order, kClip); };
  if (!deps_.now) deps_.now = [] { return Clock::now(); };
  if (!deps_.spawn)
    deps_.spawn = [](std::function<void()> body) -> Result<std::thread, std::string> {
      try {
        return std::thread(std::move(body));
      } catch (const std::system_error& e) {
        // A thread that cannot be created becomes an error value, so that start() can undo what it
        // has already marked.
        return Err(std::string(e.code().message()));
      }
    };
}

LevelMeterState::~LevelMeterState() { stop_and_join(); }

void LevelMeterState::stop_and_join() {
  // The flag has to be cleared before the join, or the wait could last the monitor's whole
  // lifetime. Joining matters because run() uses this object's members.
  stop();
  std::lock_guard lock(thread_mu_);
  if (thread_ && thread_->joinable()) thread_->join();
}

Status<std::string> LevelMeterState::start() {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(running_mu_);
    // Starting while a monitor is running succeeds and changes nothing.
    if (running_) return {};
    if (DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 || MEETING_ACTIVE.load(std::memory_order_acquire) != 0)
      return Err(
          std::string("a recording is currently in progress; the mic level monitor cannot start until it finishes"));
    flag = std::make_shared<std::atomic<bool>>(true);
    running_ = flag;
  }
  auto source = deps_.make_source(deps_.input_order ? deps_.input_order() : default_input_device_order());
  std::optional<std::thread> previous;
  {
    std::lock_guard lock(thread_mu_);
    previous = std::move(thread_);
    thread_.reset();
  }
  // std::function needs a copyable body, while threads and unique pointers can only be moved,
  // hence the shared wrappers. They also leave the previous thread within reach here if spawning
  // fails.
  auto prev = std::make_shared<std::optional<std::thread>>(std::move(previous));
  auto src = std::make_shared<std::unique_ptr<AudioSource>>(std::move(source));
  auto spawned = deps_.spawn([this, flag, prev, src] { run(flag, std::move(*prev), std::move(*src)); });
  if (!spawned) {
    // Leave nothing marked running, so that a later start really starts a monitor.
    {
      std::lock_guard lock(running_mu_);
      if (running_ == flag) running_.reset();
    }
    // The old handle must be joined even on this path, since destroying a joinable std::thread
    // terminates the program.
    if (*prev && (*prev)->joinable()) (*prev)->join();
    return Err("failed to start the level monitor thread: " + spawned.error());
  }
  std::lock_guard lock(thread_mu_);
  thread_ = std::move(*spawned);
  return {};
}

bool LevelMeterState::stop() {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(running_mu_);
    flag.swap(running_);
  }
  if (!flag) return false;
  // This only asks the thread to finish; it does not wait for it.
  flag->store(false, std::memory_order_release);
  return true;
}

void LevelMeterState::on_main_window_closed() {
  // A run stopped through its flag normally ends without an event, so the end is announced here.
  if (stop() && deps_.events) deps_.events->ended();
}

void LevelMeterState::run(std::shared_ptr<std::atomic<bool>> flag, std::optional<std::thread> previous,
                          std::unique_ptr<AudioSource> source) {
  name_current_thread("dravo-diagnostics-level-monitor");
  // Waiting for the previous run first keeps two monitors from capturing at once. The deadline is
  // set afterwards, so the wait does not shorten this run.
  if (previous && previous->joinable()) previous->join();
  auto deadline = deps_.now() + kLifetime;
  enum class End { Quiet, Ended, Preempted } end = End::Quiet;
  bool heard = false;
  std::optional<std::string> previous_name;
  if (flag->load(std::memory_order_acquire)) {
    for (;;) {
      if (deps_.now() >= deadline) {
        end = End::Ended;
        break;
      }
      if (DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 ||
          MEETING_ACTIVE.load(std::memory_order_acquire) != 0) {
        end = End::Preempted;
        break;
      }
      auto clip = source->capture();
      if (!clip) {
        if (deps_.events) deps_.events->error(clip.error().to_string());
        end = End::Ended;
        break;
      }
      auto tick = meter_levels(clip->samples);
      if (clip->device_name) {
        // Having been heard applies to one device, so a change of name starts it over. A clip
        // without a name leaves both the name and the flag alone.
        if (previous_name && *previous_name != *clip->device_name) heard = false;
        previous_name = clip->device_name;
      }
      if (tick.state == "good") heard = true;
      tick.heard = heard;
      if (deps_.events) deps_.events->tick(tick);
      // Checked after the tick, so a stop takes effect once the clip in progress has been captured
      // and reported.
      if (!flag->load(std::memory_order_acquire)) break;
    }
  }
  {
    std::lock_guard lock(running_mu_);
    // Cleared before the closing event goes out, so a start() made in response is not mistaken for
    // a repeated one. The comparison spares the flag of a newer run.
    if (running_ == flag) running_.reset();
  }
  if (!deps_.events) return;
  if (end == End::Preempted) deps_.events->preempted("stopped: a recording started");
  if (end == End::Ended) deps_.events->ended();
}

}  // namespace dravo::capture
