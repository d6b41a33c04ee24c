/*
 * Runs the public functions on small tables of input and expected text, compared exactly, spacing
 * included. Further tests build texts and attendee lists that sit right at the word, character and
 * name limits.
 */
#include "core/calendar/context.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace dravo::calendar::context {
namespace {

TEST(StripEmails, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ann Lee <ann@example.com> joins", "Ann Lee joins"},
      {"ask mailto:ann@example.com, then go", "ask, then go"},
      {"ask MailTo:ann@example.com. Done", "ask. Done"},
      {"(ann@example.com)", ""},
      {"[ <ann@example.com> ] x", "x"},
      {"x a@b.c y", "x a@b.c y"},      // one-letter top-level part: not an address
      {"x a@b.c0m y", "x a@b.c0m y"},  // digit in the top-level part
      {"x a@b.com@c.org y", "x y"},    // one address across the second "@"
      {"x @b.com y", "x @b.com y"},    // no local part
      {"x ann@example.com. y", "x. y"},
      {"one  two\r\n\n  three\tfour ", "one two\n\nthree four"},
      {"a@example.com-. more", "-. more"},  // trailing "-." is not part of the domain
      {"élodie@exämple.fr x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_emails(c.in), c.out) << c.in;
}

TEST(FindEmail, BytePositionsAndStart) {
  // "é" takes two bytes, so the address covers bytes 3 to 18 but characters 2 to 17. Returning
  // character positions by mistake would fail here.
  std::string t = "é ann@example.com";
  auto f = find_email(t, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(t.substr(f->first, f->second - f->first), "ann@example.com");
  // The local part never reaches back before the start position.
  auto g = find_email(t, f->first + 2);
  ASSERT_TRUE(g);
  // The search starts at byte 5, the second "n", and the match begins there although more letters
  // of the name precede it.
  EXPECT_EQ(t.substr(g->first, g->second - g->first), "n@example.com");
  EXPECT_FALSE(find_email("nothing here", 0));
}

// "&toolongname1;" has a name of 12 bytes, over the limit of 10. "&#1114112;" is one above the
// last code point. "</STYLE >" shows that the closing tag is found in any case and with a space
// before ">".
TEST(PlainText, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Fish&nbsp;&amp;&nbsp;chips</p><br>Second line", "Fish & chips\nSecond line"},
      {"keep <!-- hidden", "keep"},
      {"a < b", "a < b"},
      {"a <b", "a <b"},  // no ">" later: not a tag
      {"&#233;&#xE9;&#XE9;&#+233;", "éééé"},
      {"&#xD800; &bogus; &AMP;", "&#xD800; &bogus; &AMP;"},
      {"&amp;lt;", "&lt;"},
      {"&toolongname1;", "&toolongname1;"},
      {"&;", "&;"},
      {"x<style>p{}</STYLE >y", "xy"},
      {"x<script>alert(1)", "x"},
      {"x</script>y", "xy"},
      {"<div>a</div><div>b</div>\r\n\r\n<li>c", "a\nb\nc"},
      {"<span>in</span>line", "inline"},
      {"<H1>Head</H1>body", "Head\nbody"},
      {"&#1114112;", "&#1114112;"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.in), c.out) << c.in;
}

// In "(x.ab/)" the brackets are ignored and two letters follow the dot, so it goes as a link,
// while "a.b/c" stays. The "mailto:" paragraph is a single link word, so its line disappears.
// "Passcode 9" is dropped without needing a colon, and the line after it is kept.
TEST(InviteDescription, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Agenda\n------\nJoin details", "Agenda"},
      {"Agenda\n~~~~~\nMore", "Agenda\n~~~~~\nMore"},
      {"Agenda\nJoin Zoom Meeting\nhttps://zoom.example/j/1", "Agenda"},
      {"Agenda\nMicrosoft Teams meeting\nrest", "Agenda"},
      {"Agenda\nMeeting ID: 123 456\nPasscode 9\nnext", "Agenda\nnext"},
      {"Call +44 2071234567\nRoom +1 only\nCode 1234567", "Room +1 only\nCode 1234567"},
      {"See https://x.example/a and www.site.org and docs.example.com/path here", "See and and here"},
      {"keep a.b/c and path/to and (x.ab/)", "keep a.b/c and path/to and"},
      {"Write to <ann@example.com> soon", "Write to soon"},
      {"<p>Hello</p><p>mailto:ann@example.com</p>", "Hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(invite_description(c.in), c.out) << c.in;
}

TEST(LimitLength, WordsAndCharacters) {
  // Words w0 to w150 make 151, one over the limit, so just w150 is lost.
  std::string words;
  for (int i = 0; i < 151; ++i) words += (i ? " w" : "w") + std::to_string(i);
  std::string expect;
  for (int i = 0; i < 150; ++i) expect += (i ? " w" : "w") + std::to_string(i);
  EXPECT_EQ(limit_length(words), expect + "\u2026");
  // A single word with no earlier place to cut leaves nothing.
  EXPECT_EQ(limit_length(std::string(1200, 'x')), "");
  EXPECT_EQ(limit_length("  short text \n"), "short text");
  // 1000 characters fit; 1001 are cut at the last word ending by 999.
  std::string exact = std::string(499, 'a') + " " + std::string(500, 'b');
  // 499 + 1 + 500 is exactly 1000, so no ellipsis is added.
  EXPECT_EQ(limit_length(exact), exact);
  // The second word would now end at 1001, so the cut falls back to the end of the first.
  EXPECT_EQ(limit_length(exact + "c"), std::string(499, 'a') + "\u2026");
  // Characters, not bytes: 1000 two-byte letters fit.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "é";
  EXPECT_EQ(limit_length(wide), wide);
}

TEST(InviteText, TitleAndLine) {
  EXPECT_EQ(invite_text("  Weekly   sync <a@example.com> ", " Attendees: Ann \n"),
            "Title: Weekly sync\nAttendees: Ann");
  EXPECT_EQ(invite_text(std::nullopt, "Attendees: Ann"), "Attendees: Ann");
  // Neither part has any text left, so there is no label and no stray line feed.
  EXPECT_EQ(invite_text("a@example.com", ""), "");
  EXPECT_EQ(invite_text(std::nullopt, "  "), "");
}

TEST(DisplayName, Cases) {
  using O = std::optional<std::string_view>;
  // "mary-ann.SMITH" splits at both marks into three pieces, the most allowed; "a.b.c.d" has four.
  // A name of blanks counts as no name. In "élodie.ßtrauss" the first letters are not ASCII, and
  // "ß" becomes two letters.
  struct Case {
    O name, email;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, "mary-ann.SMITH@example.com", "Mary Ann Smith"},
      {std::nullopt, "ann@example.com", std::nullopt},
      {std::nullopt, "a.b.c.d@example.com", std::nullopt},
      {std::nullopt, "ann.l2e@example.com", std::nullopt},
      {std::nullopt, "ann..lee@example.com", std::nullopt},
      {"  Ann   Lee  ", std::nullopt, "Ann Lee"},
      {"ann@example.com", std::nullopt, std::nullopt},
      {"ann.lee@example.com", std::nullopt, "Ann Lee"},
      {"ann@example.com", "bob.stone@example.com", "Bob Stone"},
      {"Ann <ann@example.com>", std::nullopt, "Ann"},
      {"", "élodie.ßtrauss@example.fr", "Élodie SStrauss"},
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, "no-at-sign", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_name(c.name, c.email), c.out) << c.name.value_or("-") << " / " << c.email.value_or("-");
}

// Without an address a person can be recognised as a duplicate by name alone.
Attendee person(std::string name, std::optional<std::string> email = std::nullopt) {
  Attendee a;
  a.name = std::move(name);
  a.email = std::move(email);
  return a;
}

TEST(InviteNames, Line) {
  std::vector<Attendee> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(person(fmt::format("P{}", i)));
  std::string expect = "Attendees: P0";
  for (int i = 1; i < 15; ++i) expect += fmt::format(", P{}", i);
  // The cap of 15 names stops the list here, well before the word or character limit, and 20 - 15
  // leaves 5.
  EXPECT_EQ(invite_names(twenty), expect + " and 5 more");

  Attendee me = person("Me");
  me.is_self = true;
  Attendee room = person("Room 1");
  room.is_resource = true;
  std::vector<Attendee> some = {
      me, room, person("Ann", "a@example.com"), person("Annie", "a@example.com"), person("ANN"), person("Bob")};
  // The user and the room go by their flags, "Annie" because she shares Ann's address, and "ANN"
  // because the name differs only in case.
  EXPECT_EQ(people_names(some), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(invite_names(some), "Attendees: Ann, Bob");
  EXPECT_EQ(invite_names(std::vector<Attendee>{me, room}), "");

  // The worst-case form stays within 500 characters.
  std::vector<Attendee> long_names;
  // A different letter for each name keeps them from being merged as duplicates.
  for (int i = 0; i < 5; ++i) long_names.push_back(person(std::string(150, 'a' + i)));
  std::string line = invite_names(long_names);
  // Three names take 11 + 450 + 4 = 465 characters, or 476 with " and 5 more"; a fourth would pass
  // 500.
  EXPECT_EQ(line, "Attendees: " + std::string(150, 'a') + ", " + std::string(150, 'b') + ", " + std::string(150, 'c') +
                      " and 2 more");
  // One name over the limit gives an empty line, not a shortened name.
  EXPECT_EQ(invite_names(std::vector<Attendee>{person(std::string(600, 'x'))}), "");
}

}  // namespace
}  // namespace dravo::calendar::context
