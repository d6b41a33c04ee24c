/*
 * Turns meeting views into JSON text by leading a json::Writer through them field by field. Each
 * write_ function emits one complete value into a writer the caller owns, so the same function can
 * fill a list element, the value after a key or a whole document. The _json functions own the
 * writer instead: they create it, hand it to those functions and return its text. detail_json
 * joins the pieces into one nested object, and nothing is kept between calls.
 */
#include "app/meeting/meeting_payloads.h"

#include "app/meeting/projects.h"
#include "core/base/json.h"

namespace dravo::commands {

namespace am = app::meeting;

// Shared by rows_json and the "row" object of detail_json, so a key changed here changes in both
// places.
void write_row(json::Writer& w, const am::MeetingRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("startedAtUnixMs", r.started_at_unix_ms);
  w.field("endedAtUnixMs", r.ended_at_unix_ms);
  w.field("durationMs", r.duration_ms);
  w.field("state", r.state);
  w.field("interruption", r.interruption);
  w.field("notes", r.notes);
  w.field("tracks", r.tracks);
  w.field("utteranceCount", r.utterance_count);
  w.field("speakerCount", r.speaker_count);
  w.field("title", r.title);
  w.field("notesTitle", r.notes_title);
  w.field("openActionItems", r.open_action_items);
  w.field("project", r.project);
  w.field("tags", r.tags);
  w.field("wordsGivable", r.words_givable);
  w.end_object();
}

void write_utterance(json::Writer& w, const am::UtteranceView& u) {
  w.begin_object();
  w.field("id", u.id);
  w.field("track", u.track);
  w.field("atMs", u.at_ms);
  w.field("durationMs", u.duration_ms);
  w.field("label", u.label);
  w.field("provisional", u.provisional);
  w.field("partial", u.partial);
  w.field("displayName", u.display_name);
  w.field("linkName", u.link_name);
  w.field("revision", u.revision);
  w.field("text", u.text);
  w.end_object();
}

void write_gap(json::Writer& w, const am::GapView& g) {
  w.begin_object();
  w.field("track", g.track);
  w.field("kind", g.kind);
  w.field("atMs", g.at_ms);
  w.field("lengthMs", g.length_ms);
  w.field("repair", g.repair);
  w.end_object();
}

// Serves the plain speaker list as well as the "speakers" array of the detail, which keeps the two
// in the same shape.
void write_speaker(json::Writer& w, const am::SpeakerView& s) {
  w.begin_object();
  w.field("localId", s.local_id);
  w.field("label", s.label);
  w.field("band", s.band);
  w.field("displayName", s.display_name);
  w.field("linkName", s.link_name);
  w.field("linkPersonId", s.link_person_id);
  w.field("turns", s.turns);
  w.field("remembered", s.remembered);
  w.field("voiceprints", s.voiceprints);
  w.end_object();
}

void write_action_item(json::Writer& w, const am::ActionItemView& a) {
  w.begin_object();
  w.field("id", a.id);
  w.field("text", a.text);
  w.field("saidBy", a.said_by);
  w.field("saidByUtteranceId", a.said_by_utterance_id);
  w.field("saidByAtMs", a.said_by_at_ms);
  w.field("assignee", a.assignee);
  w.field("due", a.due);
  w.field("flagged", a.flagged);
  w.field("state", a.state);
  w.end_object();
}

namespace {

// Writes the items as an array in vector order. An empty vector still gives [] and not null.
// write_one must emit exactly one value per call, or the array would no longer match the vector
// item for item.
template <typename T, typename F>
void write_list(json::Writer& w, const std::vector<T>& items, F write_one) {
  w.begin_array();
  for (const T& item : items) write_one(w, item);
  w.end_array();
}

}  // namespace

std::string rows_json(const std::vector<am::MeetingRow>& rows) {
  json::Writer w;
  write_list(w, rows, write_row);
  return w.text();
}

std::string speakers_json(const std::vector<am::SpeakerView>& speakers) {
  json::Writer w;
  write_list(w, speakers, write_speaker);
  return w.text();
}

std::string action_item_json(const am::ActionItemView& item) {
  json::Writer w;
  write_action_item(w, item);
  return w.text();
}

std::string detail_json(const am::MeetingDetail& d) {
  json::Writer w;
  w.begin_object();
  // A key must be followed by one value, here the whole object from write_row. The nesting also
  // keeps the row's own "notes" field apart from the "notes" object of the detail.
  w.key("row");
  write_row(w, d.row);
  w.key("utterances");
  write_list(w, d.utterances, write_utterance);
  // Spans have no write function of their own, so the three-key objects are built in place through
  // the writer's chained calls.
  w.key("speakerSpans").begin_array();
  for (const am::SpeakerSpan& s : d.speaker_spans) {
    w.begin_object().field("speaker", s.speaker).field("startMs", s.start_ms).field("endMs", s.end_ms).end_object();
  }
  w.end_array();
  w.key("gaps");
  write_list(w, d.gaps, write_gap);
  w.key("notes");
  // A meeting without notes still gets the key, with null as its value, so a reader can tell "no
  // notes" from notes whose texts are empty.
  if (d.notes) {
    w.begin_object();
    w.field("title", d.notes->title);
    w.field("tldr", d.notes->tldr);
    w.field("details", d.notes->details);
    w.field("outdated", d.notes->outdated);
    w.field("writtenAtMs", d.notes->written_at_ms);
    w.end_object();
  } else {
    w.null();
  }
  w.key("actionItems");
  write_list(w, d.action_items, write_action_item);
  w.field("summaryLine", d.summary_line);
  w.key("speakers");
  write_list(w, d.speakers, write_speaker);
  w.key("context");
  am::write_context(w, d.context);
  w.field("inviteNames", d.invite_names);
  w.field("itemsEdited", d.items_edited);
  w.field("tagLimit", d.tag_limit);
  w.field("itemsFailed", d.items_failed);
  w.end_object();
  return w.text();
}

}  // namespace dravo::commands
