// EventCodes: the fixed text and the level of every event code.
//
// The table is built once, before any export can run, and is only read after
// that, so lookups need no lock. Codes without an entry are legal: they have
// no text (`EventText` returns null) but still a level.
#pragma once

#include <cstdint>

#include "device_link/core/EventCodeTable.h"
#include "quorvel.h"

namespace quorvel {

// The named codes: kAdapterLocked and the others of the table.
#define QUORVEL_DECLARE_CODE(name, code, text) inline constexpr EventCode name = code;
QUORVEL_EVENT_CODES(QUORVEL_DECLARE_CODE)
#undef QUORVEL_DECLARE_CODE
#define QUORVEL_DECLARE_UNTEXTED_CODE(name, code) inline constexpr EventCode name = code;
QUORVEL_UNTEXTED_EVENT_CODES(QUORVEL_DECLARE_UNTEXTED_CODE)
#undef QUORVEL_DECLARE_UNTEXTED_CODE

enum class EventLevel : int32_t { Custom = 0, Warning = 1, Error = 2, System = 3 };

EventLevel LevelOf(EventCode code);
const char* LevelName(EventLevel level);

// The code's fixed text, or null when the code has no entry.
const char* EventText(EventCode code);

// Number of entries of the table (175: the system's 174 and 200302, the
// warning that telegrams were dropped while a reader held the stream file).
int EventTextCount();

}  // namespace quorvel
