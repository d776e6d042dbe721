#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time:
# the telegram decoder with the reception path's stream splitting, the INI
# reader and writer that the shared adapter lock file goes through, the Intel
# HEX reader, the database BIN reader, the download configuration reader and
# the operator program's TLX log-file reader.
#   scripts/fuzz.sh [seconds [seconds-per-target]]
# seconds (default 60) is shared evenly by the targets, but no target runs
# less than 30 s (a shorter run barely leaves its seeds); seconds-per-target
# sets each target's time instead. Exits non-zero as soon as a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(telegram_decoder_fuzz ini_file_fuzz hex_image_fuzz db_image_fuzz download_config_fuzz tlog_file_fuzz)
total=${1:-60}
per_target=${2:-$(( total / ${#targets[@]} > 30 ? total / ${#targets[@]} : 30 ))}
out=build-fuzz

declare -A sources=(
  [telegram_decoder_fuzz]="telegram/TelegramDecoder.cpp telegram/BroadcastTexts.cpp telegram/TelegramEncoder.cpp"
  [ini_file_fuzz]="platform/IniFile.cpp platform/Folders.cpp platform/ReadableFile.cpp platform/OutsideFile.cpp"
  [hex_image_fuzz]="device_link/download/files/HexImage.cpp device_link/download/files/HexLine.cpp platform/ReadableFile.cpp platform/OutsideFile.cpp device_link/core/EventCodes.cpp"
  [db_image_fuzz]="device_link/download/files/DbImage.cpp device_link/download/files/DbHeader.cpp platform/ReadableFile.cpp platform/OutsideFile.cpp device_link/core/EventCodes.cpp"
  [download_config_fuzz]="device_link/download/DownloadConfig.cpp device_link/download/TargetSettings.cpp platform/IniFile.cpp platform/Folders.cpp platform/ReadableFile.cpp platform/OutsideFile.cpp"
  [tlog_file_fuzz]="operator/files/TLogFile.cpp operator/files/SqliteReadFile.cpp operator/files/RecordedFileVfs.cpp platform/JudgedOpen.cpp platform/OutsideFile.cpp"
)
# What a target links beside its sources: the log-file reader reads through SQLite.
declare -A libraries=([tlog_file_fuzz]="-lsqlite3")
declare -A max_len=([telegram_decoder_fuzz]=600 [ini_file_fuzz]=4096 [hex_image_fuzz]=4096 [db_image_fuzz]=4096 [download_config_fuzz]=2048 [tlog_file_fuzz]=12288)

build() {
  local name=$1
  mkdir -p "$out/$name/corpus" "$out/$name/seeds" "$out/$name/artifacts"
  # shellcheck disable=SC2086
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wall -Wextra -I include -I . "fuzz/$name.cpp" ${sources[$name]} telegram/Checksum.cpp \
    ${libraries[$name]:-} -o "$out/$name/$name"
}

# Seeds of the telegram decoder: one frame of each layout (type 0, control,
# broadcast, response with CRC and stamp) and a stream with an escape.
seed_telegram_decoder_fuzz() {
  local s=$out/telegram_decoder_fuzz/seeds
  printf '\xFA\x00\x00\x15\x01\x00\x00\x80\x3F\x78\x56\x34\x12\xE9\xFB' >"$s/flow"
  printf '\xFA\x00\x00\x84\xFB' >"$s/control"
  printf '\xFA\x00\x00\xE2\x04\x01\x01\x00\x03\xEB\x00\xFB' >"$s/warmstart"
  printf '\xFA\x00\xC0\xD5\x06\x0D\x4E\x04\x01\x1E\x00\x00\x00\x01\x02\x03\x04\xFB' >"$s/delayed"
  printf '\x11\xFA\x00\x00\x20\x05\xF9\x01\x00\xFB\x22' >"$s/stream"
}

# A lock file as the library writes it, one with CRLF, comments and quotes,
# and one with odd lines.
seed_ini_file_fuzz() {
  local s=$out/ini_file_fuzz/seeds
  printf '[Quorvel]\nLockedAdapters=EzUSB,00,05,1800000000;CyUSB,01,03,1800000001;\n' >"$s/locks"
  printf '; shared\r\n[quorvel ]\r\n  lockedadapters = "x;y" \r\n\r\n[Other]\r\nk=v\r\n' >"$s/crlf"
  printf '\xEF\xBB\xBF[A]\nno equals\n[B\n=v\n;c=d\n[A]\nk=\n' >"$s/odd"
}

# A valid 16-byte image (build number, type and CRC in its trailer) behind
# address records, with CR LF line ends, and a file with every record type.
seed_hex_image_fuzz() {
  local s=$out/hex_image_fuzz/seeds
  printf ':020000040001F9\n:100000000102030442303031323334350201E4C5E8\n:00000001FF\n' >"$s/image"
  printf ':020000021000EC\r\n:0400000300003800C1\r\n:0300300002337A1E\r\n:00000001FF\r\n' >"$s/records"
}

# Header-sized files: zeros (every CRC chosen), and a header whose blocks lie
# in the file.
seed_db_image_fuzz() {
  local s=$out/db_image_fuzz/seeds
  head -c 1281 /dev/zero | tr '\0' '\037' >"$s/zeros"
  {
    printf '\x1F'
    head -c 144 /dev/zero
    printf '\x00\x06\x00\x00\x02\x00\x08\x00\x0F\x06\x00\x00'
    head -c 4 /dev/zero
    printf '\x10\x06\x00\x00\x00\x00\x00\x00\x1F\x06\x00\x00'
    head -c 3700 /dev/zero | tr '\0' '\101'
  } >"$s/blocks"
}

seed_download_config_fuzz() {
  local s=$out/download_config_fuzz/seeds
  printf '[Firmware]\r\nTarget1=ZR4 Main\r\nTarget2=DB Generic\r\n[ZR4 Main]\r\nDownloadType=3\r\nAddressOffset=65536\r\nBLStartText=BOOTLDR\r\nExpectedID="ZR4M"\r\n' >"$s/targets"
  printf '; comment\n[target]\ntarget1=x\n[DB ZR4]\nnoequals\nExpectedID=UNKNOWN\nSoftwareType=-12abc\n' >"$s/edges"
}

# Small log files from the tools' writer: a wrapped ring with every record
# type, a fresh file, an empty sector left, and faults.
seed_tlog_file_fuzz() {
  local dir=$out/tlog_file_fuzz
  clang++ -std=c++20 -O1 -Wall -Wextra -I include -I . fuzz/tlog_file_seeds.cpp tools/TlxLogWriter.cpp \
    telegram/Checksum.cpp -o "$dir/tlog_file_seeds"
  "$dir/tlog_file_seeds" "$dir/seeds"
}

for name in "${targets[@]}"; do
  build "$name"
  "seed_$name"
done

for name in "${targets[@]}"; do
  echo "== $name: ${per_target} s"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/$name/$name" -max_total_time="$per_target" -max_len="${max_len[$name]}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/$name/artifacts/" "$out/$name/corpus" "$out/$name/seeds"
done
