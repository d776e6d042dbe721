/*
 * Holds the fixed name tables that LogItemCells and BroadcastText index to show a record's type
 * and a broadcast's code as text.
 */
#include "operator/files/LogFileNames.h"

namespace dosiran {

// Indexed by item.Type(), so the order must match ValueText's cases: 0 is the float that is shown
// with its timestamp.
const char* const TelegramTypeNames[8] = {"Float+Time", "Float",   "Double",   "State",
                                          "Control",    "Request", "Response", "Broadcast"};

// Indexed by the control byte masked with 0x0F, so every code finds an entry; the grid adds a
// 16-bit number after entry 8.
const char* const BroadcastCodeNames[16] = {"Dbg",
                                            "Coldstart Req",
                                            "Coldstart",
                                            "Warmstart Req",
                                            "Warmstart",
                                            "Stop meas",
                                            "Start meas",
                                            "Reset Errors",
                                            "Control to",
                                            "Power fail",
                                            "delayed resp",
                                            "",
                                            "",
                                            "",
                                            "",
                                            ""};

}  // namespace dosiran
