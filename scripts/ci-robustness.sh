#!/usr/bin/env bash
# The robustness half of CI, after the normal build and tests:
#   1. each libFuzzer target for a bounded time, starting from the seed
#      corpus; a crash, a leak, a hang (10 s for one input) or running out of
#      memory (2 GB) fails;
#   2. the whole test suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (any report ends the run with an error).
# FUZZ_SECONDS sets the time per target (60). Artifacts of failed fuzz runs
# land in build/fuzz/artifacts/: copy them to tests/data/fuzz-regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

echo "== fuzz targets, ${fuzz_seconds} s each"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
failed=()
for target in line_reader_fuzz transcript_fuzz text_extraction_fuzz; do
  # New inputs go to a scratch folder; the committed seeds stay as they are.
  scratch=$(mktemp -d)
  echo "-- $target"
  if ! build/fuzz/bin/$target \
      -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=fuzz/transcript.dict -artifact_prefix="$artifacts/$target-" \
      -print_final_stats=1 "$scratch" fuzz/corpus > "$artifacts/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$artifacts/$target.log"
  else
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$artifacts/$target.log" || true
  fi
  rm -rf "$scratch"
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzzing: no crash, leak, hang or out-of-memory"

echo "== sanitizer build and tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan
