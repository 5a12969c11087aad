#!/usr/bin/env bash
# kelpie as a C and C++ library, the ways its users take it:
#  - installed into a prefix: programs built through find_package(kelpie)
#    (C and C++ on the shared library, C on the static one) and through
#    pkg-config (shared, and static with --static);
#  - as a subproject (add_subdirectory) of a C project: only the libraries
#    are built, with no warning, and both link from C;
#  - the .deb and .tar.gz of `cmake --build BUILD --target package`: the
#    .deb's contents and dependencies, and a program built against the tree
#    it unpacks to.
# Usage: consumers.sh SOURCE_DIR BUILD_DIR (a configured and built tree).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
here="$source_dir/tests/install"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "-- install into a prefix"
prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log"
for f in include/kelpie/box_qp.h; do [ -f "$prefix/$f" ] || fail "$f not installed"; done
libdir=$(dirname "$(find "$prefix" -name 'libkelpie.so.1' -print -quit)")
[ -n "$libdir" ] && [ -f "$libdir/libkelpie.a" ] || fail "libkelpie.so.1 and libkelpie.a not installed"
[ -f "$libdir/pkgconfig/kelpie.pc" ] || fail "kelpie.pc not installed"
[ -f "$libdir/cmake/kelpie/kelpieConfig.cmake" ] && [ -f "$libdir/cmake/kelpie/kelpieConfigVersion.cmake" ] ||
  fail "kelpieConfig.cmake and kelpieConfigVersion.cmake not installed"
soname=$(readelf -d "$libdir/libkelpie.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkelpie.so.$(cut -d. -f1 "$source_dir/VERSION")" ] || fail "SONAME is '$soname'"
exported=$(nm -D --defined-only "$libdir/libkelpie.so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
[ "$exported" = "kelpie_check_options kelpie_version solve_box_qp solve_box_qp_with_options " ] ||
  fail "the shared library exports: $exported"

echo "-- find_package(kelpie): C and C++, shared and static"
cmake -S "$here" -B "$scratch/find_package" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/find_package.log"
cmake --build "$scratch/find_package" >>"$scratch/find_package.log" 2>&1 ||
  { cat "$scratch/find_package.log"; fail "the find_package project does not build"; }
for program in consumer_c consumer_cxx consumer_c_static; do
  "$scratch/find_package/$program" || fail "$program"
done
readelf -d "$scratch/find_package/consumer_c_static" | grep -q 'libkelpie' &&
  fail "consumer_c_static needs libkelpie.so"

echo "-- pkg-config: shared, and static with --static"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion kelpie)" = "$(tr -d '[:space:]' <"$source_dir/VERSION")" ] ||
  fail "pkg-config --modversion kelpie"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Werror "$here/consumer.c" -o "$scratch/pc_shared" $(pkg-config --cflags --libs kelpie) -lm
LD_LIBRARY_PATH="$libdir" "$scratch/pc_shared" || fail "pkg-config shared"
static_libs=$(pkg-config --static --libs kelpie | sed 's/-lkelpie\b/-l:libkelpie.a/')
# shellcheck disable=SC2046,SC2086
gcc -std=c99 -Wall -Werror "$here/consumer.c" -o "$scratch/pc_static" $(pkg-config --cflags kelpie) $static_libs
readelf -d "$scratch/pc_static" | grep -q 'libkelpie' && fail "the --static program needs libkelpie.so"
"$scratch/pc_static" || fail "pkg-config static"
unset PKG_CONFIG_PATH

echo "-- add_subdirectory from a C project"
cmake -S "$here/subproject" -B "$scratch/subproject" -DKELPIE_SOURCE_DIR="$source_dir" >"$scratch/sub.log" 2>&1
cmake --build "$scratch/subproject" -j2 >>"$scratch/sub.log" 2>&1 ||
  { cat "$scratch/sub.log"; fail "the subproject does not build"; }
if grep -niE 'warning|note:' "$scratch/sub.log"; then fail "the subproject's build warns"; fi
[ ! -e "$scratch/subproject/kelpie/tests" ] && [ ! -e "$scratch/subproject/kelpie/matlab" ] &&
  [ ! -e "$scratch/subproject/kelpie/solve_example" ] || fail "the subproject built tests, the MEX file or examples"
"$scratch/subproject/consumer_c" || fail "subproject consumer_c"
"$scratch/subproject/consumer_c_static" || fail "subproject consumer_c_static"

echo "-- packages: .deb and .tar.gz"
cmake -S "$source_dir" -B "$scratch/package-build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELPIE_BUILD_TESTS=OFF -DKELPIE_BUILD_MEX=OFF -DKELPIE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$scratch/package-build" -j2 --target package >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log"; fail "cmake --build --target package"; }
deb=$(find "$scratch/package-build" -maxdepth 1 -name 'kelpie_*.deb' -print -quit)
tgz=$(find "$scratch/package-build" -maxdepth 1 -name 'kelpie-*.tar.gz' -print -quit)
[ -n "$deb" ] && [ -n "$tgz" ] || fail "no .deb or .tar.gz"
depends=$(dpkg-deb -f "$deb" Depends)
echo "   Depends: $depends"
for need in libc6 libstdc++6; do echo "$depends" | grep -q "$need" || fail "Depends lacks $need"; done
echo "$depends" | grep -qE 'libopenblas0|libblas3|libblas.so.3' || fail "Depends names no BLAS"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/include/kelpie/box_qp.h libkelpie.so.1 libkelpie.a pkgconfig/kelpie.pc cmake/kelpie/kelpieConfig.cmake; do
  echo "$contents" | grep -q "$f" || fail "the .deb lacks $f"
done
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
pcdir=$(dirname "$(find "$root" -name kelpie.pc -print -quit)")
# shellcheck disable=SC2046
gcc -std=c99 "$here/consumer.c" -o "$scratch/deb_consumer" $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kelpie) -lm
LD_LIBRARY_PATH="$(dirname "$pcdir")" "$scratch/deb_consumer" || fail "a program against the unpacked .deb"
tar tzf "$tgz" | grep -q 'include/kelpie/box_qp.h' || fail "the .tar.gz lacks the header"
echo "library install and packages: all checks passed"
