// AdapterFolder: the folder of one adapter's files below the output folder,
// "<base>/Driver%02d_Adapter-HEX%02d-USB%02d/<subFolder>/".
//
// The base is the folder set with QVL_SetOutputPath, else "APPDATA" +
// "/HARVOLT/Quorvel". Missing folders are created on the way. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The folder with a trailing '/'; "" when it cannot be made.
std::string MakeAdapterFolder(int32_t driverIndex, int32_t hexAddress, int32_t usbNumber, std::string_view subFolder);

}  // namespace quorvel
