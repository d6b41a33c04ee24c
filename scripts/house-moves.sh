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

all_sections=(engines_namespace notice_task own_server_choices user_name calendar_ports meeting_tray lifecycle_neighbours lifecycle_parts golden_support order)
for s in "${@:-${all_sections[@]}}"; do
  "section_$s"
done
