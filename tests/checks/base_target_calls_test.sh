#!/usr/bin/env bash
# Runs the base-target calls check on the fixture library: it must fail, list the two steps called from
# AVX2 code, and leave the step that dispatches to wide code of its own.
#   base_target_calls_test.sh CHECK LIBRARY
set -uo pipefail
output=$("$1" "$2")
status=$?
echo "$output"
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -A1 'RowsWithoutYmm' <<<"$output" | grep -q -- '-> AddStep(' || fail "AddStep from RowsWithoutYmm not listed"
grep -A1 'WideRows' <<<"$output" | grep -q -- '-> std::array<.*> SplitStep<2>(' || fail "SplitStep<2> from WideRows not listed"
grep -q 'DispatchingStep' <<<"$output" && fail "DispatchingStep listed"
[ "$(grep -c -- '->' <<<"$output")" -eq 2 ] || fail "expected exactly two calls listed"
echo "passed"
