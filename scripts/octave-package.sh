#!/usr/bin/env bash
# Makes the Octave package kelpie-VERSION.tar.gz (for pkg install) in the
# folder given (default: build), from the sources of this repository:
#   DESCRIPTION, INDEX, COPYING; inst/ with the help file (with its tests and
#   demos) and the demo; src/ with the solver and gateway sources and a
#   Makefile that builds kelpie.mex with mkoctfile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
version=$(tr -d '[:space:]' < "$root/VERSION")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
package=$stage/kelpie-$version
mkdir -p "$package/inst" "$package/src" "$out"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%Y-%m-%d)/" "$root/octave/DESCRIPTION.in" > "$package/DESCRIPTION"
cp "$root/octave/INDEX" "$root/COPYING" "$package/"
cp "$root/matlab/kelpie_demo.m" "$root/matlab/kelpie_lsq.m" "$package/inst/"
# The package builds kelpie.mex when pkg installs it: its help names no
# build script.
sed -e '/^%   Build the MEX file with KELPIE_BUILD/,/^%$/d' -e 's/See also KELPIE_BUILD, /See also /' \
  -e 's/run kelpie_build first/reinstall the kelpie package/' "$root/matlab/kelpie.m" >"$package/inst/kelpie.m"
# The solver's listed sources (solver/sources.txt), its headers and the gateway.
grep -E '^[a-z_]+\.cpp$' "$root/solver/sources.txt" | sed "s|^|$root/solver/|" | xargs cp -t "$package/src/"
cp "$root"/solver/*.h "$root"/gateway/*.cpp "$root"/gateway/*.h "$package/src/"
cp "$root/octave/Makefile" "$package/src/Makefile"
tar -C "$stage" -czf "$out/kelpie-$version.tar.gz" "kelpie-$version"
echo "$out/kelpie-$version.tar.gz"
