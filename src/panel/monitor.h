// The front-panel monitor: sets up the panel and DAC lines, then once per
// pass decides the time reference in use, shows it on the reference LED,
// logs its changes, and runs the alarm, antenna, leap-second and
// factory-defaults steps and the lamp test.
#pragma once

#include "telemetry/insight_state.h"

namespace solvane {

struct Daemon;

// Thread entry. Passes run while the daemon runs (on the appliance, for
// ever); 0 if it ends.
int ThreadSrvLED(Daemon& d, Insight& in);
// Exports and configures the front-panel and DAC lines in their fixed order.
int init_gpio_input(Daemon& d);
// Asks "gnssconf info" which constellations the receiver navigates with and
// sets Gnss_Name ("GLONASS+GPS" unless only one is named).
void query_constellation(Daemon& d);
// One pass, ending with its 3-second sleep; publishes status.json into in.
void monitor_pass(Daemon& d, Insight& in);

}  // namespace solvane
