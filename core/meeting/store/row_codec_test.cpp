/*
 * Pins the stored text of meeting and speaker rows from both sides: records are encoded and
 * compared with literal JSON, and hand-written JSON is decoded or must be refused. The cases start
 * from a small record or a row prefix and vary one part of it. The in-place reader of meeting rows
 * is held to the general decoder, which is the reference for records and for error messages. Since
 * the literals are the stored forms, a change to one means that rows already on disk may read
 * differently. The last test fixes the wording of the store's errors.
 */
#include "core/meeting/store/row_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/meeting/store/reader_agreement_test_support.h"
namespace dravo::meeting {
namespace {

// The same id is spelled out again in row_text and in the literal rows below, so a change here has
// to be made there too.
constexpr const char* kRowId = "01J0000000000000000000000A";

// Sets just the id and the start; the other fields keep the record's own defaults, so the first
// test pins those defaults as well as the key order.
MeetingRecord new_row() {
  MeetingRecord r;
  r.id = kRowId;
  r.started_at_unix_ms = 1700000000000;
  return r;
}

// Gives the start of a row up to and including the comma after ended_at_unix_ms. The argument must
// supply the remaining members and the closing brace.
std::string row_text(std::string_view state_etc) {
  return std::string(
             R"({"id":"01J0000000000000000000000A","started_at_unix_ms":1700000000000,"ended_at_unix_ms":null,)") +
         std::string(state_etc);
}

// Compares the whole text, so white space, a moved key or an absent value left out instead of
// written as null fails here. A field added to the record must be added to this literal.
TEST(MeetingRow, ANewRowIsWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(*encode_row(new_row()),
            R"({"id":"01J0000000000000000000000A","started_at_unix_ms":1700000000000,"ended_at_unix_ms":null,)"
            R"("state":"recording","duration_ms":0,"tracks":[],"retention":"thirty_days","notes":"not_run",)"
            R"("context":{"text":"","rev":0},"filing":{"project":null,"tags":[]},"notes_scope":"full",)"
            R"("title":null,"invite":null})");
}

// A state without data is a bare word, and one with data is an object whose single key is the
// state's name. The same nesting repeats inside: asr_stalled carries a track, so it is an object
// where system_sleep is a word.
TEST(MeetingRow, StateForms) {
  struct Case {
    MeetingState state;
    const char* written;
  };
  const Case cases[] = {
      {MeetingState::recording(), R"("recording")"},
      {MeetingState::complete(), R"("complete")"},
      {MeetingState::sealed(CompletionReason::DurationCap),
       R"({"sealed":{"ends":{"completed":{"reason":"duration_cap"}}}})"},
      {MeetingState::sealed(InterruptReason{InterruptReason::Kind::SystemSleep}),
       R"({"sealed":{"ends":{"interrupted":{"reason":"system_sleep"}}}})"},
      {MeetingState::interrupted(InterruptReason::asr_stalled(SpoolTrack::Microphone)),
       R"({"interrupted":{"reason":{"asr_stalled":{"track":"microphone"}}}})"},
  };
  for (const auto& c : cases) {
    MeetingRecord r = new_row();
    r.state = c.state;
    const std::string text = *encode_row(r);
    // The comma after the value makes the search cover the state's full text: the next member,
    // duration_ms, must follow at once.
    EXPECT_NE(text.find(std::string("\"state\":") + c.written + ","), std::string::npos) << text;
    auto back = decode_meeting_row(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->state, c.state) << c.written;
  }
}

// The in-place reader of the writer's form and the general decoder read every meeting
// row alike: where the in-place reader takes a text it gives the general decoder's
// record, and every text it leaves gets the general decoder's record or message.
TEST(MeetingRow, InPlaceReaderAgreesWithTheGeneralDecoder) {
  // Fills the optional values apart from the invitation, which the in-place reader does not take.
  // The cases below are made by editing this one row's text.
  MeetingRecord full = new_row();
  full.ended_at_unix_ms = 1700000100000;
  full.state = MeetingState::complete();
  full.duration_ms = 100000;
  full.tracks = {
      {SpoolTrack::Microphone, AudioFileFormat::Flac, "mic.flac", 1600000, 300000, std::string(64, 'a')},
      {SpoolTrack::System, AudioFileFormat::Pcm16, "system.raw.pcm16", 1600000, 3200000, std::string(64, 'b')}};
  full.retention = config::MeetingAudioRetention::UntilDeleted;
  full.notes = NotesState::Written;
  // The accented letter shows that text beyond ASCII can still be read in place. The revision is
  // the largest u32; one more, 4294967296, stands among the faults below.
  full.context = {"Quarterly caf\u00e9 review", 4294967295u};
  full.filing = {"Roadmap", {"planning", "team"}};
  full.notes_scope = NotesScope::SummaryOnly;
  full.title = "Weekly planning";
  MeetingRecord invited = full;
  invited.invite = MeetingInvite{};
  invited.invite->event_id = "e1";
  MeetingRecord escaped = full;
  escaped.title = "a \"quoted\" title";
  const std::string text = *encode_row(full);
  // Replaces the first match only, and the pattern must be spelled exactly as the writer spells
  // it. A pattern that is not found fails the test, since the unchanged text would otherwise pass
  // as a case of its own.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = text;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    bool in_place;  // the in-place reader takes it
  };
  // The flag says only whether the in-place reader takes the text; a false covers valid rows in
  // another form as well as broken ones, and the general decoder settles which. Among the faults,
  // the null context moves the old object under the unknown key x, so the text still parses as
  // JSON, and the byte c3 before a space is a UTF-8 lead byte without its continuation.
  std::vector<Case> cases = {
      {text, true},
      {*encode_row(new_row()), true},
      {with(R"("title":"Weekly planning")", R"("title":null)"), true},
      {with(R"("project":"Roadmap","tags":["planning","team"])", R"("project":null,"tags":[])"), true},
      // Valid in other forms: an invitation, escapes, white space, another order, an
      // extra member, a missing member with a default, the older state word.
      {*encode_row(invited), false},
      {*encode_row(escaped), false},
      {with(R"("duration_ms":100000,)", R"("duration_ms" : 100000,)"), false},
      {with(R"("notes":"written","context")", R"("context")") + "", false},
      {with(R"("retention":"until_deleted","notes":"written")", R"("notes":"written","retention":"until_deleted")"),
       false},
      {with(R"("title":"Weekly planning")", R"("title":"Weekly planning","extra":1)"), false},
      {with(R"("state":"complete")", R"("state":"processing")"), false},
      {with(R"("state":"complete")", R"("state":{"complete":null})"), false},
      // Faults.
      {with(R"("state":"complete")", R"("state":"sealed")"), false},
      {with(R"("state":"complete")", R"("state":"done")"), false},
      {with(R"("retention":"until_deleted")", R"("retention":"forever")"), false},
      {with(R"("rev":4294967295)", R"("rev":4294967296)"), false},
      {with(R"("duration_ms":100000)", R"("duration_ms":-1)"), false},
      {with(R"("duration_ms":100000)", R"("duration_ms":1.5)"), false},
      {with(R"("format":"flac")", R"("format":"mp3")"), false},
      {with(R"("context":{"text":"Quarterly caf)", R"("context":null,"x":{"text":"Quarterly caf)"), false},
      {with(R"(,"sha256":")", R"(,"sha256":"x","sha256":")"), false},
      {with(R"("title":"Weekly planning")", "\"title\":\"Weekly \xc3 planning\""), false},
      {text + " x", false},
      {text.substr(0, text.size() - 1), false},
  };
  // The state is swapped by its quoted word, which first occurs as the value of the state key.
  // These are the writer's own spellings, so each must be taken in place, the deepest nesting
  // included.
  for (const char* state : {R"("recording")", R"({"sealed":{"ends":{"completed":{"reason":"system_sleep"}}}})",
                            R"({"sealed":{"ends":{"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}}})",
                            R"({"interrupted":{"reason":"storage_failed"}})",
                            R"({"interrupted":{"reason":{"asr_stalled":{"track":"microphone"}}}})"})
    cases.push_back({with(R"("complete")", state), true});
  // Each end has its own list of reasons. The word system_sleep belongs to both, as a
  // CompletionReason here and an InterruptReason in StateForms, but these two words are not taken
  // under the ends they are given.
  cases.push_back({with(R"("complete")", R"({"sealed":{"ends":{"completed":{"reason":"app_crash"}}}})"), false});
  cases.push_back({with(R"("complete")", R"({"interrupted":{"reason":"stopped"}})"), false});
  // Agreement on a text; whether the in-place reader took it.
  const auto agree = [](const std::string& text) {
    return testing::readers_agree<MeetingRecord>(
        text, [](std::string_view t, MeetingRecord& out) { return read_compact_meeting_row(t, out); },
        [](std::string_view t) { return decode_meeting_row(t); });
  };
  // Checking the answer as well as the agreement catches an in-place reader that stops taking a
  // form it should take: the general decoder would still give the right record, and nothing else
  // here would show the loss.
  for (const auto& c : cases) EXPECT_EQ(agree(c.text), c.in_place) << c.text;
  // Read over a record that holds another row (more tracks and tags, an invitation), as
  // the meeting list reads each row over the one before: the record read into a new one.
  MeetingRecord busy = invited;
  // With three tracks and three tags, busy holds more than any row read over it (two of each, or
  // none). A reader that overwrites elements without dropping the surplus would leave some behind,
  // and one that skips nulls would keep the old title, project or invitation.
  busy.tracks.push_back(busy.tracks[1]);
  busy.filing.tags.push_back("more");
  for (const auto& c : cases) {
    // The record has a promised content only when the reader answers true, so the texts it leaves
    // are not compared here.
    if (!c.in_place) continue;
    MeetingRecord fresh, over = busy;
    ASSERT_TRUE(read_compact_meeting_row(c.text, fresh)) << c.text;
    ASSERT_TRUE(read_compact_meeting_row(c.text, over)) << c.text;
    EXPECT_EQ(over, fresh) << c.text;
  }
  // Every change of one byte of a written row, and every row cut short.
  for (const std::string& written :
       {text,
        with(R"("complete")", R"({"sealed":{"ends":{"interrupted":{"reason":{"asr_stalled":{"track":"system"}}}}}})")})
    testing::for_each_damaged(written, agree);
}

// Covers the state alone. The rows end after retention, so the later members come from their
// defaults and cannot be the cause of a refusal.
TEST(MeetingRow, StatesAsRead) {
  struct Case {
    const char* state;
    std::optional<MeetingState> reads;  // none: refused
  };
  // A state without data may also be an object holding null, but not one holding a value such as
  // 1. In the other direction, sealed and asr_stalled are refused as bare words because their ends
  // and track would be missing. The last case has a second key beside the state's name and lacks
  // the ends too.
  const Case cases[] = {
      {R"("processing")", MeetingState::recording()},
      {R"({"complete":null})", MeetingState::complete()},
      {R"({"complete":1})", std::nullopt},
      {R"("sealed")", std::nullopt},
      {R"({"sealed":{"ends":"completed"}})", std::nullopt},
      {R"({"interrupted":{"reason":"asr_stalled"}})", std::nullopt},
      {R"({"interrupted":{"reason":{"asr_stalled":{}}}})", std::nullopt},
      {R"({"sealed":{"ends":{"completed":{"reason":"system_sleep"}}}})",
       MeetingState::sealed(CompletionReason::SystemSleep)},
      {R"({"sealed":{},"x":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text =
        row_text(std::string(R"("state":)") + c.state + R"(,"duration_ms":0,"tracks":[],"retention":"thirty_days"})");
    auto r = decode_meeting_row(text);
    if (c.reads) {
      ASSERT_TRUE(r) << c.state << ": " << r.error().to_string();
      EXPECT_EQ(r->state, *c.reads) << c.state;
    } else {
      EXPECT_FALSE(r) << c.state;
      // The expectation above does not stop the test, so error() is reached only for a result that
      // really failed.
      if (!r) {
        EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Row);
      }
    }
  }
  // "processing" is written back as "recording".
  auto old =
      decode_meeting_row(row_text(R"("state":"processing","duration_ms":0,"tracks":[],"retention":"thirty_days"})"));
  ASSERT_TRUE(old);
  // Reading an older row and storing it again therefore replaces the old word.
  EXPECT_NE(encode_row(*old)->find(R"("state":"recording")"), std::string::npos);
}

TEST(MeetingRow, ReadingRulesAndTheirMessages) {
  // Closes the row after the state. Cases that give their own duration_ms spell out the rest
  // instead, since adding this would repeat the key.
  const std::string tail = R"(,"duration_ms":0,"tracks":[],"retention":"thirty_days"})";
  struct Case {
    std::string text;
    std::string message_start;  // empty: reads
  };
  // A missing member and a null one are different things: context and filing have defaults when
  // left out but are refused as null, while title accepts null as its absent value. White space
  // may follow the row, but any other text may not.
  const Case cases[] = {
      {row_text(R"("state":"recording","duration_ms":0,"tracks":[]})"),
       "could not (de)serialize a meeting row: missing field `retention` at line 1 column "},
      {row_text(R"("state":"recording","state":"complete")" + tail),
       "could not (de)serialize a meeting row: duplicate field `state` at line 1 column "},
      {row_text(R"("state":"paused")" + tail),
       "could not (de)serialize a meeting row: unknown variant `paused`, expected one of `processing`, `recording`, "
       "`sealed`, `complete`, `interrupted` at line 1 column "},
      {row_text(R"("state":"recording")" + tail) + "x", "could not (de)serialize a meeting row: "},
      {row_text(R"("state":"recording")" + tail) + " \n", ""},
      {row_text(R"("state":"recording","unknown":{"deep":[1,2]})" + tail), ""},
      {row_text(R"("state":"recording","context":null)" + tail),
       "could not (de)serialize a meeting row: invalid type: null"},
      {row_text(R"("state":"recording","filing":null)" + tail),
       "could not (de)serialize a meeting row: invalid type: null"},
      {row_text(R"("state":"recording","title":null)" + tail), ""},
      {row_text(R"("state":"recording","context":{"text":"","rev":4294967296})" + tail),
       "could not (de)serialize a meeting row: invalid value: integer `4294967296`, expected u32"},
      {row_text(R"("state":"recording","duration_ms":-1,"tracks":[],"retention":"thirty_days"})"),
       "could not (de)serialize a meeting row: invalid value: integer `-1`, expected u64"},
      {row_text(R"("state":"recording","duration_ms":1.5,"tracks":[],"retention":"thirty_days"})"),
       "could not (de)serialize a meeting row: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = decode_meeting_row(c.text);
    if (c.message_start.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.text;
      // Compares the start alone, so a case can stop before the column number, which shifts with
      // the length of the text, or before the reader's part of the message.
      EXPECT_EQ(r.error().to_string().substr(0, c.message_start.size()), c.message_start) << r.error().to_string();
    }
  }
  // The same number rules hold inside a nested track: samples, like duration_ms, takes neither a
  // negative nor a fractional value.
  for (const char* bad : {"-1", "1.5"}) {
    auto r = decode_meeting_row(row_text(
        std::string(
            R"("state":"recording","duration_ms":0,"tracks":[{"track":"system","format":"flac","file":"a.flac","samples":)") +
        bad + R"(,"bytes":1,"sha256":"x"}],"retention":"thirty_days"})"));
    EXPECT_FALSE(r) << bad;
  }
}

// The row lacks seven members and has an unknown one. Writing it back adds the seven with their
// defaults and drops extra, so a row rewritten by this code does not keep keys it does not know.
TEST(MeetingRow, OlderRowsReadWithDefaultsAndAreWrittenWhole) {
  auto r = decode_meeting_row(
      R"({"id":"01J0000000000000000000000A","started_at_unix_ms":5,"state":"complete","duration_ms":7,"tracks":[],"retention":"until_deleted","extra":1})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->notes, NotesState::NotRun);
  EXPECT_EQ(r->context, MeetingContext{});
  EXPECT_EQ(r->filing, MeetingFiling{});
  EXPECT_EQ(r->notes_scope, NotesScope::Full);
  EXPECT_FALSE(r->title);
  EXPECT_FALSE(r->invite);
  EXPECT_EQ(
      *encode_row(*r),
      R"({"id":"01J0000000000000000000000A","started_at_unix_ms":5,"ended_at_unix_ms":null,"state":"complete",)"
      R"("duration_ms":7,"tracks":[],"retention":"until_deleted","notes":"not_run","context":{"text":"","rev":0},)"
      R"("filing":{"project":null,"tags":[]},"notes_scope":"full","title":null,"invite":null})");
  // The positional form: values in declaration order.
  auto positional = decode_meeting_row(
      R"(["01J0000000000000000000000A",5,null,"recording",0,[],"ninety_days","written",{"text":"t","rev":2},)"
      R"({"project":null,"tags":["x"]},"summary_only","T",null])");
  // The array holds thirteen values, one for each key in written order, with the nested records
  // still as objects. Position alone gives a value its meaning, so a field inserted in the middle
  // would shift all those after it.
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_EQ(positional->retention, MeetingAudioRetention::NinetyDays);
  EXPECT_EQ(positional->notes_scope, NotesScope::SummaryOnly);
  EXPECT_EQ(positional->title, "T");
}

TEST(MeetingRow, InvitationRoundTripsWithoutItsDescription) {
  MeetingRecord r = new_row();
  MeetingInvite inv;
  inv.provider = CalendarProvider::Microsoft;
  inv.event_id = "ev";
  inv.start_ms = 1;
  inv.end_ms = 2;
  inv.organizer = Organizer{std::nullopt, "o@example.com", false};
  inv.attendees = {InvitePerson{"Ann", std::nullopt, true, InviteResponse::Tentative}};
  // The description is set so that its absence from the written text is a result of the encoder
  // and not of an empty field.
  inv.description = "agenda";
  r.invite = inv;
  const std::string text = *encode_row(r);
  EXPECT_NE(text.find(R"("invite":{"provider":"microsoft","event_id":"ev","series_id":null,"title":null,"start_ms":1,)"
                      R"("end_ms":2,"organizer":{"name":null,"email":"o@example.com","is_self":false},)"
                      R"("attendees":[{"name":"Ann","email":null,"is_self":true,"response":"tentative"}],)"
                      R"("attendees_omitted":false})"),
            std::string::npos)
      << text;
  auto back = decode_meeting_row(text);
  ASSERT_TRUE(back);
  // The description does not survive storage, so the expected invitation must lose it before the
  // two are compared.
  inv.description.clear();
  EXPECT_EQ(back->invite, inv);

  // Ends inside the open attendees array; each case adds its people, if any, and then closes the
  // array, the invitation and the row.
  const std::string invite_base =
      R"(,"duration_ms":0,"tracks":[],"retention":"thirty_days","invite":{"provider":"google","event_id":"e","start_ms":1,"end_ms":2,"attendees":[)";
  // The first person lacks is_self and the second lacks response.
  for (const char* person : {R"({"response":"accepted"})", R"({"is_self":true})"}) {
    auto refused = decode_meeting_row(
        row_text(std::string(R"("state":"recording")") + invite_base + person + R"(],"attendees_omitted":false}})"));
    EXPECT_FALSE(refused) << person;
  }
  auto organizer = decode_meeting_row(row_text(std::string(R"("state":"recording")") + invite_base +
                                               R"(],"organizer":{"name":"x"},"attendees_omitted":false}})"));
  EXPECT_FALSE(organizer);
}

TEST(SpeakerRow, FormsAndRules) {
  // The local id is the system speaker's number plus one, which leaves 0 to the microphone's row.
  // For 4294967295 the sum needs more than 32 bits; wrapped to 0 it would collide with that row.
  EXPECT_EQ(system_speaker_id(2), "sys-2");
  EXPECT_EQ(system_speaker_local_id(2), 3u);
  EXPECT_EQ(system_speaker_local_id(4294967295u), 4294967296u);
  EXPECT_EQ(*encode_row(SpeakerAssignment::for_track(kRowId, SpoolTrack::System)),
            R"({"meeting_id":"01J0000000000000000000000A","local_id":1,"speaker":"sys-0","display_name":null,)"
            R"("retention":"per_session","link":null,"voiceprint":null})");

  SpeakerAssignment s = SpeakerAssignment::for_track(kRowId, SpoolTrack::Microphone);
  s.link = PersonLink{"p1", "Ann", LinkBand::Identified};
  // The float 0.1f must be written as 0.1; widened to double first it would come out as
  // 0.10000000149011612. The shorter text reads back to the same float, which the equality below
  // relies on.
  s.voiceprint = VoiceCandidate{{0.1f, -2.5f}, "wespeaker", 1200};
  const std::string text = *encode_row(s);
  EXPECT_NE(text.find(R"("link":{"person":"p1","name":"Ann","band":"identified"},)"
                      R"("voiceprint":{"embedding":[0.1,-2.5],"space":"wespeaker","clean_ms":1200}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(*decode_speaker_row(text), s);

  // A sample holding NaN is left out, so the row stays readable.
  s.voiceprint->embedding[1] = std::numeric_limits<float>::quiet_NaN();
  // The whole sample becomes null rather than the one number, because a null inside the embedding
  // is refused, as the last of the rows below shows.
  const std::string nan_text = *encode_row(s);
  EXPECT_NE(nan_text.find(R"("voiceprint":null})"), std::string::npos) << nan_text;
  ASSERT_TRUE(decode_speaker_row(nan_text));

  // In turn: no retention, a link without its band, an unknown band word, and a null among the
  // embedding's numbers.
  const char* refused[] = {
      R"({"meeting_id":"m","local_id":0,"speaker":"mic"})",
      R"({"meeting_id":"m","local_id":0,"speaker":"mic","retention":"per_session","link":{"person":"p","name":"n"}})",
      R"({"meeting_id":"m","local_id":0,"speaker":"mic","retention":"per_session","link":{"person":"p","name":"n","band":"maybe"}})",
      R"({"meeting_id":"m","local_id":0,"speaker":"mic","retention":"per_session","voiceprint":{"embedding":[null],"space":"s","clean_ms":1}})",
  };
  for (const char* t : refused) EXPECT_FALSE(decode_speaker_row(t)) << t;
  // These four members are enough for a speaker row; display_name, link and voiceprint may be left
  // out.
  auto minimal = decode_speaker_row(R"({"meeting_id":"m","local_id":0,"speaker":"mic","retention":"persistent"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->link);
}

TEST(MeetingStoreError, Sentences) {
  // The row numbers are listed in brackets after the plural word, even when there is just one.
  EXPECT_EQ(MeetingStoreError::moved("m", {3, 7}).to_string(), "meeting m moved under this writer: rows [3, 7]");
  EXPECT_EQ(MeetingStoreError::moved("m", {5}).to_string(), "meeting m moved under this writer: rows [5]");
  EXPECT_EQ(MeetingStoreError::no_speaker(4, "m").to_string(), "no speaker 4 in meeting m");
  EXPECT_EQ(MeetingStoreError::no_meeting("m").to_string(), "no meeting m in the store");
  EXPECT_EQ(MeetingStoreError::empty_action_item().to_string(), "an action item needs text to say what it is");
  EXPECT_EQ(MeetingStoreError::directory("/d", "not a meeting id").to_string(),
            "could not use the meetings directory /d: not a meeting id");
}

}  // namespace
}  // namespace dravo::meeting
