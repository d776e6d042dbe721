// The software download's side of the export layer: the download machine of
// each slot, which QVL_DriverLoad installs when it creates the slot, and the
// way the download exports reach it.
#pragma once

namespace quorvel {

class AdapterDriver;
class StateMachineSoftwareDownload;

// Installs the slot's download machine; once, before an adapter is selected.
void AttachSoftwareDownload(AdapterDriver& driver);
// The slot's download machine; null when none was installed.
StateMachineSoftwareDownload* SoftwareDownloadOf(AdapterDriver& driver);

}  // namespace quorvel
