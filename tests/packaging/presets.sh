#!/bin/sh
# The test command never passes having run nothing. In a checkout whose
# build/ was configured earlier with every part off (as the README's
# -DZEM_BUILD_...=OFF leave it), ctest --preset default fails for want of
# tests, and cmake --preset default builds every part again. And
# scripts/run-suite.sh, which runs each preset for scripts/test.sh, fails
# when its preset finds no test.
#
# usage: tests/packaging/presets.sh
. "$(dirname "$0")/lib.sh"
parts="TESTS BENCHMARKS PLAYER EXAMPLES"

checkout=$work/checkout
checkout_copy "$checkout"
cd "$checkout"
off=""
for part in $parts; do off="$off -DZEM_BUILD_$part=OFF"; done
cmake -S . -B build $off > "$work/stale.log" 2>&1 || { cat "$work/stale.log" >&2; fail "could not configure build/ with$off"; }

# ctest alone on that build/: no test is a failure.
if ctest --preset default > "$work/ctest-stale.log" 2>&1; then
    cat "$work/ctest-stale.log" >&2
    fail "ctest --preset default passed in a build/ without tests"
fi
grep -q 'No tests were found' "$work/ctest-stale.log" || { cat "$work/ctest-stale.log" >&2; fail "ctest failed otherwise"; }
echo "stale build/: ctest --preset default fails, no tests found"

# The preset's configure: every part is on again, with its tests and targets.
cmake --preset default > "$work/preset.log" 2>&1 || { cat "$work/preset.log" >&2; fail "cmake --preset default failed"; }
for part in $parts; do
    grep -Eqx "ZEM_BUILD_$part:[A-Z]+=ON" build/CMakeCache.txt || fail "cmake --preset default left ZEM_BUILD_$part off"
done
ctest --preset default -N > "$work/tests"
cmake --build --preset default --target help > "$work/targets"
for name in api player_file_device; do
    grep -Eq "Test +#[0-9]+: $name\$" "$work/tests" || fail "cmake --preset default registered no test $name"
done
for name in zem_bench tone_example zem-play; do
    grep -qx "\.\.\. $name" "$work/targets" || fail "cmake --preset default made no target $name"
done
echo "stale build/: cmake --preset default turned every part on ($(sed -n 's/^Total Tests: //p' "$work/tests") tests)"

# run-suite.sh on a project whose preset finds no test fails; on one of
# two tests that pass, it passes, with the jobs -j gives.
fixture=$work/fixture
mkdir "$fixture"
cat > "$fixture/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [{"name": "two", "binaryDir": "${sourceDir}/build"}],
  "buildPresets": [{"name": "two", "configurePreset": "two"}],
  "testPresets": [{"name": "two", "configurePreset": "two", "execution": {"noTestsAction": "error"}}]
}
EOF
for tests in "" "first second"; do
    {
        echo 'cmake_minimum_required(VERSION 3.25)'
        echo 'project(fixture NONE)'
        echo 'enable_testing()'
        for name in $tests; do echo "add_test(NAME $name COMMAND \${CMAKE_COMMAND} -E true)"; done
    } > "$fixture/CMakeLists.txt"
    if (cd "$fixture" && "$source/scripts/run-suite.sh" -j 1 two) > "$work/suite.out" 2>&1; then
        [ -n "$tests" ] || { cat "$work/suite.out" >&2; fail "run-suite.sh passed with no test"; }
    elif [ -n "$tests" ] || ! grep -q 'No tests were found' "$work/suite.out"; then
        cat "$work/suite.out" >&2
        fail "run-suite.sh failed with tests '$tests'"
    fi
done
echo "run-suite.sh: fails when its preset finds no test"
echo "preset tests passed"
