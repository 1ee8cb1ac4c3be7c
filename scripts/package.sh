#!/bin/sh
# package.sh: the release packages in dist/: a .deb and a .tar.gz from the
# native build, a .zip for each Windows target.
set -eu
cd "$(dirname "$0")/.."
mkdir -p dist
dist=$(pwd)/dist
package() {  # package DIR GENERATORS [cmake options...]
  dir=$1 generators=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir"
  (cd "$dir" && cpack -G "$generators" -B "$dist/_cpack" >/dev/null)
}
package build-release "DEB;TGZ"
package build-win32 ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
package build-win64 ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
mv "$dist"/_cpack/*.deb "$dist"/_cpack/*.tar.gz "$dist"/_cpack/*.zip "$dist"/
rm -rf "$dist/_cpack"
ls -l "$dist"
