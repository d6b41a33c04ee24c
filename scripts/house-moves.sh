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

all_sections=(engines_namespace)
for s in "${@:-${all_sections[@]}}"; do
  "section_$s"
done
