// Every named download code is an entry of the event table.
#include <gtest/gtest.h>

#include "device_link/EventCodes.h"
#include "download/DownloadCodes.h"

namespace quorvel {
namespace {

TEST(DownloadCodes, EveryNameHasATableText) {
  for (EventCode code : kDownloadCodes) EXPECT_NE(EventText(code), nullptr) << code;
}

}  // namespace
}  // namespace quorvel
