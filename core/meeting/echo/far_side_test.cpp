#include "core/meeting/echo/far_side.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::meeting {
namespace {

std::vector<float> tone(size_t n, float amplitude, double hz = 440) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / 16'000));
  return s;
}

std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> s(a);
  for (size_t i = 0; i < s.size() && i < b.size(); ++i) s[i] += b[i];
  return s;
}

// One second of each side, as the track threads add them, then the question asked of
// that second.
struct Case {
  const char* name;
  float far;        // the system track's amplitude
  float echo;       // the far side as the microphone hears it
  float echo_left;  // what the canceller leaves of it
  float near;       // speech in the room (passes the canceller)
  const char* text;
  const char* far_text;
  bool explained;
};

TEST(FarSideAccount, ExplainsTheResidueAndEchoedWordsButNeverSpeechFromTheRoom) {
  const Case cases[] = {
      {"residue 20 dB below the leak", 0.3f, 0.1f, 0.01f, 0, "figures", "", true},
      {"residue 10 dB below (a canceller still converging)", 0.3f, 0.1f, 0.0316f, 0, "figures", "", true},
      {"residue only 6 dB below", 0.3f, 0.1f, 0.05f, 0, "figures", "", false},
      {"speech in the room over the far side", 0.3f, 0.1f, 0.01f, 0.1f, "hello", "", false},
      {"speech in the room, the system track silent", 0, 0, 0, 0.1f, "hello", "", false},
      {"the canceller bypassed, the far side louder, its words", 0.3f, 0.1f, 0.1f, 0, "the quarterly figures",
       "I will send the Quarterly figures.", true},
      {"the canceller bypassed, the far side louder, other words", 0.3f, 0.1f, 0.1f, 0, "hello there",
       "I will send the quarterly figures", false},
      {"the canceller bypassed, its words, the microphone louder", 0.05f, 0.1f, 0.1f, 0.2f, "the quarterly figures",
       "the quarterly figures", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FarSideAccount account;
    const size_t n = 16'000;
    const auto near = tone(n, c.near, 230);
    // Blocks of 320 samples as the tracks deliver them, across bin edges.
    for (size_t at = 0; at < n; at += 320) {
      auto part = [&](const std::vector<float>& v) { return std::span<const float>(v).subspan(at, 320); };
      const auto raw = sum(tone(n, c.echo), near), out = sum(tone(n, c.echo_left), near), far = tone(n, c.far);
      account.add(FarSideAccount::Side::System, 16'000 + at, part(far));
      account.add(FarSideAccount::Side::MicRaw, 16'000 + at, part(raw));
      account.add(FarSideAccount::Side::MicOut, 16'000 + at, part(out));
    }
    EXPECT_EQ(account.explains({16'000, 32'000}, c.text, c.far_text), c.explained);
  }
}

// A line over the end of a far-side turn: the system track sounds for its first 200 ms;
// on the microphone the echo rings on for 100 ms more, then either nothing or the user
// answering.
TEST(FarSideAccount, TheEchosTailIsTheFarSidesButAnAnswerRightAfterItIsNot) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "an answer" : "silence");
    FarSideAccount account;
    const auto far = tone(3'200, 0.3f), residue = tone(4'800, 0.01f), echo = tone(4'800, 0.1f);
    account.add(FarSideAccount::Side::System, 0, far);
    account.add(FarSideAccount::Side::System, 3'200, std::vector<float>(6'400, 0.0f));
    account.add(FarSideAccount::Side::MicRaw, 0, echo);
    account.add(FarSideAccount::Side::MicOut, 0, residue);
    const auto after = tone(4'800, answer ? 0.1f : 0.0f, 230);
    account.add(FarSideAccount::Side::MicRaw, 4'800, after);
    account.add(FarSideAccount::Side::MicOut, 4'800, after);
    EXPECT_EQ(account.explains({0, 9'600}, "x", ""), !answer);
  }
}

TEST(FarSideAccount, ARangeTheMicrophoneNeverReachedIsNotExplained) {
  FarSideAccount account;
  const auto far = tone(1600, 0.3f);
  account.add(FarSideAccount::Side::System, 0, far);
  EXPECT_FALSE(account.explains({0, 1600}, "x", "x"));
  EXPECT_FALSE(account.explains({100'000, 116'000}, "x", "x"));
  EXPECT_FALSE(account.explains({5, 5}, "x", "x"));
}

TEST(FarSideAccount, SharedWordsFoldCaseAndIgnorePunctuation) {
  EXPECT_DOUBLE_EQ(shared_words("The figures, Thursday!", "the FIGURES on thursday"), 1.0);
  EXPECT_DOUBLE_EQ(shared_words("send two", "send one"), 0.5);
  EXPECT_DOUBLE_EQ(shared_words("...", "anything"), 0.0);
}

}  // namespace
}  // namespace dravo::meeting
