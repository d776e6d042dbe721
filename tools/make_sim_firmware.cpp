// Writes the simulated adapters' firmware images into a folder in the layout
// that the library reads: "<folder>/CyUSB/current.bin" and
// "<folder>/EzUSB/current.bix". The build runs it for "<build>/adapterFirmware",
// so that the programs started in the build folder with an empty firmware
// folder find images for the simulator.
#include <cstdio>

#include "sim/SimFirmwareImage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (!quorvel::SimFirmwareImage::WriteImages(argv[1])) {
    std::fprintf(stderr, "%s: cannot write the images into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
