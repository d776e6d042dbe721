// quorvel-demo: a small client of libquorvel.so that shows what the library
// does on this machine: it loads a driver slot and prints the slot's state.
#include <cstdio>
#include <cstring>

#include "quorvel.h"

namespace {

int32_t PrintEvent(intptr_t, const EventRecord* record) {
  std::printf("%s %-40s %7d %s\n", record->time, record->source, record->code, record->text);
  return 0;
}

}  // namespace

int main() {
  char version[] = "unknown";
  QVL_QuorvelVersion(version);
  std::printf("Quorvel %s\n", version);

  EventCode rc = QVL_DriverLoad(1, 1, "", PrintEvent, 0);
  char text[512];
  std::memset(text, ' ', 511);
  text[511] = '\0';
  QVL_TlxEventText(rc, text);
  std::printf("QVL_DriverLoad: %d %s\n", rc, text);

  DriverStatusRecord status{};
  if (QVL_DriverStatus(0, &status) == QVL_OK) {
    std::printf("slot 0: USB %d, HEX %d, token %d/%d, firmware %s, connection status 0x%04X\n",
                status.usbNumber, status.hexAddress, status.token, status.nextToken, status.firmwareVersion,
                status.connectionStatus);
  }
  QVL_DriverUnload();
  return 0;
}
