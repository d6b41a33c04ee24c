/*
 * Turns text into speech samples with an ONNX voice model, and samples into a WAV file. Loading
 * reads the JSON config first, then patches seeds into the model's raw protobuf bytes, because the
 * session is built from those patched bytes. Speaking takes the text through espeak-ng to
 * phonemes, through the config's map to ids, through the session to samples, and ends with
 * resampling and a gain. Failures come back as text in a Result, from the first step that failed.
 */
#include "tools/piper_speech/piper_voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/asr/runtime/ort.h"
#include "core/base/child_process.h"
#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/capture/resample.h"

namespace dravo::piper {
namespace {

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  for (unicode::Scalar c : unicode::scalars(utf8)) out.push_back(c.value);
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

Result<float, std::string> number_at(const json::Value& root, std::string_view object, std::string_view key) {
  const json::Value* o = root.find(object);
  const json::Value* v = o && o->is_object() ? o->find(key) : nullptr;
  if (!v || !v->as_f64()) return Err(fmt::format("the voice config has no number {}.{}", object, key));
  return static_cast<float>(*v->as_f64());
}

// Protocol-buffer wire format, as much as editing a graph's nodes needs.
bool read_varint(std::string_view b, size_t& at, uint64_t& v) {
  v = 0;
  // Each byte carries seven bits, lowest group first, and its top bit says that another byte
  // follows: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Ten bytes are the limit, and a tenth that
  // still asks for more fails.
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= b.size()) return false;
    const auto byte = static_cast<uint8_t>(b[at++]);
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// The inverse of read_varint. 160 goes out as 0xA0 0x01; a value below 128, zero included, takes
// the single byte after the loop.
void write_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The bytes from begin to end are the whole field with its tag, so a caller can copy it unchanged.
// payload points into the buffer that was read and is set only for wire type 2.
struct Field {
  uint64_t number = 0;
  int wire = 0;
  size_t begin = 0;          // first byte of the tag
  std::string_view payload;  // the bytes of a length-delimited field
  size_t end = 0;
};

// The field starting at `at`; false at a malformed one.
bool next_field(std::string_view b, size_t at, Field& f) {
  f.begin = at;
  uint64_t tag = 0;
  if (!read_varint(b, at, tag)) return false;
  f.number = tag >> 3;
  f.wire = static_cast<int>(tag & 7);
  uint64_t v = 0;
  switch (f.wire) {
    case 0:
      if (!read_varint(b, at, v)) return false;
      break;
    case 1: at += 8; break;
    case 5: at += 4; break;
    case 2:
      // The length is held against the bytes that are left instead of being added to the position,
      // as a huge length would wrap the sum round and pass.
      if (!read_varint(b, at, v) || v > b.size() - std::min(at, b.size())) return false;
      f.payload = b.substr(at, v);
      at += v;
      break;
    default: return false;
  }
  if (at > b.size()) return false;
  // The tag takes at least one byte, so end lies beyond begin and the loops that move on to end
  // always finish.
  f.end = at;
  return true;
}

void write_bytes_field(std::string& out, uint64_t number, std::string_view payload) {
  write_varint(out, (number << 3) | 2);
  write_varint(out, payload.size());
  out.append(payload);
}

// Serialised ONNX names its fields by number alone, and the numbers are per message: 1 is a node
// within a graph but the name within an attribute.
constexpr uint64_t kModelGraph = 7, kGraphNode = 1, kNodeOpType = 4, kNodeAttribute = 5, kAttributeName = 1;

bool draws_random(std::string_view op) {
  return op == "RandomNormal" || op == "RandomNormalLike" || op == "RandomUniform" || op == "RandomUniformLike" ||
         op == "Multinomial";
}

// The node with a `seed` attribute added when it draws random numbers and has none.
Result<std::string, std::string> seed_node(std::string_view node, float seed) {
  // Fields may come in any order, so the whole node is read before deciding; op and seeded are
  // complete only after the loop.
  std::string_view op;
  bool seeded = false;
  for (size_t at = 0; at < node.size();) {
    Field f;
    if (!next_field(node, at, f)) return Err(std::string("a graph node is malformed"));
    if (f.number == kNodeOpType && f.wire == 2) op = f.payload;
    if (f.number == kNodeAttribute && f.wire == 2) {
      for (size_t a = 0; a < f.payload.size();) {
        Field af;
        if (!next_field(f.payload, a, af)) return Err(std::string("a node attribute is malformed"));
        if (af.number == kAttributeName && af.wire == 2 && af.payload == "seed") seeded = true;
        a = af.end;
      }
    }
    at = f.end;
  }
  std::string out(node);
  if (!draws_random(op) || seeded) return out;
  std::string attr;
  write_bytes_field(attr, kAttributeName, "seed");
  attr.push_back(static_cast<char>((2 << 3) | 5));  // f: fixed32
  std::array<char, 4> bits;
  std::memcpy(bits.data(), &seed, 4);
  attr.append(bits.data(), 4);
  // 20 << 3 is 160, which needs two bytes as a varint, so it cannot be pushed as one char like the
  // tag above.
  write_varint(attr, 20 << 3);  // type
  write_varint(attr, 1);        // FLOAT
  // The attributes are a repeated field, so one more entry may follow at the end of the node
  // without touching the bytes before it.
  write_bytes_field(out, kNodeAttribute, attr);
  return out;
}

}  // namespace

Result<VoiceConfig, std::string> parse_voice_config(std::string_view json_text) {
  auto root = json::parse(json_text);
  if (!root) return Err("the voice config does not parse: " + root.error().to_string());
  VoiceConfig c;
  const json::Value* espeak = root->find("espeak");
  const json::Value* voice = espeak && espeak->is_object() ? espeak->find("voice") : nullptr;
  if (!voice || !voice->as_string()) return Err(std::string("the voice config names no espeak voice"));
  c.espeak_voice = *voice->as_string();
  auto rate = number_at(*root, "audio", "sample_rate");
  auto noise = number_at(*root, "inference", "noise_scale");
  auto length = number_at(*root, "inference", "length_scale");
  auto noise_w = number_at(*root, "inference", "noise_w");
  for (const auto* r : {&rate, &noise, &length, &noise_w}) {
    if (!*r) return Err(r->error());
  }
  c.sample_rate = static_cast<uint32_t>(*rate);
  c.noise_scale = *noise;
  c.length_scale = *length;
  c.noise_w = *noise_w;
  const json::Value* map = root->find("phoneme_id_map");
  if (!map || !map->as_object()) return Err(std::string("the voice config has no phoneme_id_map"));
  for (const json::Member& m : *map->as_object()) {
    std::vector<int64_t> ids;
    for (const json::Value& id : m.value.as_array() ? *m.value.as_array() : json::Array{}) {
      if (!id.as_i64()) return Err("the phoneme id of \"" + m.key + "\" is not an integer");
      ids.push_back(*id.as_i64());
    }
    c.phoneme_ids[to_u32(m.key)] = std::move(ids);
  }
  // phoneme_ids reads these three with at(), which throws on a missing key; checking here turns
  // that into an error at load time.
  for (const char* needed : {"^", "_", "$"}) {
    if (!c.phoneme_ids.contains(to_u32(needed))) return Err(std::string("the phoneme map has no \"") + needed + "\"");
  }
  return c;
}

// With "^" = 1, "_" = 0, "$" = 2 and "a" = 14, the phoneme string "a" gives 1 0 14 0 2, and an
// empty string gives 1 0 2. The config must have come through parse_voice_config.
std::vector<int64_t> phoneme_ids(const VoiceConfig& config, std::u32string_view phonemes) {
  const auto& pad = config.phoneme_ids.at(U"_");
  std::vector<int64_t> ids = config.phoneme_ids.at(U"^");
  ids.insert(ids.end(), pad.begin(), pad.end());
  for (char32_t p : phonemes) {
    auto it = config.phoneme_ids.find(std::u32string(1, p));
    if (it == config.phoneme_ids.end()) continue;
    ids.insert(ids.end(), it->second.begin(), it->second.end());
    ids.insert(ids.end(), pad.begin(), pad.end());
  }
  const auto& eos = config.phoneme_ids.at(U"$");
  ids.insert(ids.end(), eos.begin(), eos.end());
  return ids;
}

// A node that gains an attribute changes its own length prefix and that of the graph around it, so
// both are written anew from the edited bytes. Other fields are copied byte for byte in their old
// order.
Result<std::string, std::string> seed_random_nodes(std::string_view model, float seed) {
  std::string out;
  out.reserve(model.size() + 256);
  for (size_t at = 0; at < model.size();) {
    Field f;
    if (!next_field(model, at, f)) return Err(std::string("the voice model is not a serialised graph"));
    if (f.number != kModelGraph || f.wire != 2) {
      out.append(model.substr(f.begin, f.end - f.begin));
      at = f.end;
      continue;
    }
    std::string graph;
    graph.reserve(f.payload.size() + 256);
    for (size_t g = 0; g < f.payload.size();) {
      Field gf;
      if (!next_field(f.payload, g, gf)) return Err(std::string("the voice model's graph is malformed"));
      if (gf.number == kGraphNode && gf.wire == 2) {
        auto node = seed_node(gf.payload, seed);
        if (!node) return Err(node.error());
        write_bytes_field(graph, kGraphNode, *node);
      } else {
        graph.append(f.payload.substr(gf.begin, gf.end - gf.begin));
      }
      g = gf.end;
    }
    write_bytes_field(out, kModelGraph, graph);
    at = f.end;
  }
  return out;
}

Result<std::u32string, std::string> espeak_phonemes(std::string_view espeak_voice, std::string_view text) {
  // PATH is searched once, on the first call, and the answer is kept for the life of the process,
  // a failed search included.
  static const auto espeak = find_on_path("espeak-ng");
  if (!espeak) return Err(std::string("espeak-ng is not on PATH (scripts/setup installs it)"));
  const std::u32string_view terminators = U",.?!:;";
  std::u32string out;
  std::u32string clause;
  const std::u32string all = to_u32(text);
  auto flush = [&](char32_t punct) -> Status<std::string> {
    const std::string words = to_utf8(clause);
    clause.clear();
    if (words.find_first_not_of(" \t\n") != std::string::npos) {
      // "--" ends the options, so a clause that begins with a dash is read as text.
      auto run = run_child({.program = *espeak,
                            .args = {"-q", "--ipa", "-v", std::string(espeak_voice), "--", words},
                            .time_limit = std::chrono::seconds(60)});
      if (!run) return Err(run.error().to_string());
      if (!run->exited_with(0)) return Err("espeak-ng " + run->describe(std::chrono::seconds(60)));
      std::u32string ph = to_u32(run->output);
      // espeak-ng writes a line per breath group: they join with a space.
      std::replace(ph.begin(), ph.end(), U'\n', U' ');
      while (!ph.empty() && ph.back() == U' ') ph.pop_back();
      while (!ph.empty() && ph.front() == U' ') ph.erase(ph.begin());
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
      out += ph;
    }
    if (punct && !out.empty()) {
      out.push_back(punct);
      out.push_back(U' ');
    }
    return {};
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const char32_t c = all[i];
    // A terminator ends a clause only before a space or the end ("3.5" stays whole).
    const bool ends = terminators.find(c) != std::u32string_view::npos && (i + 1 == all.size() || all[i + 1] == U' ');
    // In "wait..." the first two dots stay in the clause and the third closes it. Only a plain
    // space counts as following, so a terminator before a newline stays in the clause.
    if (!ends) {
      clause.push_back(c);
      continue;
    }
    if (auto s = flush(c); !s) return Err(s.error());
  }
  if (auto s = flush(0); !s) return Err(s.error());
  while (!out.empty() && out.back() == U' ') out.pop_back();
  if (out.empty()) return Err("espeak-ng gave no phonemes for \"" + std::string(text) + "\"");
  return out;
}

Result<PiperVoice, std::string> PiperVoice::load(const std::filesystem::path& model) {
  auto slurp = [](const std::filesystem::path& p) -> Result<std::string, std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return Err("could not read " + p.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto json_text = slurp(model.string() + ".json");
  if (!json_text) return Err(json_text.error());
  auto config = parse_voice_config(*json_text);
  if (!config) return Err(model.filename().string() + ".json: " + config.error());
  auto bytes = slurp(model);
  if (!bytes) return Err(bytes.error());
  auto seeded = seed_random_nodes(*bytes, 1.0f);
  if (!seeded) return Err(model.filename().string() + ": " + seeded.error());
  auto options = ort::SessionOptions::create();
  if (!options) return Err(options.error().to_string());
  if (auto s = options->set_intra_op_threads(2); !s) return Err(s.error().to_string());
  const auto* data = reinterpret_cast<const uint8_t*>(seeded->data());
  auto session = ort::Session::from_bytes({data, seeded->size()}, *options);
  if (!session) return Err(model.filename().string() + ": " + session.error().to_string());
  PiperVoice v;
  v.name_ = model.stem().string();
  v.config_ = std::move(*config);
  // Copies of a PiperVoice share this one session, and with it the state of its noise.
  v.session_ = std::make_shared<ort::Session>(std::move(*session));
  return v;
}

Result<std::vector<float>, std::string> PiperVoice::speak(std::string_view text) const {
  auto phonemes = espeak_phonemes(config_.espeak_voice, text);
  if (!phonemes) return Err(phonemes.error());
  std::vector<int64_t> ids = phoneme_ids(config_, *phonemes);
  std::vector<int64_t> lengths{static_cast<int64_t>(ids.size())};
  // The graph tells the three scales apart by position, so this order must stay.
  std::vector<float> scales{config_.noise_scale, config_.length_scale, config_.noise_w};
  const std::array<int64_t, 2> id_shape{1, static_cast<int64_t>(ids.size())};
  const std::array<int64_t, 1> one{1}, three{3};
  auto input = ort::Value::view(std::span<int64_t>(ids), id_shape);
  auto input_lengths = ort::Value::view(std::span<int64_t>(lengths), one);
  auto scale_values = ort::Value::view(std::span<float>(scales), three);
  for (const auto* v : {&input, &input_lengths, &scale_values}) {
    if (!*v) return Err(v->error().to_string());
  }
  auto out =
      session_->run({{"input", &*input}, {"input_lengths", &*input_lengths}, {"scales", &*scale_values}}, {"output"});
  if (!out) return Err(name_ + ": " + out.error().to_string());
  std::vector<float> audio((*out)[0].floats().begin(), (*out)[0].floats().end());
  auto resampler = capture::StreamingResampler::make(config_.sample_rate);
  if (!resampler) return Err(resampler.error());
  // make can succeed and hold no resampler; the samples then stay as the model gave them.
  if (*resampler) {
    auto head = (*resampler)->push(audio);
    // finish gives the samples still held back after the last push. If push failed, tail takes
    // over its error, so one check covers both calls.
    auto tail = head ? (*resampler)->finish() : head;
    if (!tail) return Err(tail.error());
    audio = std::move(*head);
    audio.insert(audio.end(), tail->begin(), tail->end());
  }
  float peak = 0;
  for (float s : audio) peak = std::max(peak, std::fabs(s));
  // Taken after resampling, so that the peak holds for the samples returned. A peak of 0.45 gives
  // a gain of 2; the floor of 0.01 caps the gain at 90 and keeps silence from dividing by zero.
  const float gain = 0.9f / std::max(peak, 0.01f);
  for (float& s : audio) s *= gain;
  return audio;
}

Status<std::string> write_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t rate) {
  std::string b;
  auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
  b += "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk
  // and 8 for the data header make 36, plus the samples.
  u32(36 + data_bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  b += "data";
  u32(data_bytes);
  for (float s : samples) {
    // Clamping comes first because a sample beyond 1.0 would not fit 16 bits: 1.5 becomes 32767,
    // and -1.0 becomes -32767.
    const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    u16(static_cast<uint16_t>(v));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  // A stream that failed to open or to write stays failed, so this one check covers opening,
  // writing and flushing.
  if (!out.flush()) return Err("could not write " + path.string());
  return {};
}

}  // namespace dravo::piper
