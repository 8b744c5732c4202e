// Queued downloads: the menu that sends the caller's queued files (door/download_queue.h
// takes them out of the queue and puts them back) or removes them.
#pragma once

#include "door/download_queue.h"

namespace quorvane {

class SerialDriver;
struct CallState;

// The main sequence's three steps. count_queued_files takes the caller's entries out of the
// queue and returns their number (also left in state.queued_file_count); with none, nothing is
// held and no menu follows. offer_queued_files runs the menu until Q; if the call ends inside
// it (carrier lost, a failure), it puts the pending entries back before the exception goes on.
// rewrite_download_queue puts the pending entries back; it does nothing when they are already
// back, so calling it after any path is safe.
int count_queued_files(CallState& state);
void offer_queued_files(CallState& state, SerialDriver& driver);
void rewrite_download_queue(CallState& state);

}  // namespace quorvane
