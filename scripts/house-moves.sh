#!/usr/bin/env bash
# The re-runnable moves of the house-keeping work on app/ and core/speaker: each
# section renames files (git mv) and rewrites the include lines and names that point at
# them, across every tracked C++ file, CMake file and script. Run from the repository
# root after merging a branch that still uses the old paths or names:
#
#   scripts/house-moves.sh [section...]     # no section: all of them, in order
#
# Every section is idempotent: a file already moved is left alone, a name already
# rewritten is not matched again.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

# Tracked C++ and CMake files, of the whole tree or of the given pathspecs.
sources() {
  git ls-files -- "${@:-.}" | grep -E '(\.(h|cpp|cc|hpp|cmake)|CMakeLists\.txt)$' || true
}

# move OLD NEW: git mv when OLD still exists; include lines naming OLD name NEW.
move() {
  local old=$1 new=$2
  if [[ -e $old && ! -e $new ]]; then
    mkdir -p "$(dirname "$new")"
    git mv "$old" "$new"
  fi
  { sources | xargs -r grep -l -F "\"$old\"" || true; } | xargs -r sed -i "s|\"$old\"|\"$new\"|g"
}

# rewrite PERL-EXPR [pathspec...]: a perl substitution over the tracked sources (or
# those of the pathspecs), each file read whole; files it does not change keep their
# modification time.
rewrite() {
  local expr=$1; shift
  sources "$@" | xargs -r perl -e '
    my $expr = shift;
    for my $f (@ARGV) {
      open(my $in, "<", $f) or die "$f: $!"; local $/; my $text = <$in>; close $in;
      local $_ = $text; eval $expr; die $@ if $@;
      next if $_ eq $text;
      open(my $out, ">", $f) or die "$f: $!"; print $out $_; close $out;
    }' "$expr"
}

# paths OLD NEW: every mention of the path OLD (a whole path, not part of a longer name)
# in the tracked text files becomes NEW: include lines, CMake lists, scripts, notes.
paths() {
  local old=$1 new=$2
  { git grep -lI -F "$old" -- . ':!scripts/house-moves.sh' || true; } |
    xargs -r perl -pi -e 'BEGIN { ($o, $n) = (shift, shift) } s{(?<![\w.-])\Q$o\E(?![\w-])}{$n}g' "$old" "$new"
}

# relocate OLD NEW: git mv when OLD still exists; every mention of OLD names NEW.
relocate() {
  local old=$1 new=$2
  if [[ -e $old && ! -e $new ]]; then
    mkdir -p "$(dirname "$new")"
    git mv "$old" "$new"
  fi
  paths "$old" "$new"
}

# relocate_dir OLD NEW: each tracked file under OLD moves to the same place under NEW
# (a folder that came back after a merge is folded in); every mention of OLD names NEW.
relocate_dir() {
  local old=$1 new=$2 f to
  while IFS= read -r f; do
    to="$new/${f#"$old"/}"
    if [[ -e $f && ! -e $to ]]; then
      mkdir -p "$(dirname "$to")"
      git mv "$f" "$to"
    fi
  done < <(git ls-files -- "$old/")
  paths "$old" "$new"
}

# relocate_unit OLD NEW [suffix...]: a unit's files (OLD.h, OLD.cpp, OLD_test.cpp and the
# suffixes given) move together.
relocate_unit() {
  local old=$1 new=$2 s; shift 2
  for s in .h .cpp _test.cpp "$@"; do
    [[ -e $old$s || -e $new$s ]] && relocate "$old$s" "$new$s"
  done
  return 0
}

# The recognisers' adapters speak their folder's namespace, dravo::app::engines.
section_engines_namespace() {
  rewrite 's/\b(?:(?:::)?dravo::)?(?:pipeline_runner|pr)::(RealAsrLifecycle|adapt_consumer_outcome|adapt_stream_session)\b/app::engines::$1/g' . ':!app/engines'
  # The forward declaration of the lifecycle adapter.
  rewrite 's/namespace dravo::pipeline_runner \{\nclass RealAsrLifecycle;\n\}/namespace dravo::app::engines {\nclass RealAsrLifecycle;\n}/g'
}

# The dictation-side notice task is the dictation room's (its module places
# `emit_notification` there): app/commands/notices.* become app/hotkey/notice_task.*.
section_notice_task() {
  local f
  move app/commands/notices.h app/hotkey/notice_task.h
  for f in "" _test _services_test; do
    move "app/commands/notices$f.cpp" "app/hotkey/notice_task$f.cpp"
  done
  rewrite 's/namespace dravo::commands \{/namespace dravo::app::hotkey {/g; s|\}  // namespace dravo::commands|}  // namespace dravo::app::hotkey|g' \
    app/hotkey/notice_task.h 'app/hotkey/notice_task*.cpp'
  rewrite 's/\bcommands::(emit_notification|DictationNotice|NOTIFICATION_EMIT_FAILURES|show_dictation_notice)\b/$1/g' 'app/hotkey'
  rewrite 's/(?<![:\w])NOTIFICATION_EMIT_FAILURES\b/app::hotkey::NOTIFICATION_EMIT_FAILURES/g' app/commands/diagnostics.cpp
  rewrite 's|\(app/commands/notices\.h\)|(app/hotkey/notice_task.h)|g' app/hotkey/notices.h
}

# The own-server drafts and the notes switch are the settings state's records
# (app/state/own_server_choices.h, namespace dravo::app); the commands read them.
section_own_server_choices() {
  rewrite 's/\bcommands::(OwnServerCredential|OwnServerSave|OwnServerDraft|MeetingNotesSwitch)\b/app::$1/g' \
    . ':!app/commands'
  rewrite 's|#include "app/commands/arg_records.h"\n|#include "app/state/own_server_choices.h"\n|' app/state/own_server.h
}

# Saving the user's name is a settings step (it keeps the name as written through the
# settings' word lists): app/state/user_name.* become app/settings/user_name.*.
section_user_name() {
  move app/state/user_name.h app/settings/user_name.h
  move app/state/user_name.cpp app/settings/user_name.cpp
  rewrite 's/^namespace dravo::app \{/namespace dravo::app::settings {/mg; s|^\}  // namespace dravo::app$|}  // namespace dravo::app::settings|mg' \
    app/settings/user_name.h app/settings/user_name.cpp
  rewrite 's/\bapp::save_user_name\b/app::settings::save_user_name/g'
}

# The calendar's side of linking an invitation is a neighbour port of the commands
# (app/wiring/neighbours.h), so the calendar control no longer includes a command
# header; the notice-permission read it included was not used there.
section_calendar_ports() {
  rewrite 's|#include "app/commands/meeting_support.h"\n|#include "app/wiring/managed_states.h"\n|' app/lifecycle/calendar_control.h
  rewrite 's|#include "app/commands/notice_permission.h"\n||' app/lifecycle/calendar_control.cpp
}

# Meetings reach the tray through what start-up hands them (the lifecycle's tray), not
# through the tray's and the lifecycle's headers.
section_meeting_tray() {
  rewrite 's/\bmeeting::install_meeting_control\(app\);/meeting::install_meeting_control(app, lifecycle::meeting_tray(app));/g' app/setup.cpp
}

# What the lifecycle needs of the meeting and calendar sides is a port on the ground
# floor, which the meeting control implements without including the lifecycle.
section_lifecycle_neighbours() {
  move app/lifecycle/neighbours.h app/wiring/lifecycle_neighbours.h
}

# The calendar control reaches the tray through the lifecycle's parts, which have a
# header of their own (app/lifecycle/lifecycle_parts.h), not through the start-up steps.
section_lifecycle_parts() {
  rewrite 's|#include "app/lifecycle/app_steps.h"\n|#include "app/lifecycle/lifecycle_parts.h"\n|' app/lifecycle/calendar_control.cpp
}

# The interface's payload files are written by tests of several areas (the commands,
# the assistant connectors): their writer is test support on the ground floor.
section_golden_support() {
  move app/commands/golden_test_support.h app/wiring/golden_test_support.h
}

# Include lines that name a header these moves made stand in order again: each run of
# consecutive quoted includes holding one is sorted.
section_order() {
  local named='"(app/hotkey/notice_task\.h|app/settings/user_name\.h|app/state/own_server_choices\.h|app/meeting/give_pieces\.h|app/wiring/lifecycle_neighbours\.h|app/lifecycle/lifecycle_parts\.h|app/wiring/golden_test_support\.h)"'
  rewrite 'my $n = q{'"$named"'}; s{((?:^#include "[^"\n]+"[^\n]*\n)+)}{ my $b = $1; $b =~ /$n/ ? join("", sort split(/^/m, $b)) : $b }mge'
}

# core/meeting's rooms, lowest first (scripts/include-graph.py holds the floors): base
# (the records and ports every room shares), store (the meeting store, its rows and
# their codecs, and the questions asked of it), spool (the audio on disk), echo (the
# echo stage), tracks (a track's threads), report (what a finished meeting hands back),
# moves (speaker moves and seams), export, filing, session (a running meeting, its
# live writer and what runs after the stop); the folder itself holds no code.
section_meeting_rooms() {
  local m=core/meeting u
  relocate $m/meeting_trace.h $m/base/meeting_trace.h
  relocate $m/tracks/track_types.h $m/base/track_types.h
  relocate_unit $m/session/session_types $m/base/session_types
  relocate_unit $m/deadline $m/base/deadline
  relocate $m/crash_test_support.h $m/base/crash_test_support.h
  for u in row_codec transcript_codec notes_codec trace_codec invite speaker_labels filing_names query; do
    relocate_unit $m/$u $m/store/$u
  done
  relocate $m/codec_support.h $m/store/codec_support.h
  relocate $m/notes.h $m/store/notes.h
  relocate_unit $m/spool $m/spool/spool _crash_test.cpp
  relocate_unit $m/spool_writer $m/spool/spool_writer
  relocate_unit $m/compress $m/spool/compress
  relocate_unit $m/echo $m/echo/echo
  relocate $m/echo_stage.h $m/echo/echo_stage.h
  relocate_unit $m/far_side $m/echo/far_side
  for u in fan asr_feed boundaries lease_keeper; do
    relocate_unit $m/$u $m/tracks/$u
  done
  relocate $m/asr_fakes.h $m/tracks/asr_fakes.h
  for u in outcomes trace resources; do
    relocate_unit $m/$u $m/report/$u
  done
  relocate_unit $m/move_log $m/moves/move_log
  relocate_unit $m/seams $m/moves/seams
  relocate_unit $m/filing $m/filing/filing
  # The live writer is the running session's: the store no longer includes the session.
  relocate_unit $m/store/store_writer $m/session/store_writer
  relocate_unit $m/repair_pass $m/session/repair_pass _services_test.cpp
  relocate_unit $m/run_loop $m/session/run_loop
  relocate $m/services_test_support.h $m/session/services_test_support.h
  relocate $m/tracks/tracks_services_test.cpp $m/session/tracks_services_test.cpp
}

# The dictation pipeline's neighbours by what they hold: the paste under delivery/, the
# records every area reports through under reports/.
section_pipeline_rooms() {
  local p=core/pipeline_runner
  relocate_dir $p/x11 $p/delivery/x11
  relocate_dir $p/wayland $p/delivery/wayland
  relocate_dir $p/records $p/reports
  rewrite 's/^add_subdirectory\(records\)$/add_subdirectory(reports)/mg' $p/CMakeLists.txt
  rewrite 's/\bdravo_pipeline_runner_records(_tests)?\b/dravo_pipeline_runner_reports$1/g'
}

# Recognition's neighbours: the ONNX Runtime wrapper under runtime/, the model-hub
# client under hub/ (namespace dravo::asr::hub), beside the recogniser contracts.
section_asr_rooms() {
  local a=core/asr f
  relocate_dir $a/ort $a/runtime
  for f in hub.h hub_cache.cpp hub_client.cpp loopback_hub_test_util.h; do
    relocate $a/$f $a/hub/$f
  done
}

# app/'s ground floor is app/base (what every area may include).
section_app_base() {
  relocate_dir app/wiring app/base
  rewrite 's/^add_subdirectory\(wiring\)$/add_subdirectory(base)/mg; s/^set_source_files_properties\(wiring\//set_source_files_properties(base\//mg; s/^foreach\(own shell calendar wiring engines\)/foreach(own shell calendar base engines)/mg' app/CMakeLists.txt
  rewrite 's/\bdravo_app_wiring(_tests)?\b/dravo_app_base$1/g'
}

# The local runtime's failure record is what core/llm's own files report with: it sits
# beside them, so the runtime folder and the model list no longer include each other.
# The assistant's connect service and its command lines sit over the connectors.
section_unfold_circles() {
  relocate_unit core/llm/local_runtime/failure core/llm/runtime_failure
  relocate app/assistant/connect/service.h app/assistant/connect_service.h
  relocate app/assistant/connect/service.cpp app/assistant/connect_service.cpp
  relocate app/assistant/connect/service_test.cpp app/assistant/connect_service_test.cpp
  relocate app/assistant/connect/cli_commands.h app/assistant/cli_commands.h
  relocate app/assistant/connect/cli_commands.cpp app/assistant/cli_commands.cpp
}

# One spelling for tools/ folders: words joined by underscores.
section_tools_names() {
  relocate_dir tools/dravo-command-driver tools/command_driver
  relocate_dir tools/fake-logind tools/fake_logind
}

# Include runs that name a header these moves made stand in order again (a file's own
# header, first, stays first).
section_house_order() {
  local named='"(core/meeting/(base|store|spool|echo|tracks|report|moves|filing|session)/|core/pipeline_runner/(delivery|reports)/|core/asr/(runtime|hub)/|app/base/|core/llm/runtime_failure|app/assistant/(connect_service|cli_commands))'
  rewrite 'my $n = q{'"$named"'}; (my $own = $f) =~ s{^.*/|\.[^.]+$}{}g;
    s{((?:^#include "[^"\n]+"[^\n]*\n)+)}{ my $b = $1; my @l = split(/^/m, $b);
      my @head = $l[0] =~ m{/\Q$own\E\.h"} ? (shift @l) : ();
      $b =~ /$n/ ? join("", @head, sort @l) : $b }mge'
}

all_sections=(engines_namespace notice_task own_server_choices user_name calendar_ports meeting_tray lifecycle_neighbours lifecycle_parts golden_support order meeting_rooms pipeline_rooms asr_rooms app_base unfold_circles tools_names house_order)
for s in "${@:-${all_sections[@]}}"; do
  "section_$s"
done
