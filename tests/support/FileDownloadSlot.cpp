/*
 * Test fixture for BIN downloads: it writes the ini file and the BIN files into a temporary
 * folder, points the library at that ini, and brings slot 0 into the logged-in state with the
 * device memory filled with an old pattern. After that, Start begins the job and FinishJob cycles
 * the simulator until the callback trace ends. The other helpers read what happened afterwards:
 * the slot's reports, the packet log of the adapter and the bus log.
 */
#include "tests/support/FileDownloadSlot.h"

#include <algorithm>

#include "device_link/download/DownloadConfig.h"
#include "device_link/download/LoadBuffer.h"
#include "telegram/TelegramDecoder.h"

namespace quorvel::testing {

void FileDownloadSlot::TearDown() {
  // The configuration file is process-wide, so it is set back to the default file here, or the
  // next test would read this test's ini.
  QVL_SetDownloadConfigFile(DefaultDownloadConfigPath().c_str());
  ExportSlot::TearDown();
}

void FileDownloadSlot::Configure(const std::string& iniText) {
  const std::string path = folder.File("SoftwareDownload.ini");
  WriteText(path, iniText);
  // ASSERT_EQ returns only from this function, so a caller has to wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_EQ(QVL_SetDownloadConfigFile(path.c_str()), QVL_OK);
}

std::string FileDownloadSlot::WriteBin(const std::string& name, const DbFile& file) const {
  const std::string path = folder.File(name);
  file.Write(path);
  return path;
}

void FileDownloadSlot::BringLoggedIn(size_t memorySize) {
  ASSERT_NO_FATAL_FAILURE(Bring(exports::SlotState::kLoggedIn));
  QVL_EnableVerboseMode(1);
  memorySize_ = memorySize;
  // The old pattern makes any byte that the download did not write show up in Memory().
  flowmeter->WriteMemory(0, Pattern(memorySize, 0x33));
  adapter->Protocol().ClearPacketLog();
  Sim().Tlx().ClearLog();
  calls.clear();
  // Clearing the logs, the calls and the reports last means the helpers count only what the job
  // does, and not the reports made on the way in or by the verbose-mode switch.
  Forget();
}

EventCode FileDownloadSlot::Start(const std::string& target, const std::string& file) {
  return QVL_InitialiseDownload(0, target.c_str(), file.c_str(), CollectDownloadCall,
                                reinterpret_cast<intptr_t>(&calls));
}

bool FileDownloadSlot::FinishJob(int limit) {
  return CycleUntil(
      [&] {
        // The job is done once the last recorded call is a success or a failure. It returns false
        // when `limit` cycles pass without one.
        return !calls.empty() &&
               (calls.back().kind == QVL_DOWNLOAD_SUCCEEDED || calls.back().kind == QVL_DOWNLOAD_FAILED);
      },
      limit);
}

ErrorList FileDownloadSlot::Errors() const {
  ErrorList errors;
  for (const EventRecord& e : Events()) {
    // Only codes below 200000 count as errors, so step lines (400140) and the target line (400102)
    // are left out.
    if (e.code < 200000) errors.emplace_back(e.code, e.text);
  }
  return errors;
}

std::vector<std::string> FileDownloadSlot::TextsOf(int32_t code) const {
  std::vector<std::string> texts;
  for (const EventRecord& e : Events()) {
    if (e.code == code) texts.emplace_back(e.text);
  }
  return texts;
}

size_t FileDownloadSlot::BlockCommands() const {
  const std::vector<SimPacket> commands = adapter->Protocol().Commands();
  return static_cast<size_t>(std::count_if(commands.begin(), commands.end(),
                                           [](const SimPacket& p) { return p.Code() == 0xB1 || p.Code() == 0xB7; }));
}

size_t FileDownloadSlot::RestartBroadcasts() const {
  size_t count = 0;
  for (const BusFrame& frame : Sim().Tlx().Log()) {
    TelegramRecord record;
    DecodeTelegram(frame.bytes.data(), frame.bytes.size(), record);
    const bool restart = record.type == QVL_TELEGRAM_BROADCAST && record.objectNo == 1 && record.subNo == 0 &&
                         record.controlByte == 1 && record.dataCount == 0;
    // Frames with no sender, or sent by the flowmeter itself, are not counted.
    if (restart && frame.sender != nullptr && frame.sender != flowmeter) ++count;
  }
  return count;
}

void ApplyBlock(std::vector<uint8_t>& memory, const std::vector<uint8_t>& file, int32_t first, int32_t last) {
  const size_t start = static_cast<size_t>(first);
  const size_t length = static_cast<size_t>(last - first + 1);
  // For example, first 4 and last 9 give a length of 6: file bytes 4..9 are copied, and then 0xFF
  // runs from memory[10] up to 4 + PaddedSize(6).
  std::copy_n(file.begin() + first, length, memory.begin() + first);
  std::fill(memory.begin() + static_cast<std::ptrdiff_t>(start + length),
            memory.begin() + static_cast<std::ptrdiff_t>(start + DownloadBuffer::PaddedSize(length)), 0xFF);
}

}  // namespace quorvel::testing
