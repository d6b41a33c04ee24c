/*
 * Pins the JSON bytes written for utterance, revision and gap rows and for the references and
 * routes, together with what their readers accept and the wording of their refusals. A full
 * utterance row, kRow, is the baseline: row_with makes a variant by one text replacement, and the
 * variant goes to a decoder either directly or through expect_refused. Values that are not rows of
 * their own go through expect_reads, which calls the JSON layer without the store's error wrapper.
 * One test also runs two utterance readers over the same texts and checks both that they agree and
 * which of them took the text.
 */
#include "core/meeting/store/transcript_codec.h"

#include <gtest/gtest.h>

#include "core/meeting_records/transcript_test_support.h"

#include "core/meeting/store/reader_agreement_test_support.h"
namespace dravo::meeting {
namespace {

constexpr auto kCodecSys = SpoolTrack::System;

// The adjacent literals join into one text with no white space, which is the exact form the writer
// gives. Tests cut fragments out of it by literal match, so changing a value or the key order here
// also means changing the fragments passed to row_with.
const char* kRow =
    R"({"id":{"meeting_id":"m","seq":7},"track":"system","attribution":{"provisional":"system"},"revision":2,)"
    R"("epoch":3,"raw_text":"hi","text":"Hi.","normalize":{"edits":1,"silent_skips":0,"degraded":false},)"
    R"("samples":{"start":8000,"end":9000},"host_ms":{"start":500,"end":562},"slots":{"start":0,"end":2}})";

// kRow with `from` replaced by `to`.
std::string row_with(std::string_view from, std::string_view to) {
  std::string s = kRow;
  // Takes the first match only, so a fragment must be long enough to be unique. For example
  // `"system"` alone would hit the track, while `"system"}` with its closing brace hits the
  // attribution, because the track's value is followed by a comma.
  const size_t at = s.find(from);
  // A fatal ASSERT cannot be used in a function that returns a value, so a fragment that is not
  // found is reported here and the unchanged row is returned.
  EXPECT_NE(at, std::string::npos) << from;
  // The guard matters because replace throws std::out_of_range when given npos as its position.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Expects `text` to be refused with a message starting "could not (de)serialize a
// meeting row: " + `message` (empty: any message).
template <typename Decode>
void expect_refused(Decode decode, const std::string& text, const std::string& message = {}) {
  auto r = decode(text);
  // ASSERT leaves this helper but not the calling test, so the caller's remaining cases still run.
  // It also keeps error() from being read on a result that holds a value.
  ASSERT_FALSE(r) << text;
  EXPECT_EQ(r.error().kind(), MeetingStoreError::Kind::Row);
  const std::string want = "could not (de)serialize a meeting row: " + message;
  // Compares only the leading part, so a case can name the fault and leave out whatever the
  // message says after it. A message shorter than `want` is compared whole and fails.
  EXPECT_EQ(r.error().to_string().substr(0, want.size()), want) << r.error().to_string();
}

// A text and what it reads as (none: refused).
template <typename T>
struct ReadCase {
  const char* text;
  // When T is itself an optional there are two levels: an empty outer value means refused, while a
  // filled outer value holding an empty inner one means the text was read as null.
  std::optional<T> reads;
};

// T and N are both deduced from the array, so a table of cases can be passed without naming
// either. Set `written_back` only when the accepted texts are already in the writer's own form,
// since the output is compared byte for byte.
template <typename T, size_t N>
void expect_reads(const ReadCase<T> (&cases)[N], bool written_back = false) {
  for (const auto& c : cases) {
    auto r = json::from_str<T>(c.text);
    EXPECT_EQ(r.has_value(), c.reads.has_value()) << c.text;
    // Covers a refusal that was expected as well as a mismatch already reported above; in both,
    // one side has no value to dereference.
    if (!r || !c.reads) continue;
    EXPECT_EQ(*r, *c.reads) << c.text;
    if (written_back) {
      EXPECT_EQ(json::to_string(*r), c.text);
    }
  }
}

TEST(UtteranceRowForm, WrittenWithEveryKeyInOrderAndReadBack) {
  Utterance u = testing::utterance("m", 7, kCodecSys, {8000, 9000}, "Hi.", {}, 0);
  u.raw_text = "hi";
  u.revision = 2;
  u.epoch = 3;
  u.normalize.edits = 1;
  u.host_ms = {500, 562};
  EXPECT_EQ(*encode_row(u), kRow);
  EXPECT_EQ(*decode_utterance_row(kRow), u);

  // Both values of by_human are listed because the writer spells out false too, rather than
  // leaving the key away.
  struct Case {
    Attribution attribution;
    const char* written;
  };
  const Case cases[] = {
      {Attribution::provisional(kCodecSys), R"({"provisional":"system"})"},
      {Attribution::attributed("sys-2"), R"({"attributed":"sys-2"})"},
      {Attribution::corrected("mic", true), R"({"corrected":{"speaker":"mic","by_human":true}})"},
      {Attribution::corrected("sys-1", false), R"({"corrected":{"speaker":"sys-1","by_human":false}})"},
  };
  for (const auto& c : cases) {
    u.attribution = c.attribution;
    const std::string text = *encode_row(u);
    // The key in front and the comma behind pin the whole value: a longer or differently nested
    // attribution would not match.
    EXPECT_NE(text.find(std::string("\"attribution\":") + c.written + ","), std::string::npos) << text;
    EXPECT_EQ(decode_utterance_row(text)->attribution, c.attribution) << c.written;
  }
}

TEST(UtteranceRowForm, ReadingRules) {
  const auto decode = [](const std::string& t) { return decode_utterance_row(t); };
  struct Case {
    std::string text;
    std::string refused;  // message start; "-" reads
  };
  // Unknown members are tolerated in the row, its id and normalize, but refused inside a start/end
  // range. Number limits are tried at their edges: 4294967296 is 2^32, one more than a u32 holds,
  // while 18446744073709551615 is 2^64 - 1 and still fits seq. A range running backwards reads, so
  // code that uses a decoded range cannot rely on start <= end.
  const Case cases[] = {
      {row_with(R"({"provisional":"system"})", R"("provisional")"),
       "invalid type: unit variant, expected newtype variant"},
      {row_with(R"({"provisional":"system"})", R"("attributed")"),
       "invalid type: unit variant, expected newtype variant"},
      {row_with(R"({"provisional":"system"})", R"("corrected")"),
       "invalid type: unit variant, expected struct variant"},
      {row_with(R"({"provisional":"system"})", R"({"corrected":{"speaker":"mic"}})"), "missing field `by_human`"},
      {row_with(R"({"provisional":"system"})", R"({"provisional":"system","attributed":"mic"})"), "invalid value: map"},
      {row_with(R"({"provisional":"system"})", R"({"assigned":"mic"})"),
       "unknown variant `assigned`, expected one of `provisional`, `attributed`, `corrected`"},
      {row_with(R"("start":8000,"end":9000})", R"("start":8000,"end":9000,"x":1})"),
       "unknown field `x`, expected `start` or `end`"},
      {row_with(R"(,"slots":{"start":0,"end":2})", ""), "missing field `slots`"},
      {row_with(R"("revision":2)", R"("revision":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {row_with(R"("epoch":3)", R"("epoch":-1)"), "invalid value: integer `-1`, expected u32"},
      {row_with(R"("edits":1,)", ""), "missing field `edits`"},
      {row_with(R"("seq":7)", R"("seq":18446744073709551615)"), "-"},
      {row_with(R"("seq":7)", R"("seq":7,"other":1)"), "-"},
      {row_with(R"("degraded":false)", R"("degraded":false,"more":[1])"), "-"},
      {row_with(R"("start":8000,"end":9000)", R"("start":9000,"end":8000)"), "-"},  // as written
      {row_with(R"("track":"system")", R"("track":"system","extra":{"a":1})"), "-"},
  };
  for (const auto& c : cases) {
    if (c.refused == "-") {
      auto r = decode_utterance_row(c.text);
      // The streamed error() is evaluated only if the check fails, so it is not asked of a
      // successful result.
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    } else {
      expect_refused(decode, c.text, c.refused);
    }
  }
  // An unknown key is dropped on the next write.
  auto extra = decode_utterance_row(row_with(R"("track":"system")", R"("track":"system","extra":{"a":1})"));
  EXPECT_EQ(*encode_row(*extra), kRow);
}

// The in-place reader of the writer's form and the general decoder read every text
// alike: where the in-place reader takes a text it gives the general decoder's record,
// and every text it leaves gets the general decoder's record or message.
TEST(UtteranceRowForm, InPlaceReaderAgreesWithTheGeneralDecoder) {
  // The numbers sit near the limits: this seq has 19 digits and is above the largest signed 64-bit
  // value, so it must be read as unsigned, and 4294967295 is the largest u32. The text mixes
  // characters of two, three and four UTF-8 bytes, which the writer leaves unescaped and the
  // in-place reader must take as they are.
  Utterance wide = testing::utterance("01J9Z3M6QK8W4T2V5X7Y9A1B3C", 9999999999999999999u, kCodecSys, {0, 1}, "", {}, 0);
  wide.raw_text = "caf\u00e9 \u2014 na\u00efve \U0001F600";
  wide.text = wide.raw_text;
  wide.revision = 4294967295u;
  wide.normalize = {4294967295u, 0, true};
  wide.samples = {1234567890123456789u, 0};
  wide.attribution = Attribution::corrected("sys-12", true);
  // Quote, tab and backslash must be escaped in JSON. The row is therefore still the writer's
  // output, yet the in-place reader leaves it to the general decoder.
  Utterance tabbed = wide;
  tabbed.text = "a \"quoted\"\tword\\";
  tabbed.attribution = Attribution::attributed("sys-3");
  struct Case {
    std::string text;
    bool in_place;  // the in-place reader takes it
  };
  // False says only that the in-place reader leaves the text, not that the text is invalid; the
  // general decoder settles that. Among the faults, 18446744073709551616 is 2^64, one past seq's
  // range, and the byte cases are a raw control character, a two-byte sequence cut short, an
  // encoded surrogate and an overlong form.
  const Case cases[] = {
      // The writer's own form, every attribution, wide numbers, UTF-8 text.
      {kRow, true},
      {row_with(R"({"provisional":"system"})", R"({"provisional":"microphone"})"), true},
      {row_with(R"({"provisional":"system"})", R"({"attributed":"sys-2"})"), true},
      {row_with(R"({"provisional":"system"})", R"({"corrected":{"speaker":"mic","by_human":false}})"), true},
      {*encode_row(wide), true},
      {row_with(R"("track":"system")", R"("track":"microphone")"), true},
      // Valid in other forms: escapes, white space, other orders, extra members, 20 digits.
      {*encode_row(tabbed), false},
      {row_with(R"("text":"Hi.")", R"("text":"H\u0069.")"), false},
      {std::string(" ") + kRow + "\n", false},
      {row_with(R"("revision":2,)", R"("revision" : 2 ,)"), false},
      {row_with(R"("revision":2,"epoch":3,)", R"("epoch":3,"revision":2,)"), false},
      {row_with(R"("start":8000,"end":9000})", R"("end":9000,"start":8000})"), false},
      {row_with(R"("seq":7)", R"("seq":7,"other":1)"), false},
      {row_with(R"("track":"system")", R"("track":"system","extra":{"a":1})"), false},
      {row_with(R"("seq":7)", R"("seq":18446744073709551615)"), false},
      {row_with(R"({"provisional":"system"})", R"({"corrected":{"by_human":true,"speaker":"mic"}})"), false},
      {row_with(R"("system"})", R"({"system":null}})"), false},
      // Faults.
      {row_with(R"(,"slots":{"start":0,"end":2})", ""), false},
      {row_with(R"("edits":1,)", ""), false},
      {row_with(R"("revision":2,)", R"("revision":2,"revision":2,)"), false},
      {row_with(R"("revision":2)", R"("revision":4294967296)"), false},
      {row_with(R"("epoch":3)", R"("epoch":-1)"), false},
      {row_with(R"("epoch":3)", R"("epoch":3.0)"), false},
      {row_with(R"("epoch":3)", R"("epoch":3e0)"), false},
      {row_with(R"("epoch":3)", R"("epoch":03)"), false},
      {row_with(R"("epoch":3)", R"("epoch":"3")"), false},
      {row_with(R"("seq":7)", R"("seq":18446744073709551616)"), false},
      {row_with(R"("degraded":false)", R"("degraded":0)"), false},
      {row_with(R"("track":"system")", R"("track":"loopback")"), false},
      {row_with(R"({"provisional":"system"})", R"("provisional")"), false},
      {row_with(R"({"provisional":"system"})", R"({"corrected":{"speaker":"mic"}})"), false},
      {row_with(R"("start":8000,"end":9000})", R"("start":8000,"end":9000,"x":1})"), false},
      {row_with("Hi.", "Hi\x01."), false},
      {row_with("Hi.", "Hi\xc3."), false},
      {row_with("Hi.", "Hi\xed\xa0\x80."), false},
      {row_with("Hi.", "Hi\xc0\xaf."), false},
      {std::string(kRow) + "x", false},
      {std::string(kRow) + "{}", false},
      {std::string(kRow).substr(0, std::string(kRow).size() - 1), false},
      {std::string(kRow).substr(0, 40), false},
      {"", false},
  };
  // Agreement on a text; whether the in-place reader took it.
  const auto agree = [](const std::string& text) {
    return testing::readers_agree<Utterance>(
        text, [](std::string_view t, Utterance& out) { return read_compact_row(t, out); },
        [](std::string_view t) { return decode_utterance_row(t); });
  };
  // Checking who took the text matters as much as the agreement: an in-place reader that declined
  // everything would agree with the decoder trivially, and the loss of the fast path would go
  // unnoticed.
  for (const auto& c : cases) EXPECT_EQ(agree(c.text), c.in_place) << c.text;
  // Every change of one byte of a written row, and every row cut short.
  testing::for_each_damaged(*encode_row(wide), agree);
}

TEST(RevisionRowForm, KindsAndTheirRules) {
  Revision span = testing::span(kCodecSys, 3, {0, 10}, "sys-1");
  span.meeting_id = "m";
  span.revision = 1;
  span.parts = {{{"m", 3}, {0, 2}, {0, 2}}};
  const std::string span_text =
      R"({"meeting_id":"m","track":"system","seq":3,"revision":1,"kind":{"speaker_span":{"samples":{"start":0,"end":10},)"
      R"("speaker":"sys-1","by_human":false}},"parts":[{"id":{"meeting_id":"m","seq":3},"before":{"start":0,"end":2},)"
      R"("after":{"start":0,"end":2}}]})";
  EXPECT_EQ(*encode_row(span), span_text);
  EXPECT_EQ(*decode_revision_row(span_text), span);
  // row_only is written only when true: span_text above has no such key, although by_human appears
  // there as false. Older expectations of the bytes therefore hold as long as the flag is unset.
  std::get<SpeakerSpan>(span.kind).row_only = true;
  EXPECT_NE(encode_row(span)->find(R"("by_human":false,"row_only":true})"), std::string::npos);

  Revision repair = testing::repair(kCodecSys, 3, {5, 9}, "new");
  EXPECT_NE(
      encode_row(repair)->find(R"("kind":{"repair":{"samples":{"start":5,"end":9},"text":"new","raw_text":"new",)"
                               R"("normalize":{"edits":1,"silent_skips":0,"degraded":false},"unrecoverable":[]}})"),
      std::string::npos);
  EXPECT_EQ(*decode_revision_row(*encode_row(repair)), repair);
  Revision cut = testing::cut(kCodecSys, 3, {2, 4}, 1, CutBy::Person);
  EXPECT_NE(encode_row(cut)->find(R"("kind":{"cut":{"cuts":[2,4],"keep":1,"by":"person"}})"), std::string::npos);
  EXPECT_EQ(*decode_revision_row(*encode_row(cut)), cut);

  // Wraps a bare `kind` value into a complete row, so a refusal in the table below comes from the
  // kind and not from a missing neighbour.
  const std::string head = R"({"meeting_id":"m","track":"system","seq":3,"revision":1,"kind":)";
  const std::string tail = R"(,"parts":[]})";
  struct Case {
    std::string kind;
    std::string refused;  // "-" reads
  };
  // Only by_human and row_only may be absent, and both then read as false. Other members are
  // required even where a natural default exists, such as `keep` or an empty `unrecoverable` list.
  const Case cases[] = {
      {R"({"speaker_span":{"samples":{"start":0,"end":1},"speaker":"mic"}})", "-"},
      {R"("cut")", "invalid type: unit variant, expected struct variant"},
      {R"({"cut":{"cuts":[1],"keep":0,"by":"person"},"repair":{}})", "invalid value: map"},
      {R"({"merge":{}})", "unknown variant `merge`, expected one of `speaker_span`, `repair`, `cut`"},
      {R"({"cut":{"cuts":[1],"keep":0,"by":"someone"}})",
       "unknown variant `someone`, expected one of `person`, `continuity`, `turn`"},
      {R"({"cut":{"cuts":[1],"by":"turn"}})", "missing field `keep`"},
      {R"({"repair":{"samples":{"start":0,"end":1},"text":"a","raw_text":"a","normalize":{"edits":0,"silent_skips":0,"degraded":true}}})",
       "missing field `unrecoverable`"},
      {R"({"speaker_span":{"samples":{"start":0,"end":1,"x":2},"speaker":"mic"}})",
       "unknown field `x`, expected `start` or `end`"},
  };
  const auto decode = [](const std::string& t) { return decode_revision_row(t); };
  for (const auto& c : cases) {
    if (c.refused == "-") {
      auto r = decode_revision_row(head + c.kind + tail);
      // Fatal, because the next line dereferences the result; a failure here ends the whole test
      // and skips the later cases.
      ASSERT_TRUE(r) << c.kind << ": " << r.error().to_string();
      // std::get throws if the row holds another kind, so a case marked "-" has to be a
      // speaker_span.
      const auto& s = std::get<SpeakerSpan>(r->kind);
      EXPECT_FALSE(s.by_human);
      EXPECT_FALSE(s.row_only);
    } else {
      expect_refused(decode, head + c.kind + tail, c.refused);
    }
  }
  // The last brace closes the row itself in place of `tail`, which leaves `parts` out altogether;
  // an empty list would have been accepted.
  expect_refused(decode, head + R"({"cut":{"cuts":[1],"keep":0,"by":"turn"}}})", "missing field `parts`");
}

TEST(ReferenceForms, PassagesAssigneesAndRoutes) {
  const UtteranceRef ref{{"m", 4}, {2, 9}};
  EXPECT_EQ(json::to_string(ref), R"({"id":{"meeting_id":"m","seq":4},"bytes":{"start":2,"end":9}})");
  // A struct may also be read from an array holding its members in order, here id and then bytes.
  // The writer uses the object form.
  EXPECT_EQ(*json::from_str<UtteranceRef>(R"([{"meeting_id":"m","seq":4},{"start":2,"end":9}])"), ref);
  EXPECT_FALSE(json::from_str<UtteranceRef>(R"({"id":{"meeting_id":"m","seq":4}})"));

  // An assignee is either null or an object with exactly one key that names its kind. Both keys
  // together, a bare kind name and an unknown key are refused.
  const ReadCase<std::optional<Assignee>> assignees[] = {
      {"null", std::optional<Assignee>{}},
      {R"({"text":"Ann"})", std::optional<Assignee>{Assignee{Assignee::Kind::Text, {}, "Ann"}}},
      {R"({"speaker":{"attributed":"sys-1"}})",
       std::optional<Assignee>{Assignee{Assignee::Kind::Speaker, Attribution::attributed("sys-1"), {}}}},
      {R"({"text":"Ann","speaker":{"attributed":"sys-1"}})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"person":"Ann"})", std::nullopt},
  };
  expect_reads(assignees, /*written_back=*/true);

  // A variant without data reads both as a bare string and as an object holding null. `parts`
  // carries a count, so it needs its inner object, with the count given once and not negative.
  const ReadCase<SummaryRoute> summaries[] = {
      {R"("whole")", SummaryRoute{SummaryRoute::Kind::Whole, 0}},
      {R"({"whole":null})", SummaryRoute{SummaryRoute::Kind::Whole, 0}},
      {R"({"parts":{"parts":3}})", SummaryRoute{SummaryRoute::Kind::Parts, 3}},
      {R"("parts")", std::nullopt},
      {R"({"parts":{}})", std::nullopt},
      {R"({"parts":{"parts":1,"parts":2}})", std::nullopt},
      {R"({"parts":{"parts":-1}})", std::nullopt},
      {R"("halves")", std::nullopt},
  };
  // Not written back, because two of the texts read as the same value: `{"whole":null}` would come
  // out as `"whole"`.
  expect_reads(summaries);
  EXPECT_EQ(json::to_string(SummaryRoute{SummaryRoute::Kind::Parts, 3}), R"({"parts":{"parts":3}})");
  EXPECT_EQ(json::to_string(SummaryRoute{}), R"("whole")");
  auto unknown = json::from_str<SummaryRoute>(R"("halves")");
  ASSERT_FALSE(unknown);
  // With two choices the message joins them by "or"; with three, as for the revision kinds, it
  // says "expected one of" and lists them.
  EXPECT_EQ(unknown.error().message, "unknown variant `halves`, expected `whole` or `parts`");

  // The names belong to this route alone: `whole`, valid for a summary, is refused here even with
  // a well-formed count.
  const ReadCase<ActionsRoute> actions[] = {
      {R"("filtered")", ActionsRoute{ActionsRoute::Kind::Filtered, 0}},
      {R"({"kept":null})", ActionsRoute{ActionsRoute::Kind::Kept, 0}},
      {R"({"filtered_parts":{"parts":2}})", ActionsRoute{ActionsRoute::Kind::FilteredParts, 2}},
      {R"("filtered_parts")", std::nullopt},
      {R"({"whole":{"parts":2}})", std::nullopt},
  };
  expect_reads(actions);
  EXPECT_EQ(json::to_string(ActionsRoute{ActionsRoute::Kind::FilteredParts, 2}), R"({"filtered_parts":{"parts":2}})");
}

TEST(GapRowForm, BytesAndReadingRules) {
  // Positional initialisation, so the values follow the member order of GapEvent: the empty braces
  // are the unrecoverable list and 750 is at_ms. Reordering the struct's members would change what
  // this builds.
  const GapEvent gap{SpoolTrack::Microphone, GapKind::CaptureLoss, {100, 300}, true, {}, 750};
  const std::string text =
      R"({"track":"microphone","kind":"capture_loss","range":{"start":100,"end":300},"repairable":true,"unrecoverable":[],"at_ms":750})";
  EXPECT_EQ(*encode_row(gap), text);
  EXPECT_EQ(*decode_gap_row(text), gap);
  // Members in reverse order, at both levels, and an unknown `x` in the row still give the same
  // gap.
  EXPECT_EQ(
      *decode_gap_row(
          R"({"at_ms":750,"unrecoverable":[],"repairable":true,"range":{"end":300,"start":100},"kind":"capture_loss","track":"microphone","x":0})"),
      gap);
  const auto decode = [](const std::string& t) { return decode_gap_row(t); };
  // The list is required even when there is nothing in it, so a writer must put `[]` and not drop
  // the key.
  expect_refused(
      decode,
      R"({"track":"microphone","kind":"capture_loss","range":{"start":100,"end":300},"repairable":true,"at_ms":750})",
      "missing field `unrecoverable`");
  // The expected text stops before the list of valid kinds, so a new kind does not disturb this
  // check.
  expect_refused(
      decode,
      R"({"track":"microphone","kind":"lost","range":{"start":100,"end":300},"repairable":true,"unrecoverable":[],"at_ms":750})",
      "unknown variant `lost`");
  // `paused` is a valid kind, so reading gets past it and the fault reported is the one inside the
  // list's range, which has a start but no end.
  expect_refused(
      decode,
      R"({"track":"microphone","kind":"paused","range":{"start":100,"end":300},"repairable":true,"unrecoverable":[{"start":1}],"at_ms":750})",
      "missing field `end`");
}

}  // namespace
}  // namespace dravo::meeting
