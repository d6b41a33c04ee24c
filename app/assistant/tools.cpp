/*
 * Turns a tool name and its JSON arguments into a tool result. `ToolServer::call` reads the
 * arguments first, runs `work` on the blocking pool, and then reports the outcome to the registry,
 * the log and the usage signal. `work` holds the wipe gate shared from its first check to the
 * finished text, so a wipe cannot begin removing data halfway through a read. Refusals travel as
 * `Failure` and end as a result with "isError" set; arguments that do not read become a protocol
 * error instead. Tools and outcomes are matched by number across several lists, so their orders
 * must change together.
 */
#include "app/assistant/tools.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <variant>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/meeting/export/export_assistant.h"
#include "core/meeting/store/query.h"
#include "relay/cache.h"

namespace dravo::app::assistant {
namespace {

namespace pr = pipeline_runner;
namespace md = dravo::meeting::markdown;
namespace q = dravo::meeting::query;

// The initial values stand in for absent fields. An explicit null is taken as absent for
// `project`, but for `limit` it is an error.
struct ListArgs {
  std::optional<std::string> project;
  bool no_project = false;
  std::optional<std::string> tag;
  bool open_items = false;
  uint32_t limit = 20;
  std::optional<std::string> cursor;
};
struct GetMeetingArgs {
  std::string meeting_id;
  bool include_transcript = false;
};
struct GetTranscriptArgs {
  std::string meeting_id;
  uint32_t offset = 0;
  uint32_t max_chars = 40000;
};
using Args = std::variant<ListArgs, GetMeetingArgs, GetTranscriptArgs>;

// Refusals, in outcome order (the usage signal's and the log's codes follow it).
enum class Failure : uint8_t { AccessOff = 1, Wiping, NotShared, NoMeeting, BadCursor, BothFilters, Unreadable };

// These sentences go to the assistant as the result's text, so they say what a person can do
// rather than carry a code.
std::string_view message(Failure f) {
  switch (f) {
    case Failure::AccessOff: return "Assistant access is off in Dravo.";
    case Failure::Wiping: return "Dravo is removing its data.";
    case Failure::NotShared: return "Transcripts are not shared with assistants. A person can turn this on in Dravo.";
    case Failure::NoMeeting: return "That meeting is not in Dravo.";
    case Failure::BadCursor: return "That cursor is not one Dravo gave. Start again without it.";
    case Failure::BothFilters: return "Use project or no_project, not both.";
    case Failure::Unreadable: return "Dravo could not read its meetings. Try again.";
  }
  return "";
}

// Indexed by the outcome byte: 0 is success, which is why `Failure` starts at 1.
// `Failure::BadCursor` is 5 and finds "bad_cursor" at index 5.
constexpr std::string_view kOutcomeNames[] = {"ok",         "access_off", "wiping",       "not_shared",
                                              "no_meeting", "bad_cursor", "both_filters", "unreadable"};
// Same order as the alternatives of `Args`: a call holding `GetMeetingArgs` has index 1 and is
// logged as "get_meeting".
constexpr std::string_view kToolNames[] = {"list_meetings", "get_meeting", "get_transcript"};

// A name other than the first two is read as a transcript request, so the caller must have checked
// it with `has_tool`.
Result<Args, CallError> read_args(std::string_view tool, const json::Value& arguments) {
  const json::Value empty = json::Value::object();
  // Null arguments count as an empty object: a list call then runs on its defaults, while the
  // other two tools fail on the missing `meeting_id`. `v` may refer to `empty`, which therefore
  // has to be declared first.
  const json::Value& v = arguments.is_null() ? empty : arguments;
  auto fail = [](const json::Status& s) {
    return CallError{-32602, "failed to deserialize parameters: " + s.error().message};
  };
  if (tool == "dravo_list_meetings") {
    json::ObjectReader r(v, "ListArgs", 6);
    ListArgs a;
    r.optional("project", a.project);
    r.defaulted("no_project", a.no_project);
    r.optional("tag", a.tag);
    r.defaulted("open_items", a.open_items);
    r.defaulted("limit", a.limit);
    r.optional("cursor", a.cursor);
    // A field that does not read is reported here and not at its own line, so this check must
    // follow the last field and come before `a` is used.
    if (auto s = r.finish(); !s) return Err(fail(s));
    return Args(std::move(a));
  }
  if (tool == "dravo_get_meeting") {
    json::ObjectReader r(v, "GetMeetingArgs", 2);
    GetMeetingArgs a;
    r.required("meeting_id", a.meeting_id);
    r.defaulted("include_transcript", a.include_transcript);
    if (auto s = r.finish(); !s) return Err(fail(s));
    return Args(std::move(a));
  }
  json::ObjectReader r(v, "GetTranscriptArgs", 3);
  GetTranscriptArgs a;
  r.required("meeting_id", a.meeting_id);
  r.defaulted("offset", a.offset);
  r.defaulted("max_chars", a.max_chars);
  if (auto s = r.finish(); !s) return Err(fail(s));
  return Args(std::move(a));
}

// Absent, empty and white space alone all mean "not given", for clients that fill in each field
// they know of.
bool blank(const std::optional<std::string>& s) { return !s || unicode::trim_white_space(*s).empty(); }

using Work = Result<std::string, Failure>;

Work list_meetings(dravo::meeting::MeetingStore& store, const ListArgs& a) {
  q::MeetingQuery query;
  if (!blank(a.project)) {
    // Checked inside the non-blank branch, so a project of three spaces together with `no_project`
    // is no conflict and lists the unfiled meetings.
    if (a.no_project) return Err(Failure::BothFilters);
    query.project = q::ProjectFilter::named(*a.project);
  } else if (a.no_project) {
    query.project = q::ProjectFilter::unfiled();
  }
  if (!blank(a.cursor)) {
    query.cursor = q::Cursor::decode(*a.cursor);
    if (!query.cursor) return Err(Failure::BadCursor);
  }
  if (!blank(a.tag)) query.tag = *a.tag;
  // Brings the limit into range instead of refusing it: 0 gives 1 and 500 gives 50.
  query.limit = q::page_size(a.limit);
  query.open_items_only = a.open_items;
  auto page = q::list(store, query);
  if (!page) return Err(Failure::Unreadable);
  auto projects = q::projects(store);
  if (!projects) return Err(Failure::Unreadable);
  return md::render_meeting_list(*page, *projects, a.open_items);
}

// The longest key the store's tables can hold.
constexpr size_t kMaxKeyBytes = 511;

// Keeps two failures apart: a store that cannot be read, and a meeting that is not there. The
// length is in bytes: 511 still reaches the store, 512 does not.
Result<q::MeetingDocument, Failure> read_meeting(dravo::meeting::MeetingStore& store, const std::string& id) {
  // An id no row can have (the store refuses such a key as an error) is simply not there.
  if (id.empty() || id.size() > kMaxKeyBytes) return Err(Failure::NoMeeting);
  auto doc = q::MeetingDocument::read(store, id);
  // The outer result is the store's own failure; the optional inside it is empty when no row has
  // this id.
  if (!doc) return Err(Failure::Unreadable);
  if (!*doc) return Err(Failure::NoMeeting);
  return std::move(**doc);
}

Work get_meeting(ToolHost& host, dravo::meeting::MeetingStore& store, const GetMeetingArgs& a) {
  auto doc = read_meeting(store, a.meeting_id);
  if (!doc) return Err(doc.error());
  // Sharing is asked before `include_transcript` is looked at, so the flag cannot bring out a
  // transcript that is not shared.
  if (!host.transcripts_shared()) return md::render_meeting_for_assistant(*doc, md::AssistantTranscript::Withheld, {});
  if (a.include_transcript) {
    auto page = md::transcript_page(*doc, 0, 40'000);
    std::string text = md::render_meeting_for_assistant(*doc, md::AssistantTranscript::FirstPage, page);
    // Counts characters of the whole rendered text, not bytes. A description of 99,900 characters
    // leaves 100 for everything else, so the page is dropped and the text points to the transcript
    // tool. The version without the page is not measured.
    if (unicode::char_count(text) <= 100'000) return text;
  }
  return md::render_meeting_for_assistant(*doc, md::AssistantTranscript::Mention, {});
}

Work get_transcript(ToolHost& host, dravo::meeting::MeetingStore& store, const GetTranscriptArgs& a) {
  // Comes before the lookup, so while sharing is off an unknown id gets this same refusal.
  if (!host.transcripts_shared()) return Err(Failure::NotShared);
  auto doc = read_meeting(store, a.meeting_id);
  if (!doc) return Err(doc.error());
  // 10 becomes 1,000 and 100,000 becomes 99,000; the default of 40,000 passes unchanged. The type
  // is spelled out because `max_chars` and the literals differ in type, and `clamp` could not
  // deduce one.
  const uint64_t budget = std::clamp<uint64_t>(a.max_chars, 1'000, 99'000);
  return md::render_transcript_page(a.meeting_id, md::transcript_page(*doc, a.offset, budget));
}

Work work(ToolHost& host, WipeGate& gate, const Args& args) {
  // The lock must come before the look at `closed`. Checked the other way round, a wipe could set
  // the flag and pass through the lock in between, and this call would then read while data is
  // being removed.
  std::shared_lock lock(gate.lock);
  if (gate.closed.load(std::memory_order_acquire)) return Err(Failure::Wiping);
  // Asked on each call, so a connection still open when access goes off is refused from its next
  // call on.
  if (!host.access_on()) return Err(Failure::AccessOff);
  auto store = host.meeting_store();
  // An error and a null store end alike; the host's own sentence is dropped in favour of the
  // `Unreadable` one.
  if (!store || !*store) return Err(Failure::Unreadable);
  if (auto* l = std::get_if<ListArgs>(&args)) return list_meetings(**store, *l);
  if (auto* g = std::get_if<GetMeetingArgs>(&args)) return get_meeting(host, **store, *g);
  return get_transcript(host, **store, std::get<GetTranscriptArgs>(args));
}

}  // namespace

json::Value tool_result(std::string text, bool is_error) {
  json::Object item{{"type", json::Value("text"), {}}, {"text", json::Value(std::move(text)), {}}};
  json::Array content{json::Value(std::move(item))};
  return json::Value(
      json::Object{{"content", json::Value(std::move(content)), {}}, {"isError", json::Value(is_error), {}}});
}

ToolServer::ToolServer(std::shared_ptr<ToolHost> host, std::shared_ptr<WipeGate> gate,
                       std::shared_ptr<ClientRegistry> registry, uint64_t connection)
    : host_(std::move(host)), gate_(std::move(gate)), registry_(std::move(registry)), connection_(connection) {}

const json::Value& ToolServer::tools() {
  // The same descriptions the relay answers with while the application is away.
  static const json::Value list = *relay::cache::list_result("tools/list")->find("tools");
  return list;
}

bool ToolServer::has_tool(std::string_view name) {
  for (const auto& t : *tools().as_array())
    if (*t.find("name")->as_string() == name) return true;
  return false;
}

// The parameters are taken by value so that the coroutine owns them across its suspension. The
// server itself must outlive the task, which uses its members after the wait.
rt::Task<Result<json::Value, CallError>> ToolServer::call(std::string name, json::Value arguments,
                                                          std::optional<std::string> client_name) const {
  auto args = read_args(name, arguments);
  // Leaves before the registry, the log and the usage signal are touched, so a call with
  // unreadable arguments leaves no trace in them.
  if (!args) co_return Err(std::move(args.error()));
  // The variant's index is used as the enum's value, so `AssistantTool` must list the tools in the
  // order of `Args`.
  const auto tool = static_cast<pr::AssistantTool>(args->index());
  const auto started = std::chrono::steady_clock::now();

  std::optional<AssistantClientId> client;
  if (client_name) {
    client = label_for(*client_name);
    // Done before the work, so that a refused call still tells the registry which client is
    // connected.
    registry_->saw(connection_, *client_name);
  }
  // The job holds its own shares of the host and the gate and its own arguments, so it does not
  // depend on this coroutine's frame while it runs.
  auto job = rt::spawn_blocking([host = host_, gate = gate_, a = std::move(*args)] { return work(*host, *gate, a); });
  auto done = co_await job.wait();

  uint8_t outcome = 0;
  std::string text;
  // Here the job itself gave no result; a refusal by the tool arrives in the last branch.
  if (!done) {
    outcome = static_cast<uint8_t>(Failure::Unreadable);
    text = message(Failure::Unreadable);
  } else if (*done) {
    // Marks the last read on success alone; refusals leave it as it was.
    registry_->read(connection_);
    text = std::move(**done);
  } else {
    outcome = static_cast<uint8_t>(done->error());
    text = message(done->error());
  }
  // Includes the wait for a pool thread and for the gate, not just the reading.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info(kLogTarget, "assistant tool call",
            {{"tool", kToolNames[static_cast<uint8_t>(tool)]},
             {"outcome", kOutcomeNames[outcome]},
             {"ms", static_cast<uint64_t>(std::max<int64_t>(0, ms.count()))}});
  std::optional<pr::AssistantClient> signal_client;
  // Cast by value, so both client enums must keep the same numbering.
  if (client) signal_client = static_cast<pr::AssistantClient>(*client);
  host_->record_usage(pr::UsageSignal::tool_call(tool, static_cast<pr::ToolOutcome>(outcome), signal_client));
  co_return tool_result(std::move(text), outcome != 0);
}

}  // namespace dravo::app::assistant
