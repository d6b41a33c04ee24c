/*
 * Pins the rules of the settings record by calling its functions directly, with no settings file
 * involved. The first tests compare the new-install and fallback records with expected values and
 * with the tree of field defaults that migration uses, so the two cannot drift apart unnoticed.
 * The others feed values through the muted-series list, the stored user name, the own-server
 * record and the address normaliser, largely as tables of input and expected result.
 */
#include "core/config/app_config.h"

#include <gtest/gtest.h>

#include "core/config/config_json.h"
#include "core/config/migrate.h"

namespace dravo::config {
namespace {

TEST(AppConfigDefaults, NewInstallRunsOnboardingAndOtherwiseEqualsFieldDefaults) {
  AppConfig c = AppConfig::defaults();
  EXPECT_TRUE(c.first_dictation_pending);
  EXPECT_EQ(c.setup_step, (SetupProgress{SetupStep::Welcome, std::nullopt, false}));

  // A field added to the record has to appear in this tree too: the count of 47 includes
  // `version`, which comes first, and the tree has to decode on its own.
  json::Value defaults = migrate::current_field_defaults();
  ASSERT_EQ(defaults.size(), 47u);
  EXPECT_EQ(defaults.as_object()->front().key, "version");
  EXPECT_EQ(*defaults.find("version"), json::Value(28));
  auto decoded = json::decode<AppConfig>(defaults);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // These two onboarding fields are where a new install differs from the field defaults, so they
  // are levelled before the whole records are compared.
  c.first_dictation_pending = false;
  c.setup_step.reset();
  EXPECT_EQ(c, *decoded);
  EXPECT_EQ(c.hold_to_talk_key, HoldToTalkKey::RightCtrl);
  EXPECT_EQ(c.input_device_order, std::vector{InputDeviceEntry::system_default()});
  EXPECT_EQ(c.cleanup_fallback_provider, CleanupProvider::OpenRouter);
}

TEST(AppConfigDefaults, FallbackSkipsOnboardingAndExportsNoTelemetry) {
  AppConfig c = AppConfig::fallback();
  EXPECT_FALSE(c.first_dictation_pending);
  EXPECT_FALSE(c.setup_step.has_value());
  EXPECT_FALSE(c.telemetry_enabled);
}

// A series is identified by provider and id together, so `a_elsewhere` is no repeat of `a`. Muting
// `a` again moves it: [a, b, a_elsewhere] becomes [b, a_elsewhere, a].
TEST(MuteCalendarSeries, MovesRepeatsToTheEndAndForgetsTheOldest) {
  AppConfig c;
  SeriesKey a{CalendarProvider::Google, "a"};
  SeriesKey b{CalendarProvider::Google, "b"};
  SeriesKey a_elsewhere{CalendarProvider::Microsoft, "a"};
  c.mute_calendar_series(a);
  c.mute_calendar_series(b);
  c.mute_calendar_series(a_elsewhere);
  c.mute_calendar_series(a);
  EXPECT_EQ(c.calendar_muted_series, (std::vector{b, a_elsewhere, a}));

  c.calendar_muted_series.clear();
  // Ids 0 to 200 are 201 entries, one over the limit of 200, so the oldest, "0", drops off the
  // front.
  for (int i = 0; i < 201; ++i) c.mute_calendar_series({CalendarProvider::Apple, std::to_string(i)});
  ASSERT_EQ(c.calendar_muted_series.size(), 200u);
  EXPECT_EQ(c.calendar_muted_series.front().series_id, "1");
  EXPECT_EQ(c.calendar_muted_series.back().series_id, "200");
}

TEST(StoredUserName, TrimsAndKeepsFortyCharacters) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  std::string greek40;
  for (int i = 0; i < 40; ++i) greek40 += "λ";
  // The limit counts characters, not bytes: forty λ take 80 bytes in UTF-8 and are kept whole. The
  // result is also trimmed after the cut, since 39 letters plus " tail" cut at 40 would end in a
  // space.
  const Case cases[] = {
      {"  Ada Lovelace \t", "Ada Lovelace"},
      {std::string(45, 'a'), std::string(40, 'a')},
      {std::string(39, 'a') + " tail", std::string(39, 'a')},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {greek40 + "λλ", greek40},
      {"\u00a0Zoë\u2003", "Zoë"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_user_name(c.in), c.out) << c.in;
}

TEST(OwnServerConfigCreate, NormalisesOrRefuses) {
  // Zero context tokens count as none, 200000 is capped at 131072, and 4096 passes unchanged.
  auto ok = OwnServerConfig::create(" HTTPS://H:443/v1/chat/completions/ ", "  llama  ", 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->base_url(), "https://h/v1");
  EXPECT_EQ(ok->model(), "llama");
  EXPECT_EQ(ok->context_tokens(), std::nullopt);
  EXPECT_EQ(OwnServerConfig::create("http://h", "m", 200000)->context_tokens(), 131072u);
  EXPECT_EQ(OwnServerConfig::create("http://h", "m", 4096)->context_tokens(), 4096u);

  auto blank = OwnServerConfig::create("http://h", "   ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "enter the model name");
  auto bad = OwnServerConfig::create("ftp://h", "m", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().address, BaseUrlError::NotHttp);
}

TEST(NormalizeBaseUrl, CanonicalFormsAndRefusals) {
  struct Case {
    std::string in;
    Result<std::string, BaseUrlError> out;
  };
  // The completions suffix is removed once and by exact case, and an empty `?` or `#` is refused
  // like a filled one. A host and port without a scheme are refused as NotHttp, not completed.
  const Case cases[] = {
      {"http://127.0.0.1:8080/", std::string("http://127.0.0.1:8080")},
      {"http://h/chat/completions", std::string("http://h")},
      {"localhost:1234/v1", Err(BaseUrlError::NotHttp)},
      {"10.0.0.1:8080", Err(BaseUrlError::NotHttp)},
      {" HTTPS://H:443/v1/chat/completions/ ", std::string("https://h/v1")},
      {"http://", Err(BaseUrlError::NoHost)},
      {"http://:8080", Err(BaseUrlError::NoHost)},
      {"http://u@h", Err(BaseUrlError::HasCredentials)},
      {"https://h/?", Err(BaseUrlError::HasQuery)},
      {"https://h/#", Err(BaseUrlError::HasFragment)},
      {"https://h/v1/chat/completions/chat/completions", std::string("https://h/v1/chat/completions")},
      {"https://h/V1/Chat/Completions", std::string("https://h/V1/Chat/Completions")},
      {"http://0x7f.1:8080/a/../v1", std::string("http://127.0.0.1:8080/v1")},
      {"https://M\xC3\x9CNCHEN.de/v1", std::string("https://xn--mnchen-3ya.de/v1")},
      {"http://[::1]:80/x//", std::string("http://[::1]/x")},
      {"  ", Err(BaseUrlError::Empty)},
      {"ftp://h", Err(BaseUrlError::NotHttp)},
      {"http://user:pw@h", Err(BaseUrlError::HasCredentials)},
      {"http://h/?a=1", Err(BaseUrlError::HasQuery)},
      {"http://h/#top", Err(BaseUrlError::HasFragment)},
      {"http://:80/", Err(BaseUrlError::NoHost)},
      {"http://h:99999", Err(BaseUrlError::Invalid)},
      {"http://h h", Err(BaseUrlError::Invalid)},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dravo::config
