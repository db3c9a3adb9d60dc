#pragma once
// What the FLAC, Ogg and movie decode functions share when they fill a
// signal: how much to allocate at most, and the final cut to the caller's
// limit.

#include <cstdint>

class SignalObj;

// The values to allocate for a decode that keeps maxMs (0 or less: all):
// never more than the stream announces, and with a limit a little more than
// the limit holds, since the cut afterwards keeps no more. Stream lengths are
// claims of the file; the limit keeps a false claim from costing memory.
int allocationFor(int64_t announcedValues, int channels, int rate, int maxMs);

// Keeps the first maxMs when maxMs > 0 and the signal is longer.
void cutToLimit(SignalObj* signal, int maxMs);
