# The dynamic analysis steps of scripts/test.sh, both bounded in time:
# ThreadSanitizer over the concurrency tests and the stress program, and each
# libFuzzer target briefly on its seed corpus. scripts/fuzz.sh runs the
# targets for longer. Sourced after common.sh.

# The sanitizer presets build with clang: its runtimes (sanitizers, libFuzzer)
# come in libclang-rt-14-dev.
TOVU_PACKAGES_ANALYSIS="clang-14 libclang-rt-14-dev"

# The suites that run under ThreadSanitizer: those with threads in them.
TOVU_TSAN_SUITES="core events engine rendering players media media_objects fake stress"
# Seconds of each of the stress program's parts under ThreadSanitizer,
# and of each fuzz target, in a test run.
TOVU_TSAN_STRESS_SECONDS="${TOVU_TSAN_STRESS_SECONDS:-8}"
TOVU_FUZZ_SECONDS="${TOVU_FUZZ_SECONDS:-15}"
TOVU_FUZZ_TARGETS="call_api trigger_event log_masking"

# Builds the linux-tsan preset's concurrency suites and runs them in a
# shuffled order, each part of the stress program for
# TOVU_TSAN_STRESS_SECONDS. The shuffle's seed is printed; TOVU_TSAN_SEED
# (1 to 99999) runs that order again.
tovu_run_tsan() {
  local targets=() suite
  for suite in $TOVU_TSAN_SUITES; do targets+=("tovu_${suite}_tests"); done
  tovu_build_preset linux-tsan "${targets[@]}"
  local seed="${TOVU_TSAN_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
  tovu_step "Testing preset linux-tsan, shuffled with seed ${seed} (TOVU_TSAN_SEED=${seed} repeats it), stress program for ${TOVU_TSAN_STRESS_SECONDS} s a part"
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" TOVU_STRESS_SECONDS="$TOVU_TSAN_STRESS_SECONDS" \
    ctest --preset linux-tsan -j "$TOVU_JOBS" -R "^($(echo $TOVU_TSAN_SUITES | tr ' ' '|'))\$"
}

# Builds the fuzz targets (beside the tests of the linux-asan preset) and
# writes the seed corpora from the SDK description into build/fuzz/seed.
tovu_build_fuzz() {
  local targets=() target
  for target in $TOVU_FUZZ_TARGETS; do targets+=("fuzz_${target}"); done
  tovu_build_preset linux-asan "${targets[@]}"
  rm -rf "$TOVU_ROOT/build/fuzz/seed"
  python3 "$TOVU_ROOT/tools/fuzz/make_corpus.py" "$TOVU_ROOT/build/fuzz/seed"
}

# Runs one target for the given seconds on its working corpus (kept in
# build/fuzz/corpus between runs) and its seeds; a finding lands in
# build/fuzz/artifacts and fails the run. Extra arguments go to libFuzzer.
tovu_run_fuzz_target() {
  local target="$1" seconds="$2"
  shift 2
  local work="$TOVU_ROOT/build/fuzz"
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target" "$work/state"
  # Run from a scratch folder: anything the library writes lands below it.
  (cd "$work/state" &&
    XDG_STATE_HOME="$work/state" "$TOVU_ROOT/build/linux-asan/bin/fuzz_${target}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target/" "$@" \
      "$work/corpus/$target" "$work/seed/$target" >/dev/null)
}

# Each target for TOVU_FUZZ_SECONDS, one after the other.
tovu_run_fuzz_briefly() {
  tovu_build_fuzz
  local target
  for target in $TOVU_FUZZ_TARGETS; do
    tovu_step "Fuzzing ${target} for ${TOVU_FUZZ_SECONDS} s"
    tovu_run_fuzz_target "$target" "$TOVU_FUZZ_SECONDS" 2>"$TOVU_ROOT/build/fuzz/${target}.log" || {
      tail -n 60 "$TOVU_ROOT/build/fuzz/${target}.log" >&2
      return 1
    }
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: ' \
      "$TOVU_ROOT/build/fuzz/${target}.log" | tail -n 4
  done
}
