// Crash records from report texts: the bounded texts, builds and locations, the
// signatures, and which native reports count as ours and fatal.
#include "core/crash_report/trace.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/crash_report/crash_file.h"

namespace dravo::crash_report {
namespace {

// The conversions copy the machine unchanged, so one fixed value serves all cases.
const pipeline_runner::MachineInfo kTraceMachine{"linux", "Ryzen", 32, "amdgpu", "12"};

// The last two rows sit on either side of the length limit: "1.2.3+" is 6 bytes, so 58 more make
// 64 and are kept, while 59 make 65 and are refused.
TEST(CrashConversion, SanitizeBuildKeepsOnlyPlainVersions) {
  const std::string long_suffix(60, 'a');
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"2.10.4", "2.10.4"},
      {"2.10.4+abc1234", "2.10.4+abc1234"},
      {"0.0.0+rc-1.x", "0.0.0+rc-1.x"},
      {"2.10", "unknown"},
      {"2.10.4.1", "unknown"},
      {"2.10.4+", "unknown"},
      {"2.10.4+a/b", "unknown"},
      {"2..4", "unknown"},
      {"2.1a.4", "unknown"},
      {"", "unknown"},
      {"1.2.3+" + std::string(58, 'a'), "1.2.3+" + std::string(58, 'a')},  // 64 bytes
      {"1.2.3+" + std::string(59, 'a'), "unknown"},                        // 65 bytes
  };
  for (const Row& r : rows) EXPECT_EQ(sanitize_build(r.in), r.out) << r.in;
}

// The last row shows that characters are counted: two of the 65 "x" are replaced by one two-byte
// character, which leaves 65 bytes but 64 characters, so nothing is cut.
TEST(CrashConversion, CleanTextTrimsDropsAndCuts) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Row> rows = {
      {"  dravo-meeting-session \t", "dravo-meeting-session"},
      {"\u3000main\u00a0", "main"},  // Unicode white space
      {"<unnamed>", "<unnamed>"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"a/b", std::nullopt},
      {"me@host", std::nullopt},
      {"c:\\x", std::nullopt},
      {std::string(100, 't'), std::string(64, 't')},
      {std::string(70, 'e'), std::string(64, 'e')},
      {std::string(65, 'x').replace(0, 2, "\u00e9"), "\u00e9" + std::string(63, 'x')},  // characters, not bytes
  };
  for (const Row& r : rows) EXPECT_EQ(clean_text(std::string_view(r.in)), r.out) << r.in;
  // A JSON value that is not a string and a null pointer both give no text, which lets callers
  // pass a failed lookup straight in.
  const json::Value number(5);
  EXPECT_EQ(clean_text(&number), std::nullopt);
  EXPECT_EQ(clean_text(nullptr), std::nullopt);
}

// One row at least for each branch: registry with and without a package folder, checkout,
// toolchain, absolute paths of both styles, and relative paths, where only the slashes change.
// "/ends/with/" has nothing after its last slash and gives an empty text.
TEST(CrashConversion, ShortenLocation) {
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"/home/u/.cargo/registry/src/index.crates.io-6f17/pkg-1.2.3/src/lib:10:5", "pkg-1.2.3/src/lib:10:5"},
      {"/x/registry/src/only-index", "only-index"},
      {"/home/u/.cargo/git/checkouts/repo-ab12/src/a.rs:3:4", "repo-ab12/src/a.rs:3:4"},
      {"/abcde/0a1b/library/std/src/panicking.rs:1:1", "library/std/src/panicking.rs:1:1"},
      {"/usr/src/dravo/app/main.cpp:7:1", "main.cpp:7:1"},
      {"C:\\work\\dravo\\core\\x.cpp:1:2", "x.cpp:1:2"},
      {"/ends/with/", ""},
      {"core/src/x.rs:1:2", "core/src/x.rs:1:2"},
      {"core\\meeting\\session.cpp:4:2", "core/meeting/session.cpp:4:2"},
  };
  for (const Row& r : rows) EXPECT_EQ(shorten_location(r.in), r.out) << r.in;
}

TEST(CrashConversion, SignatureIsFnv1aAsSixteenHexDigits) {
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  // The hash of a lone line feed comes back in FromPanicReport as the signature of a panic with
  // neither location nor message.
  EXPECT_EQ(fnv1a_hex("\n"), "af63c74c8601c8dd");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
}

// The fields go directly behind the last member, so they must start with a comma or be empty. The
// "\r\n" in the raw string is a JSON escape, which the parser turns into the two real characters.
std::string panic_text(const std::string& fields) {
  return R"({"unix_ms": 5, "build": "2.10.4+abc1234", "thread_name": "dravo-meeting-session", )"
         R"("message": "lost\r\nthe device", "backtrace": "0: x")" +
         fields + "}";
}

TEST(CrashConversion, FromPanicReport) {
  auto c =
      from_panic_report(panic_text(R"(, "location": "/build/src/registry/src/idx/pkg-1.2.3/src/lib:10:5", "pid": 9, )"
                                   R"("capability": "both", "message_static": true)"),
                        kTraceMachine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CrashKind::Panic);
  EXPECT_EQ(c->location, "pkg-1.2.3/src/lib:10:5");
  // Two spaces, one for the carriage return and one for the line feed.
  EXPECT_EQ(c->message, "lost  the device");
  EXPECT_EQ(c->signature, fnv1a_hex("pkg-1.2.3/src/lib:10:5\nlost  the device"));
  EXPECT_EQ(c->capability, Capability::Both);
  EXPECT_EQ(c->build, "2.10.4+abc1234");
  EXPECT_EQ(c->thread, "dravo-meeting-session");
  EXPECT_TRUE(c->frames.empty());
  EXPECT_EQ(c->pid, 9u);
  EXPECT_EQ(c->machine, kTraceMachine);
  // These fields are set only by the native conversion.
  EXPECT_FALSE(c->exception || c->termination || c->build_id || c->os_version || c->exception_codes);

  // With "message_static" false the message is dropped, and the signature is taken from the
  // location and the line feed after it. The missing "capability" reads as Unknown.
  auto composed =
      from_panic_report(panic_text(R"(, "location": "core/a.cpp:1:2", "message_static": false)"), kTraceMachine);
  ASSERT_TRUE(composed);
  EXPECT_FALSE(composed->message);
  EXPECT_EQ(composed->signature, fnv1a_hex("core/a.cpp:1:2\n"));
  EXPECT_EQ(composed->capability, Capability::Unknown);

  // Without "message_static" the message is dropped as well, but the report still converts.
  auto bare = from_panic_report(panic_text(""), kTraceMachine);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->signature, "af63c74c8601c8dd");  // no location, no message: a line feed alone

  // One report for three limits: 200 characters are cut to 160, a build of two parts becomes
  // "unknown", and a thread name with "@" is left out.
  const std::string long_message(200, 'm');
  auto cut = from_panic_report(R"({"unix_ms": 5, "build": "2.10", "thread_name": "a@b", "message": ")" + long_message +
                                   R"(", "backtrace": "", "message_static": true})",
                               kTraceMachine);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->message, std::string(160, 'm'));
  EXPECT_EQ(cut->build, "unknown");
  EXPECT_FALSE(cut->thread);

  // Valid JSON is not enough; without the fields of a crash report there is no record.
  EXPECT_FALSE(from_panic_report("{\"error\": \"failed to serialize crash report: x\"}", kTraceMachine));
}

TEST(CrashConversion, RecordJsonFormLeavesThePidOut) {
  RecordedCrash c;
  c.kind = CrashKind::Native;
  c.capability = Capability::Meeting;
  c.build = "2.10.4";
  c.exception = "EXC_BAD_ACCESS/SIGSEGV";
  c.frames = {"dravo-app+0x10", "libc.so.6+0x20"};
  c.signature = "0123456789abcdef";
  c.machine = pipeline_runner::MachineInfo{"linux", std::nullopt, 8, std::nullopt, std::nullopt};
  // Set so that the comparison below would fail if the pid were written.
  c.pid = 77;
  auto text = c.compact_json();
  ASSERT_TRUE(text);
  // Compares the whole text, which fixes the order of the fields and the writing of absent values
  // as null. A new or moved field has to be changed here too.
  EXPECT_EQ(*text, R"({"kind":"native","capability":"meeting","build":"2.10.4","build_id":null,"os_version":null,)"
                   R"("exception":"EXC_BAD_ACCESS/SIGSEGV","exception_codes":null,"termination":null,"thread":null,)"
                   R"("frames":["dravo-app+0x10","libc.so.6+0x20"],"location":null,"message":null,)"
                   R"("signature":"0123456789abcdef","machine":{"os":"linux","chip":null,"ram_gb":8,"gpu":null}})");
}

// A native report as our handler writes it, with parts replaceable per case.
struct Ips {
  std::string header = R"({"app_name":"dravo-app","bundleID":"dravo","bug_type":"309","app_version":"2.10.4",)"
                       R"("os_version":"12","slice_uuid":"4f2a","timestamp_ms":1000})";
  // Raw JSON put in place of the index, so a case can also use "5" or "-1".
  std::string faulting = "0";
  // Four frames for four cases: our image with an offset, a foreign one with a symbol, an index
  // beyond the two images, and our image without an offset.
  std::string threads = R"([{"triggered":true,"name":"dravo-meeting-session","frames":[)"
                        R"({"imageIndex":0,"imageOffset":4096},{"imageIndex":1,"imageOffset":16,"symbol":"a;b"},)"
                        R"({"imageIndex":9,"imageOffset":1},{"imageIndex":0}]}])";
  // Further members for the top level of the body; must start with a comma or be empty.
  std::string extra;
  // The header, a line feed, then the body on one line. The body always names our process and pid
  // 321, so a case that replaces only the header still counts as ours by process name.
  std::string text() const {
    return header + "\n" + R"({"pid":321,"procName":"dravo-app","exception":{"type":"EXC_BAD_ACCESS",)" +
           R"("signal":"SIGSEGV","codes":"0x1, 0x0"},"termination":{"namespace":"SIGNAL","code":11},)" +
           R"("faultingThread":)" + faulting + R"(,"threads":)" + threads +
           R"(,"usedImages":[{"name":"/opt/dravo/dravo-app"},{"name":"C:\\libs\\libc.so.6"}])" + extra + "}";
  }
};

TEST(CrashConversion, FromIpsReadsTheCrashedThread) {
  auto c = from_ips(Ips{}.text(), std::nullopt, kTraceMachine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CrashKind::Native);
  EXPECT_EQ(c->exception, "EXC_BAD_ACCESS/SIGSEGV");
  EXPECT_EQ(c->exception_codes, "0x1, 0x0");
  EXPECT_EQ(c->termination, "SIGNAL/11");
  EXPECT_EQ(c->thread, "dravo-meeting-session");
  EXPECT_EQ(c->frames, (std::vector<std::string>{"dravo-app+0x1000", "libc.so.6+0x10 a,b", "???+0x1", "dravo-app"}));
  EXPECT_EQ(c->pid, 321u);
  EXPECT_EQ(c->build_id, "4f2a");
  EXPECT_EQ(c->os_version, "12");
  EXPECT_EQ(c->capability, Capability::Unknown);
  EXPECT_EQ(c->build, "2.10.4");
  EXPECT_FALSE(c->location || c->message);
  // Only the first and last frames are our image, so the foreign and the unknown one are missing
  // from the hashed text. The frame without an offset adds its bare name.
  EXPECT_EQ(c->signature, fnv1a_hex("EXC_BAD_ACCESS/SIGSEGV\ndravo-app+0x1000\ndravo-app"));
}

TEST(CrashConversion, FromIpsTakesTheMarkerOfTheSameProcess) {
  // The pid equals that of the report body, so the marker's build wins over the "2.10.4" in the
  // header.
  const RunMarker same{321, "2.9.0+fedcba9", Capability::Meeting};
  auto c = from_ips(Ips{}.text(), same, kTraceMachine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->capability, Capability::Meeting);
  EXPECT_EQ(c->build, "2.9.0+fedcba9");

  Ips four_parts;
  four_parts.header = R"({"app_name":"dravo-app","bug_type":"309","app_version":"2.10.4.1"})";
  auto other = from_ips(four_parts.text(), RunMarker{1, "2.9.0+fedcba9", Capability::Meeting}, kTraceMachine);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->capability, Capability::Unknown);
  EXPECT_EQ(other->build, "2.10.4");
  EXPECT_FALSE(other->build_id);

  // Neither the header nor the body gives a version, so the build is formed from an empty text.
  Ips no_version;
  no_version.header = R"({"app_name":"dravo-app","bug_type":"309"})";
  EXPECT_EQ(from_ips(no_version.text(), std::nullopt, kTraceMachine)->build, "unknown");
}

TEST(CrashConversion, FromIpsRefusesReportsNotOursOrNotFatal) {
  // Replaces the header and leaves the body fatal and ours, so a refusal in these rows comes from
  // the header alone.
  auto with_header = [](std::string h) {
    Ips i;
    i.header = std::move(h);
    return i.text();
  };
  std::string other_process = Ips{}.text();
  // 22 is the length of the text being replaced, quotes and colon included; it must change
  // together with the name.
  other_process.replace(other_process.find(R"("procName":"dravo-app")"), 22, R"("procName":"other-app")");
  std::string header_only_other = with_header(R"({"app_name":"other","bundleID":"x","bug_type":"309"})");
  Ips non_fatal_body;
  non_fatal_body.extra = R"(,"isNonFatal":true)";
  struct Row {
    const char* name;
    std::string text;
    bool converts;
  };
  const std::vector<Row> rows = {
      {"ours", Ips{}.text(), true},
      {"ours by process name only", header_only_other, true},
      {"no line feed",
       [] {
         std::string t = Ips{}.text();
         // Joins header and body into one line, which leaves no place to split.
         t.erase(t.find('\n'), 1);
         return t;
       }(),
       false},
      {"header not JSON", with_header("not json"), false},
      {"header not an object", with_header("[1]"), false},
      {"bug type 310", with_header(R"({"app_name":"dravo-app","bug_type":"310"})"), false},
      {"bug type as a number", with_header(R"({"app_name":"dravo-app","bug_type":309})"), false},
      {"non-fatal in the body", non_fatal_body.text(), false},
      {"simulated in the header", with_header(R"({"app_name":"dravo-app","bug_type":"309","isSimulated":true})"),
       false},
      {"another process",
       [&] {
         std::string t = other_process;
         // Replaces the header up to the line feed. Both parts have to be renamed, because the
         // usual header alone would make the report ours.
         t.replace(0, t.find('\n'), R"({"app_name":"other","bundleID":"other","bug_type":"309"})");
         return t;
       }(),
       false},
  };
  for (const Row& r : rows) EXPECT_EQ(from_ips(r.text, std::nullopt, kTraceMachine).has_value(), r.converts) << r.name;
}

TEST(CrashConversion, FromIpsFindsTheTriggeredThreadOrNone) {
  Ips out_of_range;
  // There are two threads, so index 5 is out of range and the search falls back to the one marked
  // "triggered", the second. Its name and queue are joined as "worker (q1)".
  out_of_range.faulting = "5";
  out_of_range.threads =
      R"([{"name":"idle","frames":[{"imageIndex":1}]},)"
      R"({"triggered":true,"name":"worker","queue":"q1","frames":[{"imageIndex":0,"imageOffset":1}]}])";
  auto c = from_ips(out_of_range.text(), std::nullopt, kTraceMachine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->thread, "worker (q1)");
  EXPECT_EQ(c->frames, std::vector<std::string>{"dravo-app+0x1"});

  Ips none;
  // A negative number is not an index, and no thread is marked "triggered", so none is chosen. The
  // report still converts.
  none.faulting = "-1";
  none.threads = R"([{"name":"idle","frames":[{"imageIndex":0}]}])";
  auto n = from_ips(none.text(), std::nullopt, kTraceMachine);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->thread);
  EXPECT_TRUE(n->frames.empty());
  // With no frames the exception is hashed alone, without a line feed after it.
  EXPECT_EQ(n->signature, fnv1a_hex("EXC_BAD_ACCESS/SIGSEGV"));
}

// Writes the foreign frames before our own, whatever the order of the arguments, so the signature
// has to look past them. Own offsets count from 1 and foreign ones from 100, which keeps each
// frame recognizable.
std::string frames_json(int own, int other) {
  std::string out;
  for (int i = 0; i < other; ++i)
    out += (out.empty() ? "" : ",") + std::string(R"({"imageIndex":1,"imageOffset":)") + std::to_string(100 + i) + "}";
  for (int i = 0; i < own; ++i)
    out += (out.empty() ? "" : ",") + std::string(R"({"imageIndex":0,"imageOffset":)") + std::to_string(i + 1) + "}";
  return out;
}

TEST(CrashConversion, NativeSignatureUsesTheFirstFiveOwnFrames) {
  Ips seven;
  // Two foreign frames come first, then seven of ours; only our offsets 1 to 5 enter the
  // signature.
  seven.threads = R"([{"triggered":true,"frames":[)" + frames_json(7, 2) + "]}]";
  auto c = from_ips(seven.text(), std::nullopt, kTraceMachine);
  ASSERT_TRUE(c);
  EXPECT_EQ(
      c->signature,
      fnv1a_hex("EXC_BAD_ACCESS/SIGSEGV\ndravo-app+0x1\ndravo-app+0x2\ndravo-app+0x3\ndravo-app+0x4\ndravo-app+0x5"));
  Ips foreign;
  // None of the six frames is ours, so the first five are used: offsets 100 to 104, that is 0x64
  // to 0x68.
  foreign.threads = R"([{"triggered":true,"frames":[)" + frames_json(0, 6) + "]}]";
  auto f = from_ips(foreign.text(), std::nullopt, kTraceMachine);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->signature, fnv1a_hex("EXC_BAD_ACCESS/SIGSEGV\nlibc.so.6+0x64\nlibc.so.6+0x65\nlibc.so.6+0x66\n"
                                    "libc.so.6+0x67\nlibc.so.6+0x68"));
  Ips many;
  // 40 frames go in and the record keeps the first 30.
  many.threads = R"([{"triggered":true,"frames":[)" + frames_json(40, 0) + "]}]";
  EXPECT_EQ(from_ips(many.text(), std::nullopt, kTraceMachine)->frames.size(), 30u);
  // The image is recognized regardless of case but hashed as spelled. With no exception the text
  // starts with a line feed.
  IpsFrame upper{"DRAVO-APP", 3, std::nullopt};
  EXPECT_EQ(native_signature(std::nullopt, {upper}), fnv1a_hex("\nDRAVO-APP+0x3"));
}

}  // namespace
}  // namespace dravo::crash_report
