#!/bin/bash
# The README's first command on a fresh clone, on a machine that has a
# compiler and CMake and none of what the tests need: GoogleTest, Google
# Benchmark, Python 3, tmux and strace are hidden in a mount namespace of
# this run's own. The command must build the program, say that the tests are
# not built, and end with the sample run that docs/sample-run.txt holds.
#
#   check_fresh_setup.sh SOURCE_DIR
#
# On a clone made by scripts/fresh-clone. Needs root or unprivileged user namespaces (for the mount
# namespace); without either it is skipped (status 77).
set -euo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

if [ "${1:-}" = --inside ]; then
  shift
  clone=$1
  # The system's own tools only, as on a fresh machine.
  export PATH=/usr/bin:/bin
  # Bind-mounted over by an empty folder or /dev/null: gone for this namespace only.
  empty=$clone/../empty
  mkdir "$empty"
  shopt -s nullglob
  for dir in /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/src/googletest /usr/src/gtest \
    /usr/src/gmock /usr/lib/*/cmake/GTest /usr/lib/*/cmake/benchmark /usr/lib/python3 /usr/lib/python3.*; do
    [ ! -d "$dir" ] || mount --bind "$empty" "$dir"
  done
  for file in /usr/lib/*/libgtest* /usr/lib/*/libgmock* /usr/lib/*/libbenchmark* /usr/bin/python3* \
    /usr/bin/tmux /usr/bin/strace; do
    [ ! -e "$file" ] || mount --bind /dev/null "$file"
  done
  shopt -u nullglob
  [ ! -e /usr/include/gtest/gtest.h ] || fail "GoogleTest is still visible"
  for tool in /usr/bin/python3 /usr/bin/tmux /usr/bin/strace; do
    ! [ -f "$tool" ] || fail "$tool is still visible"
  done

  # The first indented command of the README's set-up, run as written.
  command=$(grep -m1 '^    cmake --preset release' "$clone/README.md" | sed 's/^    //')
  case $command in
    *"build/release/quorvane samples/english.txt"*) ;;
    *) fail "the README's first command does not run the sample: '$command'" ;;
  esac
  echo "\$ $command"
  cd "$clone"
  set +e
  env -i PATH=/usr/bin:/bin HOME="$clone" LC_ALL=C.UTF-8 bash -c "$command" </dev/null >"$clone/../out.txt" 2>&1
  status=$?
  set -e
  cat "$clone/../out.txt"
  [ $status -eq 0 ] || fail "status $status"
  grep -q -- "-- Tests not built" "$clone/../out.txt" || fail "configure did not say the tests are not built"
  expected=$(wc -c <"$clone/docs/sample-run.txt")
  tail -c "$expected" "$clone/../out.txt" | cmp -s - "$clone/docs/sample-run.txt" ||
    fail "the output does not end with docs/sample-run.txt"
  echo "the README's first command built and ran the sample with no test packages"
  exit 0
fi

source=$(cd "${1:?usage: check_fresh_setup.sh SOURCE_DIR}" && pwd)
git -c safe.directory='*' -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip "$source is not a git checkout"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fresh-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
clone=$scratch/quorvane
"$source/scripts/fresh-clone" "$source" "$clone"

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --map-root-user --mount --propagation private)
fi
"${namespace[@]}" true 2>/dev/null || skip "cannot make a mount namespace here (needs root or user namespaces)"
"${namespace[@]}" bash "$self" --inside "$clone"
