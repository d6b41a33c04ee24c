// dravo-piper-speech: a piper voice reads text into a 16 kHz mono WAV file.
//
//   dravo-piper-speech VOICE.onnx OUT.wav TEXT...
//   dravo-piper-speech VOICE.onnx --table TABLE.tsv OUT_DIR   (one ID.wav per sentence)
#include <cstdio>
#include <string>

#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

using namespace dravo::piper;

// Returns 2 for wrong arguments, 1 when loading, speaking or writing fails, and 0 on success. The
// voice loads before the form of the command is examined, so a bad voice is reported ahead of a
// wrong argument count for `--table`.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s VOICE.onnx OUT.wav TEXT... | VOICE.onnx --table TABLE.tsv OUT_DIR\n", argv[0]);
    return 2;
  }
  auto voice = PiperVoice::load(argv[1]);
  if (!voice) {
    std::fprintf(stderr, "%s\n", voice.error().c_str());
    return 1;
  }
  auto say = [&](const std::string& text, const std::filesystem::path& out) {
    auto samples = voice->speak(text);
    // A failed `speak` becomes the same status type as a failed write, so one print serves both.
    auto written = samples ? write_wav(out, *samples) : dravo::Status<std::string>(dravo::Err(samples.error()));
    if (!written) std::fprintf(stderr, "%s\n", written.error().c_str());
    return written.has_value();
  };
  if (std::string(argv[2]) == "--table") {
    if (argc != 5) return 2;
    auto table = read_sentences(argv[3]);
    if (!table) {
      std::fprintf(stderr, "%s\n", table.error().c_str());
      return 1;
    }
    std::filesystem::create_directories(argv[4]);
    for (const Sentence& s : *table) {
      // Stops at the first failure; files already written stay.
      if (!say(s.spoken, std::filesystem::path(argv[4]) / (s.id + ".wav"))) return 1;
    }
    return 0;
  }
  std::string text;
  // Joins the remaining arguments with single spaces, so the text needs no quotes.
  for (int i = 3; i < argc; ++i) text += (i > 3 ? " " : "") + std::string(argv[i]);
  return say(text, argv[2]) ? 0 : 1;
}
