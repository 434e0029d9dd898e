#pragma once

// What each system's backend (linux/process_linux.cpp, windows/process_windows.cpp) gives the
// process code both share (process_shared.cpp). Nothing outside the three files includes it.

#include "platform/process.hpp"

namespace vellumcord::platform::backend {

struct Pipe {
    OwnedHandle read;
    OwnedHandle write;
};

// A pipe the child reads (its standard input) and one it writes (its standard output or error);
// the parent's ends are not inherited. On Windows the parent's end of an output pipe reads
// overlapped, so that a read can be cancelled.
Result<Pipe> makeInputPipe();
Result<Pipe> makeOutputPipe();

// Ends the child, or its whole group, at once.
Status kill(NativeChild& child, ProcessGroup group);
// What kill() fails with once the child has been reaped.
Error killedAfterReaping();

// Blocks until the child has ended, without reaping it: until it is reaped its process id stays
// its own.
Status waitUntilEnded(const NativeChild& child);
// Whether the child has ended, without blocking and without reaping it.
bool hasEnded(const NativeChild& child);
// After the child has ended: ends whatever is left of its group of its own.
void endGroup(NativeChild& child);
// Reaps the ended child: how it ended.
Result<ExitStatus> reap(NativeChild& child);

}

namespace vellumcord::platform {

// The child's ends of its three piped streams, closed in the parent once the child has them.
struct ChildStreams {
    OwnedHandle input;
    OwnedHandle output;
    OwnedHandle error;
};

// The three pipes of a child's standard streams (process_shared.cpp): the parent's ends go into
// `spawned`, the child's are returned.
Result<ChildStreams> pipeStandardStreams(SpawnedProcess& spawned);

}
