// Sounds started together on several outputs of the private sound server: one client
// opens a corked stream per output, queues each whole file, then uncorks them all at
// once. Two players started side by side begin a tenth of a second or more apart on a
// loaded machine (each is a process to start, a connection and a stream to open); a
// test that compares where the sounds lie on two tracks needs them to begin together.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dravo::app::testing {

struct SoundOn {
  std::string sink;
  std::filesystem::path wav;  // 16-bit PCM
};

namespace detail {

struct WavData {
  pa_sample_spec spec{PA_SAMPLE_S16LE, 0, 0};
  std::vector<char> bytes;
};

inline bool read_wav(const std::filesystem::path& path, WavData& out) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len;
    std::memcpy(&len, &b[at + 4], 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
      uint16_t channels, bits;
      std::memcpy(&channels, &b[at + 10], 2);
      std::memcpy(&out.spec.rate, &b[at + 12], 4);
      std::memcpy(&bits, &b[at + 22], 2);
      if (bits != 16) return false;
      out.spec.channels = static_cast<uint8_t>(channels);
    }
    if (std::memcmp(&b[at], "data", 4) == 0) {
      // espeak-ng writing to a file leaves the data length at its streaming placeholder.
      const size_t end = std::min<size_t>(b.size(), at + 8 + size_t(len));
      out.bytes.assign(b.begin() + long(at + 8), b.begin() + long(end));
      return pa_sample_spec_valid(&out.spec) && !out.bytes.empty();
    }
    at += 8 + size_t(len) + (len & 1);
  }
  return false;
}

}  // namespace detail

// Plays each file on its sink, all starting at once; returns once all have played out,
// false when a file cannot be read or the server refuses a stream.
inline bool play_together(const std::vector<SoundOn>& sounds) {
  struct Playing {
    detail::WavData wav;
    pa_stream* stream = nullptr;
    size_t written = 0;
    bool drained = false;
  };
  std::vector<Playing> playing(sounds.size());
  for (size_t i = 0; i < sounds.size(); ++i)
    if (!detail::read_wav(sounds[i].wav, playing[i].wav)) return false;

  pa_mainloop* loop = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "dravo-test-player");
  bool ok = pa_context_connect(ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
  auto run_until = [&](auto done) {
    while (ok && !done())
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) ok = false;
  };
  run_until([&] {
    const pa_context_state_t st = pa_context_get_state(ctx);
    if (!PA_CONTEXT_IS_GOOD(st)) ok = false;
    return st == PA_CONTEXT_READY;
  });
  for (size_t i = 0; ok && i < sounds.size(); ++i) {
    Playing& p = playing[i];
    p.stream = pa_stream_new(ctx, "test sound", &p.wav.spec, nullptr);
    // The whole file fits the queue (whose fill, the default start level, it reaches
    // before the uncork).
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(p.wav.bytes.size());
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    ok = p.stream && pa_stream_connect_playback(p.stream, sounds[i].sink.c_str(), &attr, PA_STREAM_START_CORKED,
                                                nullptr, nullptr) >= 0;
  }
  run_until([&] {
    for (Playing& p : playing) {
      const pa_stream_state_t st = pa_stream_get_state(p.stream);
      if (!PA_STREAM_IS_GOOD(st)) ok = false;
      if (st != PA_STREAM_READY) return false;
    }
    return true;
  });
  auto write_what_fits = [&] {
    for (Playing& p : playing) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(p.stream))) ok = false;
      const size_t room = pa_stream_writable_size(p.stream);
      const size_t n = std::min(room == size_t(-1) ? 0 : room, p.wav.bytes.size() - p.written);
      if (n > 0 && pa_stream_write(p.stream, p.wav.bytes.data() + p.written, n, nullptr, 0, PA_SEEK_RELATIVE) >= 0)
        p.written += n;
    }
  };
  if (ok) write_what_fits();
  // All uncorks go out in one batch, before the loop next runs.
  for (Playing& p : playing)
    if (ok) pa_operation_unref(pa_stream_cork(p.stream, 0, nullptr, nullptr));
  run_until([&] {
    write_what_fits();
    for (const Playing& p : playing)
      if (p.written < p.wav.bytes.size()) return false;
    return true;
  });
  for (Playing& p : playing)
    if (ok)
      pa_operation_unref(pa_stream_drain(
          p.stream, [](pa_stream*, int, void* done) { *static_cast<bool*>(done) = true; }, &p.drained));
  run_until([&] {
    for (const Playing& p : playing)
      if (!p.drained) return false;
    return true;
  });
  for (Playing& p : playing)
    if (p.stream) {
      pa_stream_disconnect(p.stream);
      pa_stream_unref(p.stream);
    }
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return ok;
}

}  // namespace dravo::app::testing
