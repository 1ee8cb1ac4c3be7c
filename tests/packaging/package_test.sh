#!/bin/sh
# package_test.sh: builds the packages twice, in two trees, and checks them:
# byte for byte the same; the .deb clean for lintian and carrying the
# copyright file, changelog and gzipped manual pages; the .rpm's header and
# files; the .tar.gz's licence; each .zip's programs, randecho and
# randecho-plan (each a console PE of its machine, importing system DLLs
# only, with version information and a manifest), README and licence; the
# CMake package in each.
set -eu
cd "$(dirname "$0")/../.."
work=build-package-test
rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^project(randecho VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "package_test: $*" >&2; exit 1; }

# The first build may take its objects from ccache, compiled in another
# tree at another time; the second compiles every one here.
scripts/package.sh "$work/first" build-package >/dev/null
CCACHE_DISABLE=1 scripts/package.sh "$work/second" "$work/build" >/dev/null
for f in "$work"/first/*; do
  cmp -s "$f" "$work/second/${f##*/}" ||
    fail "${f##*/} differs between two builds of one commit"
done
echo "reproducible: $(ls "$work/first" | tr '\n' ' ')"
cd "$work/first"

# .deb
deb=randecho_${version}_amd64.deb
lintian --allow-root --pedantic -I "$deb" >lintian.log 2>&1 || true
if grep -E '^[EW]: ' lintian.log; then fail "lintian: errors or warnings"; fi
echo "lintian: no error, no warning; informational:"
sed 's/^/  /' lintian.log
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/randecho ./usr/share/man/man1/randecho.1.gz \
            ./usr/bin/randecho-plan ./usr/share/man/man1/randecho-plan.1.gz \
            ./usr/share/doc/randecho/copyright \
            ./usr/share/doc/randecho/changelog.gz \
            ./usr/share/cmake/randecho/randechoConfig.cmake; do
  echo "$contents" | grep -q " $path\$" || fail "$deb lacks $path"
done
dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/man/man1/randecho.1.gz | gzip -d | grep -q '^\.TH RANDECHO' ||
  fail "the manual page in $deb is not a gzipped manual page"

# .rpm
rpm=randecho-$version-1.x86_64.rpm
rpm -qip "$rpm" >rpm.info 2>&1
grep -q "^Version *: $version" rpm.info || fail "$rpm: $(cat rpm.info)"
grep -q "^License *: MIT" rpm.info || fail "$rpm: no licence"
files=$(rpm2cpio "$rpm" | cpio -t --quiet)
for path in ./usr/bin/randecho ./usr/share/man/man1/randecho.1.gz \
            ./usr/bin/randecho-plan ./usr/share/man/man1/randecho-plan.1.gz \
            ./usr/share/doc/randecho/copyright \
            ./usr/share/cmake/randecho/randechoConfig.cmake; do
  echo "$files" | grep -qx "$path" || fail "$rpm lacks $path"
done
echo "$files" | grep -qx './usr/share/man' && fail "$rpm owns /usr/share/man"

# .tar.gz
tgz=randecho-$version-Linux.tar.gz
for path in bin/randecho share/doc/randecho/LICENSE share/man/man1/randecho.1.gz \
            bin/randecho-plan share/man/man1/randecho-plan.1.gz \
            share/cmake/randecho/randechoConfig.cmake; do
  tar -tzf "$tgz" | grep -q "/$path\$" || fail "$tgz lacks $path"
done

# .zip, one per Windows target
for target in "win32:PE32 executable (console) Intel 80386" \
              "win64:PE32+ executable (console) x86-64"; do
  zip=randecho-$version-${target%%:*}.zip
  dir=${target%%:*}
  mkdir -p "$dir" && (cd "$dir" && unzip -q "../$zip")
  for f in randecho.exe randecho-plan.exe README.md LICENSE randechoConfig.cmake \
           randechoConfigVersion.cmake randechoTargets.cmake; do
    [ -f "$dir/$f" ] || fail "$zip lacks $f"
  done
  for program in randecho randecho-plan; do
    exe=$dir/$program.exe
    ../../scripts/check-pe.sh "$exe" "${target#*:}"
    wrestool -x --raw -t 24 "$exe" >"$dir/manifest.xml" ||
      fail "$zip: $program.exe has no manifest"
    for want in 'level="asInvoker"' '>true</longPathAware>' \
                8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a \
                35138b9a-5d96-4fbd-8e2d-a2440225f93a; do
      grep -q -- "$want" "$dir/manifest.xml" ||
        fail "$zip: $program.exe's manifest lacks $want"
    done
    wrestool -x --raw -t 16 "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
      tr -c '[:print:]' '\n' >"$dir/version.txt" || true
    for want in ProductName randecho "$program.exe" "$version" MIT; do
      grep -q -- "$want" "$dir/version.txt" ||
        fail "$zip: $program.exe's version information lacks $want"
    done
  done
  echo "$zip: manifest and version information $version"
done
echo "package_test: ok"
