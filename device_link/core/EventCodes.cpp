#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

struct CodeText {
  EventCode code;
  const char* text;
};

// Sorted by code; the texts keep their spelling as the system reports them.
constexpr CodeText kEventTexts[] = {
    {-1, "Acyclic operation pending"},
    {0, "OK"},
    {100100, "Unknown HEX address"},
    {100101, "Unknown USB address"},
    {100102, "Adapter already in use"},
    {100103, "Ambiguous HEX address"},
    {100108, "Adapter not logged in"},
    {100109, "Adapter not ready for use"},
    {100112, "Cannot switch adapter while monitoring or recording to file"},
    {100113, "Cannot switch adapter while executing software downloads"},
    {100114, "Invalid USB/TLX Adapter firmware, must be >= 2.67, please unplug adapter and plug again"},
    {100115, "Invalid USB/TLX Adapter Redi firmware, must be >= 3.24, please unplug adapter and plug again"},
    {100116, "Invalid checksum type, allowed types: ADDITIVE and CRC_16"},
    {100118, "Cannot enable feature 'adapter status input' while sending custom cyclic telegrams"},
    {100201, "Cannot setup acyclic requests while other acyclic requests are pending"},
    {100208, "Acyclic response failed"},
    {100209, "Acyclic delayed response failed"},
    {100211, "Cannot setup acyclic requests while executing software downloads"},
    {100216, "Cannot setup acyclic requests while writing TTS header"},
    {100218, "Acyclic sequence failed"},
    {100220, "Broadcast failed"},
    {100301, "Cannot create TTS path and/or file"},
    {100302, "TTS error occured"},
    {100303, "Monitoring canceled on error"},
    {100309, "Cannot enable monitoring while executing software downloads"},
    {100310, "Monitoring already enabled"},
    {100400, "Software download failed, unsupported download type"},
    {100401, "Software download failed, unsupported download target"},
    {100402, "Software download still pending"},
    {100404, "Software download failed, software type mismatch"},
    {100405, "Software download failed, invalid bootloader info"},
    {100410, "Cannot setup software up-/downloads while TLX bus monitoring is enabled"},
    {100411, "Cannot setup software up-/downloads while executing acyclic requests"},
    {100413, "Software download failed, invalid StorageInformationStructure"},
    {100414, "Software download failed, invalid bootloader start text"},
    {100415, "Cannot change address or data pointer while executing software downloads"},
    {100416, "Cannot setup software up-/downloads while sending cyclic telegrams or Son/Soff broadcasts"},
    {100420, "Download/Upload to/from adapter failed, invalid block size"},
    {100422, "Software download failed, invalid data header"},
    {100423, "Software download failed, bootloader error, missing broadcast 'BOOTLDR'"},
    {100424, "Software download failed, bootloader error, missing broadcast 'Flashing done'"},
    {100426, "Data block download failed [Adapter --> TLX device]"},
    {100427, "Data block upload failed [Adapter <-- TLX device]"},
    {100429, "Device restart failed, missing broadcast 'switch measureing mode on'"},
    {100430, "Software download failed, bootloader error, SW IdentStructure still requestable => bootloader not started"},
    {100440, "Data block download failed [PC --> Adapter]"},
    {100441, "Data block upload failed [PC <-- Adapter]"},
    {100450, "Incompatible software type"},
    {100470, "BIN file access denied"},
    {100471, "BIN file corrupt, wrong file size"},
    {100472, "BIN file error, invalid CRC, block 'HEADER'"},
    {100473, "BIN file error, invalid CRC, block 'CONST'"},
    {100474, "BIN file error, invalid CRC, block 'DESCRIPTION'"},
    {100475, "BIN file error, invalid CRC, block 'MENU'"},
    {100476, "BIN file error, invalid CRC, block 'TEXT'"},
    {100477, "BIN file error, invalid CRC, block 'GLOBAL'"},
    {100478, "BIN file error, invalid base ID"},
    {100479, "Language group denied, incompatible header"},
    {100480, "Software download failed, BIN file errror"},
    {100482, "HEX file access denied"},
    {100483, "HEX file error, incompatible line found, line must comply the INTEL HEX format"},
    {100484, "HEX file error, invalid line checksum"},
    {100485, "HEX file error, unsupported record found"},
    {100486, "HEX file error, line error found (line longer than 521 characters or line END_OF_FILE_RECORD not found)"},
    {100487, "HEX file error, first address must be the smallest one"},
    {100488, "HEX file error, data does not fit into preallocated memory map"},
    {100489, "HEX file error, invalid CRC"},
    {100490, "HEX file error, address out of range, supported range: [0x00000000..0x7FFFFFFF]"},
    {100494, "Software download failed, HEX file error"},
    {100495, "Download verification failed, current software build number != target software build number"},
    {100498, "Software download failed, serious errror occured"},
    {100499, "Software upload failed, serious error occured"},
    {100500, "Invalid adapter thread index"},
    {100502, "Invalid array size"},
    {100503, "NULL pointer found"},
    {100511, "Cannot change adapter setup while executing software downloads"},
    {100512, "Cannot change adapter setup while executing acyclic requests"},
    {100513, "Cannot change adapter setup while monitoring"},
    {100520, "Out of range error found"},
    {100622, "Cannot send cyclic telegrams while feature 'adapter status input' is enabled"},
    {100701, "Parameter not found in INI file"},
    {100900, "Invalid USB handle found"},
    {100901, "Cypress driver missing, please (re-)install driver"},
    {100902, "Adapter firmware file access denied"},
    {100906, "USB data loss occured"},
    {100907, "USB communication error"},
    {100910, "Not supported by adapter"},
    {100920, "Fatal error in CyAPI library"},
    {100930, "Cannot read environment variable %APPDATA%"},
    {200100, "Adapter locking disabled"},
    {200101, "Adapter seems to be locked by another application"},
    {200203, "Acyclic timeout occured, unexpected cyclic communication"},
    {200204, "Acyclic timeout occured, unexpected acyclic communication"},
    {200206, "Acyclic timeout occured, unexpected response (wrong objectNo/subNo)"},
    {200207, "Acyclic timeout occured, acyclic request not sent"},
    {200212, "Acyclic response received, error code in response"},
    {200213, "Acyclic delayed response received, error code in response"},
    {200214, "Acyclic response with unexpected size"},
    {200217, "Acyclic sequence failed"},
    {200219, "Acyclic timeout occured, broadcast not sent"},
    {200240, "Data block download failed [PC --> Adapter]"},
    {200241, "Data block upload failed [PC <-- Adapter]"},
    {200425, "Bootloader still running"},
    {200427, "WORK data restoration failed"},
    {200430, "Device restart failed"},
    {200431, "Download verification failed, cannot compare current and target software build number"},
    {200440, "Data restoration failed"},
    {300000, "Adapter selected"},
    {300001, "Adapter released"},
    {300002, "Adapter firmware loading..."},
    {300003, "Adapter firmware ready"},
    {300005, "Adapter's cyclic address set"},
    {300008, "Adapter connected to TLX"},
    {300009, "Adapter disconnected from TLX"},
    {300010, "Adapter logged in"},
    {300011, "Adapter logged out"},
    {300015, "Adapter timestamp enabled"},
    {300016, "Adapter timestamp disabled"},
    {300020, "Adapter missing"},
    {300021, "Adapter disconnected from USB"},
    {300025, "Adapter logout on telegram error enabled"},
    {300026, "Adapter logout on telegram error disabled"},
    {300027, "Adapter logout threshold changed"},
    {300030, "Adapter status input enabled"},
    {300031, "Adapter status input disabled"},
    {300035, "Son"},
    {300036, "Soff"},
    {300045, "Monitoring: Started"},
    {300049, "Monitoring: Stopped"},
    {300052, "Circular adapter buffer: Started"},
    {300053, "Circular adapter buffer: Stopped"},
    {300055, "Address and data pointers set"},
    {300060, "Adapter checksum algorithm settings changed"},
    {300070, "TTS catalog created"},
    {300071, "Max. TTS file size reached, new TTS file created"},
    {300072, "Max. TTS catalog size reached"},
    {400000, "Additional acyclic request decription"},
    {400001, "Additional acyclic response description"},
    {400010, "Custom acyclic telegram prepared"},
    {400011, "Broadcast prepared"},
    {400012, "Acyclic request prepared"},
    {400020, "Broadcast sent"},
    {400021, "Acyclic request sent"},
    {400025, "Acyclic response received"},
    {400026, "Acyclic delayed response received"},
    {400042, "Writing TTS header..."},
    {400050, "Monitoring: Start request"},
    {400059, "Monitoring: Stop request"},
    {400100, "Software download requested"},
    {400101, "Software upload requested"},
    {400102, "Software download target found"},
    {400105, "Analysing HEX file..."},
    {400106, "HEX file valid"},
    {400107, "Software build number found"},
    {400108, "Software build number verified [HEX <--> INI]"},
    {400109, "Software build number verified [BOOTLOADER <--> HEX <--> INI]"},
    {400110, "HEX file accepted"},
    {400120, "BIN file accepted"},
    {400130, "Data verification mode found"},
    {400132, "Starting bootloader..."},
    {400133, "Bootloader successfully started"},
    {400135, "Bootloader already running"},
    {400137, "Software download request accepted"},
    {400140, "Software download step finished"},
    {400150, "Block download started"},
    {400151, "Block upload started"},
    {400152, "Block download successfully finished"},
    {400153, "Block upload successfully finished"},
    {400160, "Bootloader version found"},
    {400171, "FRAM info found"},
    {400172, "Database restoration info found"},
    {400175, "Flashing ROM..."},
    {400195, "Restart device"},
    {400199, "Software download successful, current software build number = target software build"},
};

constexpr bool SortedByCode() {
  for (size_t i = 1; i < std::size(kEventTexts); ++i) {
    if (kEventTexts[i - 1].code >= kEventTexts[i].code) return false;
  }
  return true;
}
static_assert(SortedByCode(), "event table must be sorted by code");
static_assert(std::size(kEventTexts) == 174);

}  // namespace

EventLevel LevelOf(EventCode code) {
  if (code < 200000) return EventLevel::Error;
  if (code < 300000) return EventLevel::Warning;
  if (code < 400000) return EventLevel::System;
  return EventLevel::Custom;
}

const char* LevelName(EventLevel level) {
  switch (level) {
    case EventLevel::Custom: return "CUSTOM";
    case EventLevel::Warning: return "WARNING";
    case EventLevel::Error: return "ERROR";
    case EventLevel::System: return "SYSTEM";
  }
  return "ERROR";
}

const char* EventText(EventCode code) {
  auto it = std::lower_bound(std::begin(kEventTexts), std::end(kEventTexts), code,
                             [](const CodeText& entry, EventCode c) { return entry.code < c; });
  if (it == std::end(kEventTexts) || it->code != code) return nullptr;
  return it->text;
}

int EventTextCount() { return static_cast<int>(std::size(kEventTexts)); }

}  // namespace quorvel
