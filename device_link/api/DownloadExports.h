// The software download's side of the export layer: the download machine of
// each slot, which QVL_DriverLoad installs when it creates the slot.
#pragma once

namespace quorvel {

class AdapterDriver;

// Installs the slot's download machine; once, before an adapter is selected.
void AttachSoftwareDownload(AdapterDriver& driver);

}  // namespace quorvel
