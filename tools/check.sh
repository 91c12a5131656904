#!/usr/bin/env bash
# The stages of ./dev check, run in the toolchain once build/debug and build/asan are built:
# the whole suite on the debug interpreter, the leak hunt, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer. Every stage runs; the summary at the end
# says which failed, and the exit status is non-zero when one did.
#
#   tools/check.sh PYTHON DEBUG_PYTHON
set -uo pipefail

python=$1 debug_python=$2

reports=$PWD/build/asan/reports

summary=()
failed=0

# tests/servers are left to ./dev test: they run the modules in server processes of their own,
# with interpreters and extensions (granian's environment, httptools, uvloop) built for the
# ordinary interpreter, and measure the servers' memory, which the sanitizer's allocator
# changes. The type check reads the sources only, the same whatever the build.
suite=(tests --ignore=tests/servers --ignore=tests/layer/test_typing.py)

stage() {   # stage NAME COMMAND...: runs the command, notes its outcome and time
    local name=$1 start=$SECONDS outcome
    shift
    echo "=== check: $name" >&2
    if "$@"; then outcome=passed; else outcome="FAILED (exit $?)"; failed=1; fi
    summary+=("$(printf '%-20s %-16s %5ss' "$name" "$outcome" $((SECONDS - start)))")
}

# msgspec built for the debug interpreter (build/venv has it for the release one): an extension
# built for the release interpreter changes reference counts without the debug interpreter's
# totals seeing it, so the leak hunt would count each object such an extension frees as a leak
# (its memory blocks do not grow). The release build/venv has, from PyPI, built once.
debug_deps=build/debug-deps

debug_dependencies() {
    local wanted
    wanted="msgspec==$("$python" -c 'import msgspec; print(msgspec.__version__)')" || return 1
    [ "$(cat "$debug_deps/stamp" 2>/dev/null)" = "$wanted" ] && return 0
    rm -rf "$debug_deps"
    "$debug_python" -m pip install --quiet --disable-pip-version-check --root-user-action ignore \
        --no-deps --no-binary msgspec --target "$debug_deps" "$wanted" || return 1
    echo "$wanted" >"$debug_deps/stamp"
}

debug_suite() {
    PYTHONPATH=build/debug/python:$debug_deps HYPOTHESIS_PROFILE=check \
        "$debug_python" -X dev -m pytest "${suite[@]}"
}

leak_hunt() {
    PYTHONPATH=build/debug/python:$debug_deps:tools HYPOTHESIS_PROFILE=leakhunt \
        "$debug_python" -m pytest "${suite[@]}" -p leakhunt
}

sanitized_suite() {
    local runtimes rc
    # The interpreter is not instrumented: the runtimes the modules were linked with must be
    # loaded before anything else.
    runtimes=$(ldd build/asan/python/skelvane/headers.*.so | awk '/lib(asan|ubsan)\.so/ { print $3 }' | tr '\n' ' ')
    rm -rf "$reports" && mkdir -p "$reports"
    # PYTHONMALLOC=malloc: objects come from the sanitizer's allocator, so a reference
    # released once too often is a use after free it sees.
    # detect_leaks=0: at exit LeakSanitizer would report what the uninstrumented interpreter
    # still holds, a report about the interpreter; the leak hunt covers the modules' leaks.
    # allocator_may_return_null: a huge request fails as MemoryError, as it does without ASan.
    # log_path: ASan's reports are files, so one in a child interpreter that a test starts
    # counts too. UBSan, beside ASan, writes to standard error whatever its log_path says, and
    # stops the process (the modules are built not to recover): pytest captures at the level
    # of sys only, or the report would go down with the capture file. No faulthandler: it
    # would catch a fault before the sanitizer and hide where it happened.
    LD_PRELOAD="$runtimes" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    PYTHONPATH=build/asan/python HYPOTHESIS_PROFILE=check \
        "$python" -m pytest "${suite[@]}" --capture=sys -p no:faulthandler
    rc=$?
    if compgen -G "$reports/*" >/dev/null; then
        echo "check: sanitizer reports:" >&2
        cat "$reports"/* >&2
        return 1
    fi
    return $rc
}

stage "debug msgspec" debug_dependencies
stage "debug interpreter" debug_suite
stage "leak hunt" leak_hunt
stage "sanitizers" sanitized_suite

echo "check: summary" >&2
printf '  %s\n' "${summary[@]}" >&2
exit $failed
