// make-sample-dat: writes a realistic TLX log file, as a bus logger leaves
// it after 70 seconds beside a flowmeter, into the file named by its one
// argument: node 21's flow value every 10 ms with a rising device time stamp,
// values and status words of other modules, parameter reads of the display
// answered by the flowmeter, and broadcasts. The ring of 48 sectors has
// wrapped about three times and keeps the last 23 seconds or so; its oldest
// sector is not the first one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "tools/TlxLogWriter.h"

namespace {

using dosiran::LogRecordBytes;

constexpr uint8_t kFlowmeter = 21;
constexpr uint8_t kDisplay = 2;
constexpr uint8_t kCurrentOutput = 3;
constexpr uint8_t kIoModule = 5;
constexpr uint8_t kSensor = 7;
constexpr uint8_t kRead = 0xC0;
constexpr uint8_t kAnswered = 0x41;
constexpr uint8_t kNotSupported = 0x88;
constexpr uint32_t kRunMs = 70000;
constexpr uint32_t kDataSectors = 48;

std::vector<uint8_t> FloatBytes(std::initializer_list<float> values, std::initializer_list<uint8_t> tail = {}) {
  std::vector<uint8_t> bytes;
  for (float value : values) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
  }
  bytes.insert(bytes.end(), tail);
  return bytes;
}

// A flow that swings slowly around 1.2 l/s with a faster ripple and a little
// noise, in m³/s.
float Flow(uint32_t ms, uint32_t& noise) {
  const double t = ms / 1000.0;
  noise = noise * 1664525u + 1013904223u;
  const double jitter = (static_cast<int32_t>(noise >> 8) % 1000) * 1e-8;
  return static_cast<float>(0.0012 + 0.0004 * std::sin(2 * std::numbers::pi * t / 20) +
                            0.00005 * std::sin(2 * std::numbers::pi * t / 1.3) + jitter);
}

// What the display asks and the flowmeter answers, one exchange every
// 700 ms in turn.
void ParameterExchange(uint32_t turn, std::vector<LogRecordBytes>& records) {
  switch (turn % 5) {
    case 0:
      records.push_back(dosiran::AcyclicRecord(5, kDisplay, 33131, 33, kRead));
      records.push_back(dosiran::AcyclicRecord(6, kFlowmeter, 33131, 33, kAnswered, FloatBytes({0.0008f})));
      break;
    case 1:
      records.push_back(dosiran::AcyclicRecord(5, kDisplay, 42403, 33, kRead));
      records.push_back(dosiran::AcyclicRecord(6, kFlowmeter, 42403, 33, kAnswered, FloatBytes({-12.0f, 12.0f}, {21})));
      break;
    case 2: {
      const std::string identity = "ZR4 Main Rev. 03.07.0012";
      records.push_back(dosiran::AcyclicRecord(5, kDisplay, 15244, 29, kRead));
      records.push_back(dosiran::AcyclicRecord(6, kFlowmeter, 15244, 29, kAnswered,
                                               std::vector<uint8_t>(identity.begin(), identity.end())));
      break;
    }
    case 3:
      records.push_back(dosiran::AcyclicRecord(5, kDisplay, 42206, 33, kRead));
      records.push_back(dosiran::AcyclicRecord(6, kFlowmeter, 42206, 33, kAnswered, {5}));
      break;
    default:
      records.push_back(dosiran::AcyclicRecord(5, kDisplay, 10047, 33, kRead));
      records.push_back(dosiran::AcyclicRecord(6, kFlowmeter, 10047, 33, kNotSupported));
      break;
  }
}

void Broadcast(uint32_t turn, std::vector<LogRecordBytes>& records) {
  switch (turn % 4) {
    case 0:
      records.push_back(dosiran::BroadcastRecord(kDisplay, 3, 1, 1, "request warmstart"));
      records.push_back(dosiran::BroadcastRecord(kFlowmeter, 4, 1, 1));
      break;
    case 1:
      records.push_back(dosiran::BroadcastRecord(kDisplay, 8, kFlowmeter, 0));
      break;
    case 2:
      records.push_back(dosiran::BroadcastRecord(kSensor, 0, 0, 0, "zero ok"));
      break;
    default:
      records.push_back(dosiran::BroadcastRecord(kFlowmeter, 10, 1102, 13));
      break;
  }
}

std::vector<LogRecordBytes> Traffic() {
  std::vector<LogRecordBytes> records;
  uint32_t noise = 12345;
  const uint32_t uptime = 86'400'000;
  for (uint32_t ms = 0; ms < kRunMs; ms += 10) {
    records.push_back(dosiran::FloatTimeRecord(kFlowmeter, Flow(ms, noise), uptime + ms));
    if (ms % 250 == 0) records.push_back(dosiran::ControlRecord(kDisplay));
    if (ms % 500 == 0) records.push_back(dosiran::FloatRecord(kCurrentOutput, 4.0f + 16.0f * Flow(ms, noise) / 0.002f));
    if (ms % 1000 == 0) records.push_back(dosiran::LongStatusRecord(kIoModule, 0x00010000u | (ms / 1000 % 4)));
    if (ms % 2000 == 0) records.push_back(dosiran::DoubleRecord(kSensor, 21.5 + (ms / 2000 % 7) * 0.125));
    if (ms % 700 == 0) ParameterExchange(ms / 700, records);
    if (ms % 3300 == 0) Broadcast(ms / 3300, records);
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.dat>\n", argv[0]);
    return 2;
  }
  dosiran::TlxLogWriter writer(kDataSectors);
  // The logger's filter: each module's cyclic values, every acyclic object
  // and the broadcasts.
  writer.filter = {};
  writer.filter.classMasks[0] = 1u << kFlowmeter;
  writer.filter.classMasks[1] = 1u << kCurrentOutput;
  writer.filter.classMasks[2] = 1u << kSensor;
  writer.filter.classMasks[3] = 1u << kIoModule;
  writer.filter.classMasks[4] = 1u << kDisplay;
  writer.filter.requestHigh = 0xFFFF;
  writer.filter.responseHigh = 0xFFFF;
  writer.filter.broadcasts = 1;
  writer.filter.filterVersion = 2;
  const std::string device = "ZR4 Main Rev. 03.07.0012 DN15";
  std::copy(device.begin(), device.end(), writer.parameters.begin());
  const uint32_t sectors = writer.WriteRing(0, 1, Traffic());
  if (!writer.Write(argv[1])) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("%s: sequence numbers %u to %u in a ring of %u sectors\n", argv[1], sectors - kDataSectors + 1, sectors,
              kDataSectors);
  return 0;
}
