// quorvel-demo: a client of libquorvel.so that runs the library's main road
// on whatever adapter it finds (the simulated one with QUORVEL_USB=sim):
// scan, select, wait for the adapter's firmware, log in to the bus, read a
// few device parameters, record two seconds of bus traffic into a
// telegram-stream file, stop and unload. Events are printed as they come.
//
// `quorvel-demo download` instead writes 128 KiB into the device's memory
// with a custom download, reads them back with a custom upload and compares,
// drawing a progress bar from the download callback's percentages.
//
// `quorvel-demo download firmware` loads a firmware image into the device's
// module: it writes an Intel HEX file of a new build and the download
// configuration naming the simulated module's objects into a temporary
// folder (below TMPDIR), and runs the generic firmware download on them. The
// job asks the module for its software identity once it has started the
// bootloader; only the application answers, so the request's time-outs
// (200207, then 100208) are how that check passes.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"

namespace {

std::atomic<bool> g_firmwareReady{false};
std::atomic<int> g_telegrams{0};

// The terminal: events and the progress bar come from the worker thread.
std::mutex g_console;
bool g_barShown = false;  // the bar's line is open (no newline yet)

void EndBarLine() {
  if (g_barShown) std::printf("\n");
  g_barShown = false;
}

int32_t PrintEvent(intptr_t, const EventRecord* record) {
  std::lock_guard<std::mutex> guard(g_console);
  EndBarLine();
  std::printf("%s %-40s %7d %s\n", record->time, record->source, record->code, record->text);
  std::fflush(stdout);
  if (record->code == QVL_ADAPTER_FIRMWARE_READY) g_firmwareReady = true;
  return 0;
}

void CountTelegrams(intptr_t, int32_t, int32_t count, const TelegramRecord*) { g_telegrams += count; }

template <typename Predicate>
bool WaitFor(Predicate done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A parameter read by the polling road; returns the result code.
EventCode Read(int32_t objectNo, int32_t subNo, std::vector<uint8_t>& data) {
  AcyclicRequest request{};
  request.type = 5;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = 0xC0;
  EventCode rc = QVL_SendAcyclicRequest(0, &request, nullptr, 0);
  if (rc != QVL_OK) return rc;
  int32_t delay = 0, controlByte = 0, count = 0;
  WaitFor([&] { return (rc = QVL_AcyclicResponse(0, &delay, &controlByte, &count)) != QVL_ACYCLIC_PENDING; }, 10);
  data.assign(static_cast<size_t>(count), 0);
  if (rc == QVL_OK && count > 0) QVL_AcyclicResponseData(0, 128, data.data());
  return rc;
}

std::string Text(EventCode code) {
  char text[512];
  std::memset(text, ' ', 511);
  text[511] = '\0';
  QVL_TlxEventText(code, text);
  return text;
}

// The download road's view of a job: its step texts, a bar for each block
// transfer, the final text.
struct Job {
  std::atomic<bool> ended{false};
  std::atomic<bool> succeeded{false};
  std::string block;
};

void ShowJob(intptr_t context, int32_t, int32_t kind, const char* text) {
  Job& job = *reinterpret_cast<Job*>(context);
  std::lock_guard<std::mutex> guard(g_console);
  switch (kind) {
    case QVL_DOWNLOAD_STEP_LIST:
      EndBarLine();
      std::printf("steps: %s\n", text);
      break;
    case QVL_DOWNLOAD_STEP_DONE:
      EndBarLine();
      std::printf("  done %s\n", text);
      break;
    case QVL_DOWNLOAD_BLOCK_STARTED:
      job.block = text;
      break;
    case QVL_DOWNLOAD_BLOCK_PROGRESS: {
      constexpr int kWidth = 40;
      int percent = std::atoi(text);
      int filled = percent * kWidth / 100;
      std::printf("\r  %-10s [%s%s] %3d%%", job.block.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                  std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent);
      g_barShown = true;
      break;
    }
    default:
      EndBarLine();
      std::printf("  %s\n", text);
      job.succeeded = kind == QVL_DOWNLOAD_SUCCEEDED;
      job.ended = true;
      break;
  }
  std::fflush(stdout);
}

bool LoggedIn() { return (QVL_ConnectionStatus(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }

// Runs one job started by `start`; true when it succeeded.
template <typename Start>
bool RunJob(const char* what, Start start) {
  Job job;
  EventCode rc = start(ShowJob, reinterpret_cast<intptr_t>(&job));
  if (rc != QVL_OK) {
    std::printf("%s refused: %d %s\n", what, rc, Text(rc).c_str());
    return false;
  }
  if (!WaitFor([&] { return job.ended.load(); }, 120)) {
    std::printf("%s did not end\n", what);
    return false;
  }
  return job.succeeded;
}

// A custom download of 128 KiB and its upload, compared.
int DownloadRoad() {
  constexpr int32_t kStart = 0x00010000;
  constexpr int32_t kSize = 128 * 1024;
  std::vector<uint8_t> written(kSize);
  uint32_t seed = 0x2545F491;
  for (uint8_t& byte : written) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  std::printf("writing %d bytes to 0x%08X\n", kSize, kStart);
  bool ok = RunJob("the download", [&](DownloadCallback callback, intptr_t context) {
    return QVL_InitialiseCustomDownload(0, kStart, kSize, written.data(), callback, context);
  });
  // The download ends by restarting the device; the bus login comes back.
  if (ok && !WaitFor(LoggedIn, 10)) ok = false;
  std::printf("reading them back\n");
  ok = ok && RunJob("the upload", [&](DownloadCallback callback, intptr_t context) {
         return QVL_InitialiseCustomUpload(0, kStart, kSize, callback, context);
       });
  std::vector<uint8_t> read(kSize, 0);
  if (ok) QVL_UploadedData(0, kSize, read.data());
  bool equal = ok && read == written;
  std::printf("bytes read back %s the bytes written\n", equal ? "equal" : "DIFFER FROM");
  return equal ? 0 : 1;
}

// ---- the firmware download ----

// The simulated module: its bootloader takes software type 5 and is started
// and stopped by broadcasts of these objects.
constexpr const char* kFirmwareTarget = "Module";
constexpr const char* kFirmwareConfig =
    "[Firmware]\n"
    "Target1=Module\n"
    "[Module]\n"
    "DownloadType=4\n"
    "SoftwareType=5\n"
    "AddressPointerObjectNo=32512\nAddressPointerSubNo=58\n"
    "DataPointerObjectNo=32512\nDataPointerSubNo=59\n"
    "SWIdentObjectNo=15232\nSWIdentSubNo=29\n"
    "BLIdentObjectNo=15233\nBLIdentSubNo=29\n"
    "BLStartObjectNo=15248\nBLStartText=StartBootloader\nBLStopObjectNo=15249\n";

// An image of `size` bytes ending in its trailer: build number, software
// type and the CRC-16 of everything before the CRC.
std::vector<uint8_t> FirmwareImage(size_t size, const char* build, uint16_t softwareType) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::memcpy(image.data() + size - 12, build, 8);
  image[size - 4] = static_cast<uint8_t>(softwareType);
  image[size - 3] = static_cast<uint8_t>(softwareType >> 8);
  auto crc = static_cast<uint16_t>(VRFY_CRC_CCITT16(static_cast<int32_t>(size - 2), image.data(), 0));
  image[size - 2] = static_cast<uint8_t>(crc);
  image[size - 1] = static_cast<uint8_t>(crc >> 8);
  return image;
}

std::string HexRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(count), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data, data + count);
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line + "\n";
}

// Intel HEX with 16 data bytes a line, the image below 64 KiB boundaries.
std::string HexFile(uint32_t base, const std::vector<uint8_t>& image) {
  std::string text;
  uint32_t upper = 0xFFFFFFFF;
  size_t at = 0;
  while (at < image.size()) {
    uint32_t address = base + static_cast<uint32_t>(at);
    if (address >> 16 != upper) {
      upper = address >> 16;
      const uint8_t segment[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      text += HexRecord(4, 0, segment, 2);
    }
    size_t count = std::min({size_t{16}, image.size() - at, size_t{0x10000 - (address & 0xFFFF)}});
    text += HexRecord(0, static_cast<uint16_t>(address), image.data() + at, count);
    at += count;
  }
  return text + HexRecord(1, 0, nullptr, 0);
}

// A folder of the demo's own below TMPDIR (/tmp when unset), as other
// programs make their temporary files.
std::string MakeTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string below = tmp && *tmp ? tmp : "/tmp";
  std::string folder = below + "/quorvel-demo-XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::printf("no temporary folder in %s: %s\n", below.c_str(), std::strerror(errno));
    return "";
  }
  return folder;
}

int FirmwareRoad() {
  const std::string base = MakeTemporaryFolder();
  if (base.empty()) return 1;
  std::filesystem::create_directory(base + "/config");
  const std::string config = base + "/config/SoftwareDownload.ini";
  const std::string hex = base + "/module.hex";
  std::ofstream(config) << kFirmwareConfig;
  std::ofstream(hex) << HexFile(0x8000, FirmwareImage(96 * 1024, "B0020000", 5));
  QVL_SetDownloadConfigFile(config.c_str());
  std::printf("firmware B0020000 from %s into target \"%s\"\n", hex.c_str(), kFirmwareTarget);
  bool ok = RunJob("the firmware download", [&](DownloadCallback callback, intptr_t context) {
    return QVL_InitialiseDownload(0, kFirmwareTarget, hex.c_str(), callback, context);
  });
  std::filesystem::remove_all(base);
  std::printf("firmware download %s\n", ok ? "succeeded" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool download = argc > 1 && std::strcmp(argv[1], "download") == 0;
  bool firmwareDownload = download && argc > 2 && std::strcmp(argv[2], "firmware") == 0;
  if ((argc > 1 && !download) || (argc > 2 && !firmwareDownload)) {
    std::printf("usage: quorvel-demo [download [firmware]]\n");
    return 2;
  }
  char version[] = "unknown";
  QVL_QuorvelVersion(version);
  std::printf("Quorvel %s\n", version);
  QVL_SetOutputPath(".");

  int32_t found = QVL_ScanUSB();
  std::printf("adapters found: %d\n", found);
  if (found < 1) {
    std::fprintf(stderr,
                 "no adapter found. Check that the adapter is plugged in (lsusb lists it), that the udev rule "
                 "70-quorvel-adapters.rules is installed and was reloaded before it was plugged in, and that this "
                 "user may open its device file below /dev/bus/usb/ (the README's \"Running real adapters\" says "
                 "how). QUORVEL_USB=sim uses the simulated adapters instead.\n");
    return 1;
  }
  std::vector<int32_t> triples(static_cast<size_t>(3 * found));
  QVL_ScanAdapter_VEE(3 * found, triples.data());

  EventCode rc = QVL_DriverLoad(1, 1, "", PrintEvent, 0);
  if (rc != QVL_OK) std::printf("QVL_DriverLoad: %d %s\n", rc, Text(rc).c_str());
  rc = QVL_SelectAdapter(0, triples[0], triples[1], 0);
  if (rc != QVL_OK) {
    std::printf("QVL_SelectAdapter: %d %s\n", rc, Text(rc).c_str());
    QVL_DriverUnload();
    return 1;
  }
  if (!WaitFor([] { return g_firmwareReady.load(); }, 30)) {
    std::printf("the adapter's firmware did not get ready\n");
    QVL_DriverUnload();
    return 1;
  }
  char firmware[] = "unknown";
  QVL_AdapterFirmwareVersion(0, firmware);
  std::printf("adapter firmware %s\n", firmware);

  QVL_SetToken(0, 2, 3);
  QVL_ForceColdstart(0);
  if (!WaitFor(LoggedIn, 10)) {
    std::printf("the adapter did not log in to the bus\n");
    QVL_DriverUnload();
    return 1;
  }
  if (download) {
    int result = firmwareDownload ? FirmwareRoad() : DownloadRoad();
    QVL_DriverUnload();
    return result;
  }

  struct Parameter {
    const char* name;
    int32_t objectNo, subNo;
  };
  const Parameter parameters[] = {{"device identity", 32518, 29}, {"tag", 32515, 33}, {"pipe size", 33128, 33}};
  for (const Parameter& p : parameters) {
    std::vector<uint8_t> data;
    rc = Read(p.objectNo, p.subNo, data);
    std::printf("%-16s %5d/%-3d result %d, %zu bytes:", p.name, p.objectNo, p.subNo, rc, data.size());
    for (uint8_t b : data) std::printf(" %02X", b);
    std::printf("\n");
  }

  char* path = nullptr;
  rc = QVL_StartMonitoring(0, &path, 1, CountTelegrams, 0);
  std::printf("recording into %s (%d)\n", path ? path : "(no file)", rc);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  QVL_StopMonitoring(0);
  WaitFor([] { return QVL_RecordingStatus(0) == 0; }, 10);
  std::printf("telegrams monitored: %d\n", g_telegrams.load());

  QVL_DriverUnload();
  return 0;
}
