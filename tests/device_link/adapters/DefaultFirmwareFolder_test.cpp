// With an empty firmware folder both adapter kinds read their image from
// "adapterFirmware/" below the current directory; the build writes the
// simulator's images there in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "device_link/adapters/AdapterScan.h"
#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

class DefaultFirmwareFolderTest : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    saved_ = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    SimulatorFixture::TearDown();
  }

  // Loads the firmware of one adapter of each kind from the empty folder
  // while the current directory is `folder`.
  std::pair<EventCode, EventCode> LoadBothIn(const std::string& folder) {
    Sim().Clear();
    Sim().AddFx2Adapter();
    Sim().AddEzUsbAdapter();
    EXPECT_EQ(ScanAdapters(), 2);
    std::filesystem::current_path(folder);
    std::vector<AdapterDescriptor> list = ScannedAdapters::Instance().List();
    EzUsbInterface ez("", list[0], events_.Logger());
    CyUsbInterface cy("", list[1], events_.Logger());
    EXPECT_EQ(ez.Open(), 0);
    EXPECT_EQ(cy.Open(), 0);
    return {ez.CheckFirmware(), cy.CheckFirmware()};
  }

  std::filesystem::path saved_;
  testing::EventRecorder events_;
};

TEST_F(DefaultFirmwareFolderTest, ImagesComeFromBelowTheCurrentDirectory) {
  const std::string build = QUORVEL_TEST_BINARY_DIR;
  ASSERT_TRUE(std::filesystem::exists(build + "/adapterFirmware/CyUSB/current.bin")) << "built with the library";
  ASSERT_TRUE(std::filesystem::exists(build + "/adapterFirmware/EzUSB/current.bix")) << "built with the library";
  EXPECT_EQ(LoadBothIn(build), std::make_pair(EventCode{0}, EventCode{0}));

  testing::TempFolder elsewhere;
  EXPECT_EQ(LoadBothIn(elsewhere.Path()), std::make_pair(EventCode{100902}, EventCode{100902}));
}

}  // namespace
}  // namespace quorvel
