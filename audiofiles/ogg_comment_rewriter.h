#pragma once
// Replaces the comment header of an Ogg Vorbis stream without decoding its
// audio: open reads the three header packets, the caller edits the comment
// list, write sends the identification header, the new comment header, the
// setup header and the first stream's audio packets (re-paged) to a sink,
// then copies every later page unchanged. Works in constant memory apart
// from libogg's page buffers.
//
// Call order: create, open (or openWith), comments and edits, write, destroy.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>

struct OggCommentRewriter {
    using ReadFunction = size_t (*)(void* buffer, size_t size, size_t count, void* source);
    using WriteFunction = size_t (*)(const void* buffer, size_t size, size_t count, void* sink);

    // A new state with every field zero; destroy frees it.
    static OggCommentRewriter* create();
    // openWith over the standard stream functions; input is a FILE*.
    static int open(OggCommentRewriter* state, void* input);
    // 0 when the three headers were read; -1 with lastError set and the rest
    // of the state released.
    static int openWith(OggCommentRewriter* state, void* source, ReadFunction read,
                        WriteFunction write);
    // The list to edit; the vendor text is held apart and always kept.
    static vorbis_comment* comments(OggCommentRewriter* state);
    // 0 when the whole input was copied to sink; -1 with lastError set. Uses
    // up the saved headers: a second write needs a new open.
    static int write(OggCommentRewriter* state, void* sink);
    static const char* lastError(const OggCommentRewriter* state);
    // Releases everything but the last error.
    static void clear(OggCommentRewriter* state);
    static void destroy(OggCommentRewriter* state); // null is ignored

    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_comment comment;
    vorbis_info info;
    ReadFunction readFunction;
    WriteFunction writeFunction;
    void* source;
    int serialNumber;
    unsigned char* identification;
    int identificationLength;
    unsigned char* setup;
    int setupLength;
    const char* error;
    char* vendor;
    int previousBlockSize;
    bool extraPage;
    bool inputEnded;
    // Which parts of libogg and libvorbis state are live.
    bool syncLive;
    bool streamLive;
    bool headersLive;
};
