#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what lands there and builds a
# program outside the tree against it twice: with pkg-config and with
# find_package(Quorvel).
#   check_install.sh <build folder> <consumer source folder>
set -euo pipefail
build=$1
consumer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libquorvel.so.1' | head -n1)")
test -L "$libdir/libquorvel.so" && test -e "$libdir/libquorvel.so.1"
soname=$(objdump -p "$libdir/libquorvel.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libquorvel.so.1" ] || { echo "soname is '$soname'"; exit 1; }
test -f "$prefix/include/quorvel.h"
test -f "$prefix/lib/udev/rules.d/70-quorvel-adapters.rules"
# The operator program, when built, comes with its desktop entry, which
# starts it by the name it is installed under.
entry=$prefix/share/applications/dosiran-redi.desktop
if [ -e "$prefix/bin/dosiran-redi" ] || [ -e "$entry" ]; then
  test -x "$prefix/bin/dosiran-redi"
  grep -qx 'Exec=dosiran-redi' "$entry"
fi

# pkg-config, with the library's folder built into the client as the README
# says for a prefix the dynamic linker does not search.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -o "$work/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs quorvel) \
  -Wl,-rpath,"$(pkg-config --variable=libdir quorvel)"
"$work/consumer-pc" | grep -q .

# find_package(Quorvel) and Quorvel::quorvel
cmake -S "$consumer" -B "$work/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
"$work/consumer-build/consumer" | grep -q .
echo "installed library used through pkg-config and find_package(Quorvel)"
