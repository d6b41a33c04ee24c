#!/usr/bin/env bash
# The test-model step against a loopback stand-in of the hub, in an empty cache: every
# named model served gives the folder layout the tests read, REPORT's lines and READY;
# a second run downloads nothing; a Standard export refused along with the weights it
# would be made from fails the step, says so, and leaves no READY.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
PY="$ROOT/.deps/test-venv/bin/python"
WORK="$(mktemp -d)"
hub=""
trap '[ -n "$hub" ] && kill "$hub" 2>/dev/null; rm -rf "$WORK"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$PY" ] || fail "no test environment at $ROOT/.deps/test-venv: run scripts/setup first"

start_hub() { # refused-repos
  [ -n "$hub" ] && kill "$hub" 2>/dev/null && wait "$hub" 2>/dev/null || true
  rm -f "$WORK/port"
  "$PY" "$ROOT/tools/parakeet_export/fake_hub.py" "$WORK/port" "$WORK/downloads.log" "$1" & hub=$!
  for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
  [ -s "$WORK/port" ] || fail "the stand-in hub did not start"
  export HF_ENDPOINT="http://127.0.0.1:$(cat "$WORK/port")"
}

export DRAVO_DEPS_CACHE="$WORK/cache" HF_HUB_DISABLE_XET=1
mkdir -p "$DRAVO_DEPS_CACHE/speaker-models"
echo segmentation >"$DRAVO_DEPS_CACHE/speaker-models/segmentation-3.0.onnx"
echo 733a93b6473d019a773298e08cefa686894b1854 >"$DRAVO_DEPS_CACHE/speaker-models/segmentation-3.0.onnx.revision"
OUT="$WORK/build/test-models"

# Everything served: the named exports are used as they are.
start_hub ""
bash "$ROOT/scripts/test-models" "$WORK/build" >"$WORK/run1.log" 2>&1 || { cat "$WORK/run1.log" >&2; fail "first run failed"; }
[ -f "$OUT/READY" ] || fail "no READY after a good run"
for f in standard/encoder-model.int8.onnx standard/decoder_joint-model.int8.onnx standard/vocab.txt \
         standard/SOURCE standard/SHA256SUMS local-llm/model.gguf local-llm/SOURCE \
         piper/en_US-ljspeech-medium.onnx piper/en_US-ljspeech-medium.onnx.json piper/en_US-john-medium.onnx \
         piper/en_US-john-medium.onnx.json piper/en_GB-cori-high.onnx piper/en_GB-cori-high.onnx.json \
         segmentation/segmentation-3.0.onnx; do
  [ -f "$OUT/$f" ] || fail "$f missing from $OUT"
done
grep -qx "istupakov/parakeet-tdt-0.6b-v3-onnx encoder-model.int8.onnx" "$OUT/standard/encoder-model.int8.onnx" ||
  fail "standard/ does not hold the named export's encoder"
grep -qx "unsloth/Qwen3.5-0.8B-GGUF Qwen3.5-0.8B-Q4_K_M.gguf" "$OUT/local-llm/model.gguf" ||
  fail "local-llm/model.gguf is not the named GGUF"
[ "$(wc -l <"$OUT/REPORT")" = 6 ] || { cat "$OUT/REPORT" >&2; fail "REPORT should have one line per named model"; }
grep -q "^standard: istupakov/parakeet-tdt-0.6b-v3-onnx served at " "$OUT/REPORT" || fail "no served line for standard"
grep -q "^instant: lokkju/nemotron-speech-streaming-en-0.6b-int8 served at " "$OUT/REPORT" || fail "no line for instant"
downloads="$(wc -l <"$WORK/downloads.log")"
[ "$downloads" -gt 0 ] || fail "the first run downloaded nothing from the stand-in hub"

# A second run asks the hub again and makes nothing.
bash "$ROOT/scripts/test-models" "$WORK/build" >"$WORK/run2.log" 2>&1 || { cat "$WORK/run2.log" >&2; fail "second run failed"; }
[ "$(wc -l <"$WORK/downloads.log")" = "$downloads" ] || fail "the second run downloaded again"
[ -f "$OUT/READY" ] || fail "no READY after the second run"

# The Standard export and the publisher's weights both refused: the step fails, names
# both, and leaves no READY for the tests to trust.
start_hub "istupakov/parakeet-tdt-0.6b-v3-onnx,nvidia/parakeet-tdt-0.6b-v3"
if bash "$ROOT/scripts/test-models" "$WORK/build2" >"$WORK/run3.log" 2>&1; then fail "a run with nothing to use passed"; fi
grep -q "refuses both istupakov/parakeet-tdt-0.6b-v3-onnx and nvidia/parakeet-tdt-0.6b-v3 (403)" "$WORK/run3.log" ||
  { cat "$WORK/run3.log" >&2; fail "the failure does not name both refused models"; }
[ ! -f "$WORK/build2/test-models/READY" ] || fail "READY written by a failed run"
echo "test-models: ok"
