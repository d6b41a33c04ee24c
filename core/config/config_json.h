// The JSON forms of the settings: decoders and writers of every enumeration, nested
// record and of AppConfig, for the strict codec of core/base/json.h.
//
// Decoding follows the codec's record rules (object or array form, unknown keys
// skipped, the first fault wins); writing puts every key of every record in
// declaration order, none as null, enumerations as their main word.
#pragma once

#include <string>

#include "core/base/json.h"
#include "core/config/app_config.h"

namespace dravo::config {

#define DRAVO_CONFIG_CODEC(T)                                      \
  json::Result<T> decode_json(const json::Value& v, json::Tag<T>); \
  void encode_json(json::Writer& w, const T& value);
DRAVO_CONFIG_CODEC(PasteCombo)
DRAVO_CONFIG_CODEC(CleanupMode)
DRAVO_CONFIG_CODEC(CleanupProvider)
DRAVO_CONFIG_CODEC(LocalCleanupSize)
DRAVO_CONFIG_CODEC(HoldToTalkKey)
DRAVO_CONFIG_CODEC(MeetingAudioRetention)
DRAVO_CONFIG_CODEC(MeetingAssistantAccess)
DRAVO_CONFIG_CODEC(AssistantClientId)
DRAVO_CONFIG_CODEC(SetupStep)
DRAVO_CONFIG_CODEC(CalendarProvider)
DRAVO_CONFIG_CODEC(InputTransport)
DRAVO_CONFIG_CODEC(DictationModelChoice)
DRAVO_CONFIG_CODEC(OwnServerConfig)
DRAVO_CONFIG_CODEC(VocabularyEntry)
DRAVO_CONFIG_CODEC(SnippetEntry)
DRAVO_CONFIG_CODEC(CalendarAccount)
DRAVO_CONFIG_CODEC(SeriesKey)
DRAVO_CONFIG_CODEC(SetupProgress)
DRAVO_CONFIG_CODEC(InputDeviceEntry)
DRAVO_CONFIG_CODEC(AppConfig)
#undef DRAVO_CONFIG_CODEC

// The settings file's text: pretty form, 2-space indent, no final newline.
std::string write_config_text(const AppConfig& config);

}  // namespace dravo::config
