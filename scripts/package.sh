#!/bin/sh
# package.sh [DIST [BUILD_ROOT]]: the release packages in DIST (dist/): a
# .deb, an .rpm and a .tar.gz from the Linux build, a .zip for each Windows
# target.  Each build has its own tree under BUILD_ROOT (build-package/),
# without tests.  Reproducible: the files are dated from the last commit
# (or SOURCE_DATE_EPOCH, when set), so two runs give the same bytes.
set -eu
cd "$(dirname "$0")/.."
dist=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
root=${2:-build-package}
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH

package() {  # package NAME [cmake options...]
  dir=$root/$1; shift
  scripts/configure.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DRANDECHO_BUILD_TESTS=OFF "$@"
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  (cd "$dir" && cpack -B "$dist/_cpack" >cpack.log 2>&1) ||
    { cat "$dir/cpack.log"; exit 1; }
}
package linux
package win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
package win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
mv "$dist"/_cpack/*.deb "$dist"/_cpack/*.rpm "$dist"/_cpack/*.tar.gz \
   "$dist"/_cpack/*.zip "$dist"/
rm -rf "$dist/_cpack"
ls "$dist"
