#pragma once

// The daemon sidecar: started once when the shell is ready, its standard error copied to ours,
// killed on the final exit event.

namespace vellumcord {

class WorkerPool;
class DaemonChild;

// Starts "vellumcord-daemon" beside the running executable. Never fails: problems are written
// to standard error as "[cockpit] " lines and start-up continues.
void launchDaemon(DaemonChild& child, WorkerPool& workers);

// Takes the handle out of `child` (if any), kills the daemon, closes its input and reaps it.
void stopDaemon(DaemonChild& child);

}
