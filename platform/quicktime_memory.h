#pragma once
// The desktop memory manager's pointer blocks and relocatable blocks, as the
// movie and sound-converter calls hand them over. Blocks never move: a handle
// keeps its block while it shrinks or grows within the size it was made with,
// and a locked handle refuses to grow beyond it, so a pointer taken from a
// locked handle stays valid. New blocks are cleared.

#include <cstdint>

#include "platform/quicktime_types.h"

using Ptr = char*;
using Handle = Ptr*;

// Null and MemError() kMemFullErr or kParamErr on failure. The caller owns the
// block and disposes it with DisposePtr or DisposeHandle; null is ignored.
Ptr NewPtr(int32_t size);
Handle NewHandle(int32_t size);
void DisposePtr(Ptr block);
void DisposeHandle(Handle handle);

int32_t GetPtrSize(Ptr block);        // 0 for null
int32_t GetHandleSize(Handle handle); // 0 for null
// Grows within the size the handle was made with, or anywhere while unlocked.
OSErr SetHandleSize(Handle handle, int32_t size);
void HLock(Handle handle);
void HUnlock(Handle handle);
void MoveHHi(Handle handle); // blocks never move: nothing to do

// The result of the calling thread's last memory call above.
OSErr MemError();
