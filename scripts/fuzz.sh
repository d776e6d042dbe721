#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time:
# the telegram decoder with the reception path's stream splitting, and the INI
# reader and writer that the shared adapter lock file goes through.
#   scripts/fuzz.sh [seconds]    per target, default 60; exits non-zero when a target fails
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
out=build-fuzz

build() {
  local name=$1
  shift
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wall -Wextra -I include -I . "$@" -o "$out/$name"
}

run() {
  local name=$1 max_len=$2
  local data=$out/data/$name
  mkdir -p "$data/corpus" "$data/artifacts"
  echo "== $name: ${seconds}s"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$data/artifacts/" "$data/corpus" "$data/seeds"
}

mkdir -p "$out/data/telegram_decoder_fuzz/seeds" "$out/data/ini_file_fuzz/seeds"
build telegram_decoder_fuzz fuzz/telegram_decoder_fuzz.cpp device_link/TelegramDecoder.cpp \
  device_link/BroadcastTexts.cpp device_link/Checksum.cpp sim/TelegramEncoder.cpp
build ini_file_fuzz fuzz/ini_file_fuzz.cpp platform/IniFile.cpp platform/Folders.cpp

# Seeds: one frame of each layout (type 0, control, broadcast, response with
# CRC and stamp) and a stream with an escape.
seeds=$out/data/telegram_decoder_fuzz/seeds
printf '\xFA\x00\x00\x15\x01\x00\x00\x80\x3F\x78\x56\x34\x12\xE9\xFB' >"$seeds/flow"
printf '\xFA\x00\x00\x84\xFB' >"$seeds/control"
printf '\xFA\x00\x00\xE2\x04\x01\x01\x00\x03\xEB\x00\xFB' >"$seeds/warmstart"
printf '\xFA\x00\xC0\xD5\x06\x0D\x4E\x04\x01\x1E\x00\x00\x00\x01\x02\x03\x04\xFB' >"$seeds/delayed"
printf '\x11\xFA\x00\x00\x20\x05\xF9\x01\x00\xFB\x22' >"$seeds/stream"

# Seeds: a lock file as the library writes it, one with CRLF, comments and
# quotes, and one with odd lines.
seeds=$out/data/ini_file_fuzz/seeds
printf '[Quorvel]\nLockedAdapters=EzUSB,00,05,1800000000;CyUSB,01,03,1800000001;\n' >"$seeds/locks"
printf '; shared\r\n[quorvel ]\r\n  lockedadapters = "x;y" \r\n\r\n[Other]\r\nk=v\r\n' >"$seeds/crlf"
printf '\xEF\xBB\xBF[A]\nno equals\n[B\n=v\n;c=d\n[A]\nk=\n' >"$seeds/odd"

run telegram_decoder_fuzz 600
run ini_file_fuzz 4096
