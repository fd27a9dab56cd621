// The user's interruption: Ctrl-C, SIGTERM and SIGHUP only set a flag, which every stage of a
// render checks between frames and FFmpeg while it waits for input.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

namespace lumov::tool {

void InstallInterruptHandler();
bool Interrupted();

// Tells FFmpeg to give up a read or write that waits once the user interrupts the tool.
AVIOInterruptCB InterruptCallback();

}  // namespace lumov::tool
