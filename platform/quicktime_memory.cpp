#include "platform/quicktime_memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local OSErr lastMemoryError = kQTNoErr;

// A pointer block carries its size in front of the bytes it hands out; the
// header keeps the bytes aligned for any type.
struct alignas(std::max_align_t) PtrHeader {
    int32_t size;
};

// The master pointer comes first, so a Handle (pointer to it) is a pointer
// to the whole record.
struct HandleRecord {
    char* data;
    int32_t size;
    int32_t capacity;
    bool locked;
};

HandleRecord* recordOf(Handle handle) {
    return reinterpret_cast<HandleRecord*>(handle);
}

OSErr result(OSErr error) {
    lastMemoryError = error;
    return error;
}

} // namespace

Ptr NewPtr(int32_t size) {
    if (size < 0) {
        result(kQTParamErr);
        return nullptr;
    }
    void* block = std::calloc(1, sizeof(PtrHeader) + static_cast<size_t>(size));
    if (block == nullptr) {
        result(kQTMemFullErr);
        return nullptr;
    }
    static_cast<PtrHeader*>(block)->size = size;
    result(kQTNoErr);
    return reinterpret_cast<Ptr>(static_cast<PtrHeader*>(block) + 1);
}

void DisposePtr(Ptr block) {
    if (block != nullptr) std::free(reinterpret_cast<PtrHeader*>(block) - 1);
    result(kQTNoErr);
}

int32_t GetPtrSize(Ptr block) {
    return block != nullptr ? (reinterpret_cast<PtrHeader*>(block) - 1)->size : 0;
}

Handle NewHandle(int32_t size) {
    if (size < 0) {
        result(kQTParamErr);
        return nullptr;
    }
    auto* record = static_cast<HandleRecord*>(std::calloc(1, sizeof(HandleRecord)));
    // One byte at least, so an empty handle still has a block to point at.
    char* data = static_cast<char*>(std::calloc(1, static_cast<size_t>(size > 0 ? size : 1)));
    if (record == nullptr || data == nullptr) {
        std::free(record);
        std::free(data);
        result(kQTMemFullErr);
        return nullptr;
    }
    record->data = data;
    record->size = size;
    record->capacity = size > 0 ? size : 1;
    result(kQTNoErr);
    return &record->data;
}

void DisposeHandle(Handle handle) {
    if (handle != nullptr) {
        std::free(recordOf(handle)->data);
        std::free(recordOf(handle));
    }
    result(kQTNoErr);
}

int32_t GetHandleSize(Handle handle) {
    return handle != nullptr ? recordOf(handle)->size : 0;
}

OSErr SetHandleSize(Handle handle, int32_t size) {
    if (handle == nullptr || size < 0) return result(kQTParamErr);
    HandleRecord* record = recordOf(handle);
    if (size > record->capacity) {
        if (record->locked) return result(kQTMemLockedErr);
        char* grown = static_cast<char*>(std::realloc(record->data, static_cast<size_t>(size)));
        if (grown == nullptr) return result(kQTMemFullErr);
        std::memset(grown + record->capacity, 0, static_cast<size_t>(size - record->capacity));
        record->data = grown;
        record->capacity = size;
    } else if (size > record->size) {
        // Bytes once used and given up are cleared before they are handed out again.
        std::memset(record->data + record->size, 0, static_cast<size_t>(size - record->size));
    }
    record->size = size;
    return result(kQTNoErr);
}

void HLock(Handle handle) {
    if (handle != nullptr) recordOf(handle)->locked = true;
    result(kQTNoErr);
}

void HUnlock(Handle handle) {
    if (handle != nullptr) recordOf(handle)->locked = false;
    result(kQTNoErr);
}

void MoveHHi(Handle handle) {
    result(kQTNoErr);
}

OSErr MemError() {
    return lastMemoryError;
}
