#!/bin/sh
# Stands in for an assistant's own command-line tool ("claude" or "codex", by the name
# it is started under) in tests: "mcp add … dravo -- <command> <args>" and
# "mcp remove dravo …" change the state file the real tool keeps, found the same way
# (CLAUDE_CONFIG_DIR or HOME; CODEX_HOME or HOME/.codex). A file named like the tool
# with ".mode" appended makes it misbehave: "fail" exits 1, "ignore" exits 0 without a
# change, "hang" never ends (its pid and its child's go to "<tool>.pids").
tool=$0
name=$(basename "$tool")
mode=$(cat "$tool.mode" 2>/dev/null)
case "$mode" in
  fail) exit 1 ;;
  ignore) exit 0 ;;
  hang)
    sleep 1000 &
    echo "$$ $!" > "$tool.pids"
    wait
    exit 0 ;;
esac
[ "$1" = mcp ] || exit 2
verb=$2
if [ "$name" = codex ]; then
  dir=${CODEX_HOME:-$HOME/.codex}
  file=$dir/config.toml
else
  dir=${CLAUDE_CONFIG_DIR:-$HOME}
  file=$dir/.claude.json
fi
mkdir -p "$dir"
case "$verb" in
  add)
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
    [ "$1" = "--" ] || exit 2
    shift
    command=$1
    shift
    args=""
    for a in "$@"; do
      [ -n "$args" ] && args="$args, "
      args="$args\"$a\""
    done
    if [ "$name" = codex ]; then
      printf '[mcp_servers.dravo]\ncommand = "%s"\nargs = [%s]\n' "$command" "$args" > "$file"
    else
      printf '{"mcpServers": {"dravo": {"command": "%s", "args": [%s]}}}\n' "$command" "$args" > "$file"
    fi ;;
  remove)
    if [ "$name" = codex ]; then : > "$file"; else printf '{"mcpServers": {}}\n' > "$file"; fi ;;
  *) exit 2 ;;
esac
