// The names with which the log-item grid and the CSV export show the type of
// a TLX log record and the code of a broadcast. Constants; any thread.
#pragma once

namespace dosiran {

// By TelegramType 0 to 7.
extern const char* const TelegramTypeNames[8];
// By broadcast code, the low four bits of a broadcast's control byte; codes
// 11 to 15 have empty names.
extern const char* const BroadcastCodeNames[16];

}  // namespace dosiran
