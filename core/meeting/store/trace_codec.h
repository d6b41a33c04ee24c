// The JSON forms of the meeting trace, the notes report and the trace row: compact,
// keys in declared order, absent values as null (the notes report's "reason",
// "backend" and "local_profile", and the engine report's "fallback", are left out
// instead), non-finite floats as null. Reading takes keys in any order, skips unknown
// keys, refuses duplicated ones, and fills the documented defaults; every variant with
// data refuses its bare word.
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/meeting_records/store_error.h"

namespace dravo::meeting {

// The record's JSON text, or the reader's error text.
Result<std::string, std::string> meeting_trace_to_json(const MeetingTrace& trace);
Result<MeetingTrace, std::string> meeting_trace_from_json(std::string_view text);
Result<std::string, std::string> notes_report_to_json(const MeetingNotesReport& report);
Result<MeetingNotesReport, std::string> notes_report_from_json(std::string_view text);

// The stored words of the trace's enumerations, and an outcome's variant name
// ("completed", "interrupted", "track_lost", ...).
std::string_view spelling(StartedFrom value);
std::string_view spelling(ResourcePhase value);
std::string_view spelling(EchoBypass value);
std::string_view spelling(NotesBackend value);
std::string_view outcome_name(const MeetingOutcome& outcome);

// The trace row; a failure is the store's `Row` error.
MeetingResult<std::string> encode_row(const MeetingTraces& row);
MeetingResult<MeetingTraces> decode_traces_row(std::string_view bytes);

#define DRAVO_TRACE_CODEC(T)                                       \
  json::Result<T> decode_json(const json::Value& v, json::Tag<T>); \
  void encode_json(json::Writer& w, const T& value);
DRAVO_TRACE_CODEC(StartedFrom)
DRAVO_TRACE_CODEC(ResourcePhase)
DRAVO_TRACE_CODEC(EchoBypass)
DRAVO_TRACE_CODEC(NotesBackend)
DRAVO_TRACE_CODEC(MeetingOutcome)
DRAVO_TRACE_CODEC(PhaseResources)
DRAVO_TRACE_CODEC(TrackAsrStats)
DRAVO_TRACE_CODEC(SpeakerLaneCounts)
DRAVO_TRACE_CODEC(PostStopPassTiming)
DRAVO_TRACE_CODEC(ResourceMark)
DRAVO_TRACE_CODEC(CaptureStageCost)
DRAVO_TRACE_CODEC(EchoLag)
DRAVO_TRACE_CODEC(EchoStageTrace)
DRAVO_TRACE_CODEC(MeetingTrace)
DRAVO_TRACE_CODEC(NotesRoute)
DRAVO_TRACE_CODEC(MeetingNotesReport)
DRAVO_TRACE_CODEC(MeetingTraces)
#undef DRAVO_TRACE_CODEC

}  // namespace dravo::meeting

// The engine report belongs to the recognition area; its hooks sit in its namespace so
// the codec finds them by argument-dependent lookup.
namespace dravo::asr {
json::Result<AsrEngineFallback> decode_json(const json::Value& v, json::Tag<AsrEngineFallback>);
void encode_json(json::Writer& w, const AsrEngineFallback& value);
json::Result<AsrEngineReport> decode_json(const json::Value& v, json::Tag<AsrEngineReport>);
void encode_json(json::Writer& w, const AsrEngineReport& value);
}  // namespace dravo::asr
