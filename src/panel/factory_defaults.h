// Factory defaults: while its front-panel button is pressed, the Ethernet
// interface gets the factory address and the NTP, resolver and interface
// settings are replaced by factory copies, keeping ".bak" backups.
#pragma once

namespace solvane {

struct Daemon;

// Looks at the button (line 88, active low) and runs the sequence once per
// press; result always 0. Monitor thread only.
int NtpDefault(Daemon& d);

}  // namespace solvane
