/*
 * Builds and creates, one level at a time, the folder for one adapter's files, returning the path
 * with a trailing '/' or "" as soon as any step fails. The base is the configured output path,
 * else a two-level folder below APPDATA that is created on the way.
 */
#include "device_link/core/AdapterFolder.h"

#include <cstdio>

#include "device_link/core/LibraryPaths.h"
#include "platform/Folders.h"

namespace quorvel {

std::string MakeAdapterFolder(int32_t driverIndex, int32_t hexAddress, int32_t usbNumber, std::string_view subFolder) {
  std::string base = Paths().OutputPath();
  // Only an empty configured output path falls back to APPDATA; a set path is used as it is and is
  // not created here.
  if (base.empty()) {
    std::string appData = EnvironmentFolder("APPDATA");
    if (appData.empty()) return {};
    base = appData + "/HARVOLT";
    if (!CreateFolder(base)) return {};
    base += "/Quorvel";
    if (!CreateFolder(base)) return {};
  }
  char adapterFolder[80];
  // For example, driver 3, HEX address 5 and USB number 1 give "/Driver03_Adapter-HEX05-USB01".
  std::snprintf(adapterFolder, sizeof adapterFolder, "/Driver%02d_Adapter-HEX%02d-USB%02d",
                static_cast<int>(driverIndex), static_cast<int>(hexAddress), static_cast<int>(usbNumber));
  std::string folder = base + adapterFolder;
  if (!CreateFolder(folder)) return {};
  folder += "/";
  folder += subFolder;
  if (!CreateFolder(folder)) return {};
  return folder + "/";
}

}  // namespace quorvel
