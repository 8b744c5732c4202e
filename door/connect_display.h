// The connect display: opens the caller's line with the door file's port settings and shows
// the connection summary, with upload credit removal inside it.
#pragma once

namespace quorvane {

struct CallState;
class SerialDriver;

void connect_display(CallState& state, SerialDriver& driver);

}  // namespace quorvane
