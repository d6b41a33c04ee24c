// The settings enumerations: fixed, ordered value lists stored as snake_case words.
//
// A value's index is its declaration order; it orders the words in decode error
// messages and is the code other areas report. `word()` gives the main word (the
// one written); `parse_word()` also accepts the few extra words kept for old files.
// Everything here is immutable and safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravo::config {

enum class PasteCombo : uint8_t { Standard, TerminalCtrlShiftV };
enum class CleanupMode : uint8_t { Off, Local, Cloud, OwnServer };
enum class CleanupProvider : uint8_t { OpenRouter, OpenAi, Anthropic };
enum class LocalCleanupSize : uint8_t { Small, Large };
enum class HoldToTalkKey : uint8_t { Fn, RightCtrl, RightAlt, NumpadEnter };
enum class MeetingAudioRetention : uint8_t { AfterProcessing, ThirtyDays, NinetyDays, UntilDeleted };
enum class MeetingAssistantAccess : uint8_t { Off, ReadOnly, ReadWrite };
enum class AssistantClientId : uint8_t { ClaudeDesktop, ClaudeCode, Codex, Cursor, VsCode };
enum class SetupStep : uint8_t { Welcome, DictationAndMeetings, Models, Keys, TryIt, HowToUse };
enum class CalendarProvider : uint8_t { Google, Microsoft, Apple };
enum class InputTransport : uint8_t { BuiltIn, Usb, Bluetooth, Iphone, Virtual, Other };

// An extra word accepted on reading for the value of the given index.
struct WordAlias {
  std::string_view word;
  uint8_t index;
};

// The word table of one enumeration.
struct EnumWords {
  std::span<const std::string_view> words;  // main words, by index
  std::span<const WordAlias> aliases;       // read, never written
};

template <typename E>
const EnumWords& enum_words();

#define DRAVO_CONFIG_ENUM_WORDS(E) \
  template <>                      \
  const EnumWords& enum_words<E>();
DRAVO_CONFIG_ENUM_WORDS(PasteCombo)
DRAVO_CONFIG_ENUM_WORDS(CleanupMode)
DRAVO_CONFIG_ENUM_WORDS(CleanupProvider)
DRAVO_CONFIG_ENUM_WORDS(LocalCleanupSize)
DRAVO_CONFIG_ENUM_WORDS(HoldToTalkKey)
DRAVO_CONFIG_ENUM_WORDS(MeetingAudioRetention)
DRAVO_CONFIG_ENUM_WORDS(MeetingAssistantAccess)
DRAVO_CONFIG_ENUM_WORDS(AssistantClientId)
DRAVO_CONFIG_ENUM_WORDS(SetupStep)
DRAVO_CONFIG_ENUM_WORDS(CalendarProvider)
DRAVO_CONFIG_ENUM_WORDS(InputTransport)
#undef DRAVO_CONFIG_ENUM_WORDS

// The index of a word among the main words and aliases, or none.
std::optional<uint8_t> word_index(const EnumWords& table, std::string_view word);

template <typename E>
std::string_view word(E value) {
  return enum_words<E>().words[static_cast<uint8_t>(value)];
}

template <typename E>
std::optional<E> parse_word(std::string_view text) {
  if (auto i = word_index(enum_words<E>(), text)) return static_cast<E>(*i);
  return std::nullopt;
}

}  // namespace dravo::config
