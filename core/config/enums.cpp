/*
 * Holds the word table of each settings enumeration and the lookup from a word to its index. The
 * templates word() and parse_word() reach a table through enum_words<E>() and cast between index
 * and enumerator, so the words must stand in declaration order.
 */
#include "core/config/enums.h"

#include <array>

namespace dravo::config {
namespace {
constexpr std::array<std::string_view, 3> kProviderWords{"openrouter", "openai", "anthropic"};
// Aliases carry the index of a main word: "open_ai" parses to 1, OpenAi, and word() then gives
// "openai", so an old spelling is replaced on the next write.
constexpr std::array<WordAlias, 2> kProviderAliases{WordAlias{"open_router", 0}, WordAlias{"open_ai", 1}};
}  // namespace

template <>
const EnumWords& enum_words<CleanupProvider>() {
  static const EnumWords view{kProviderWords, kProviderAliases};
  return view;
}

// For enumerations without aliases. `words` is static because the view only points to it. word()
// does no bounds check, so a new enumerator needs its word in the list.
#define DRAVO_PLAIN_WORDS(E, ...)                                              \
  template <>                                                                  \
  const EnumWords& enum_words<E>() {                                           \
    static constexpr std::string_view words[] = {__VA_ARGS__};                 \
    static const EnumWords view{std::span<const std::string_view>(words), {}}; \
    return view;                                                               \
  }

DRAVO_PLAIN_WORDS(PasteCombo, "standard", "terminal_ctrl_shift_v")
DRAVO_PLAIN_WORDS(CleanupMode, "off", "local", "cloud", "own_server")
DRAVO_PLAIN_WORDS(LocalCleanupSize, "small", "large")
DRAVO_PLAIN_WORDS(HoldToTalkKey, "fn", "right_ctrl", "right_alt", "numpad_enter")
DRAVO_PLAIN_WORDS(MeetingAudioRetention, "after_processing", "thirty_days", "ninety_days", "until_deleted")
DRAVO_PLAIN_WORDS(MeetingAssistantAccess, "off", "read_only", "read_write")
DRAVO_PLAIN_WORDS(AssistantClientId, "claude_desktop", "claude_code", "codex", "cursor", "vs_code")
DRAVO_PLAIN_WORDS(SetupStep, "welcome", "dictation_and_meetings", "models", "keys", "try_it", "how_to_use")
DRAVO_PLAIN_WORDS(CalendarProvider, "google", "microsoft", "apple")
DRAVO_PLAIN_WORDS(InputTransport, "built_in", "usb", "bluetooth", "iphone", "virtual", "other")
#undef DRAVO_PLAIN_WORDS

std::optional<uint8_t> word_index(const EnumWords& table, std::string_view word) {
  // The comparison is exact, including case; main words are tried before aliases.
  for (size_t i = 0; i < table.words.size(); ++i) {
    if (table.words[i] == word) return static_cast<uint8_t>(i);
  }
  for (const WordAlias& alias : table.aliases) {
    if (alias.word == word) return alias.index;
  }
  return std::nullopt;
}

}  // namespace dravo::config
