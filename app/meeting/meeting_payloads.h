// The JSON forms of the meeting views the interface reads: rows, transcript lines,
// gaps, speakers, action items, the notes panel and the whole detail. Keys in the
// interface's order, every key present, absent values as null. Pure; safe anywhere.
#pragma once

#include <string>
#include <vector>

#include "app/meeting/detail.h"
#include "app/meeting/rows.h"

namespace dravo::json {
class Writer;
}

namespace dravo::commands {

void write_row(json::Writer& w, const app::meeting::MeetingRow& row);
void write_utterance(json::Writer& w, const app::meeting::UtteranceView& line);
void write_gap(json::Writer& w, const app::meeting::GapView& gap);
void write_speaker(json::Writer& w, const app::meeting::SpeakerView& speaker);
void write_action_item(json::Writer& w, const app::meeting::ActionItemView& item);

std::string rows_json(const std::vector<app::meeting::MeetingRow>& rows);
std::string speakers_json(const std::vector<app::meeting::SpeakerView>& speakers);
std::string action_item_json(const app::meeting::ActionItemView& item);
std::string detail_json(const app::meeting::MeetingDetail& detail);

}  // namespace dravo::commands
