// How the process heap holds large blocks (the POSIX entry sets it up first thing).
#pragma once

namespace ortanvel {

// Every block of 128 KiB or more gets a mapping of its own, handed back to the system when it is
// freed. Left to itself, glibc raises that bound to the largest block freed so far (up to 32 MiB),
// so a run that has read and sent a long script keeps the freed texts' pages resident and takes
// fresh ones for the next long text beside them. Called before the first large block.
void ReturnLargeBlocksWhenFreed() noexcept;

}  // namespace ortanvel
