#!/usr/bin/env bash
# Builds the telegram decoder fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a bounded time.
#   scripts/fuzz.sh [seconds]    default 60; exits non-zero when the target fails
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"

sources=(
  fuzz/telegram_decoder_fuzz.cpp
  telegram/TelegramDecoder.cpp
  telegram/BroadcastTexts.cpp
  telegram/Checksum.cpp
  telegram/TelegramEncoder.cpp
)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -I include -I . "${sources[@]}" -o "$out/telegram_decoder_fuzz"

# Seeds: one frame of each layout (type 0, control, broadcast, response with
# CRC and stamp) and a stream with an escape.
printf '\xFA\x00\x00\x15\x01\x00\x00\x80\x3F\x78\x56\x34\x12\xE9\xFB' >"$out/seeds/flow"
printf '\xFA\x00\x00\x84\xFB' >"$out/seeds/control"
printf '\xFA\x00\x00\xE2\x04\x01\x01\x00\x03\xEB\x00\xFB' >"$out/seeds/warmstart"
printf '\xFA\x00\xC0\xD5\x06\x0D\x4E\x04\x01\x1E\x00\x00\x00\x01\x02\x03\x04\xFB' >"$out/seeds/delayed"
printf '\x11\xFA\x00\x00\x20\x05\xF9\x01\x00\xFB\x22' >"$out/seeds/stream"

UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/telegram_decoder_fuzz" -max_total_time="$seconds" -max_len=600 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
