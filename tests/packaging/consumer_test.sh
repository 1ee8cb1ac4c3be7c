#!/bin/sh
# consumer_test.sh BUILD_DIR SOURCE_DIR: builds tests/packaging/consumer, a
# project that uses randecho::randecho and randecho::plan, four ways:
# find_package of the installed tree and of the unpacked .tar.gz,
# FetchContent and add_subdirectory of the checkout.  Each runs its two
# tests and lists only those; randecho adds no package configuration to
# it.  The consumer compiles through ccache where it is installed, in a
# folder of BUILD_DIR, so that its objects are the same in every clone.
set -eu
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$build/consumer-test
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT
launcher=$(command -v ccache || true)

fail() { echo "consumer_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
(cd "$build" && cpack -G TGZ -B "$work/tgz" >/dev/null)
mkdir "$work/unpacked"
tar -xzf "$work"/tgz/randecho-*.tar.gz -C "$work/unpacked"
unpacked=$(echo "$work"/unpacked/randecho-*)

# consume NAME USE [CMAKE OPTIONS...]
consume() {
  name=$1 use=$2; shift 2
  dir=$work/$name
  cmake -S "$source/tests/packaging/consumer" -B "$dir" -DRANDECHO_USE="$use" \
    -DRANDECHO_SOURCE="$source" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" \
    >"$dir.log" 2>&1 || { cat "$dir.log"; fail "$name: configure failed"; }
  cmake --build "$dir" -j 2 >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log"; fail "$name: build failed"; }
  ctest --test-dir "$dir" --output-on-failure >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log"; fail "$name: its test failed"; }
  tests=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  [ "$tests" = 2 ] || fail "$name: the parent lists $tests tests, not 2"
  [ ! -e "$dir/CPackConfig.cmake" ] || fail "$name: randecho's CPack settings"
  echo "consumer_test: $name ok"
}
consume installed package -DCMAKE_PREFIX_PATH="$work/installed"
consume tarball package -Drandecho_DIR="$unpacked/share/cmake/randecho"
consume fetchcontent fetchcontent
consume subdirectory subdirectory
