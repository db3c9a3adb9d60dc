/*
 * Parses the three Vorbis headers through libogg and libvorbis, then builds a fresh stream around
 * the edited comment list. openWith saves raw copies of the identification and setup headers and
 * leaves any bytes already buffered in the sync state, from where write carries on reading. write
 * pulls audio packets through fetchNextPacket, recounts their positions and pages them anew under
 * the old serial number. The live flags record what has been initialised, so clear can release a
 * state that was only partly opened. A state must come from create, because clear reads those
 * flags before anything else has set them.
 */
#include "audiofiles/ogg_comment_rewriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Also the limit for the first page: openWith reads one chunk before it asks for that page, so the
// page must end within the first 4096 bytes.
constexpr int chunkSize = 4096;

size_t standardRead(void* buffer, size_t size, size_t count, void* source) {
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

size_t standardWrite(const void* buffer, size_t size, size_t count, void* sink) {
    return std::fwrite(buffer, size, count, static_cast<FILE*>(sink));
}

// The packet's bytes belong to the libogg stream and are overwritten as later pages go in, hence
// the copy. At least one byte is allocated, so null means a failed allocation even for an empty
// packet.
unsigned char* copyPacket(const ogg_packet& packet, int& length) {
    length = static_cast<int>(packet.bytes);
    auto* copy = static_cast<unsigned char*>(std::malloc(packet.bytes > 0 ? packet.bytes : 1));
    if (copy != nullptr && packet.bytes > 0) std::memcpy(copy, packet.packet, packet.bytes);
    return copy;
}

// Reads one chunk into the sync state; the count read.
size_t readChunk(OggCommentRewriter* s) {
    // A failed buffer and an exhausted source both come back as 0, which callers treat as the end
    // of input.
    char* buffer = ogg_sync_buffer(&s->sync, chunkSize);
    if (buffer == nullptr) return 0;
    const size_t bytes = s->readFunction(buffer, 1, chunkSize, s->source);
    ogg_sync_wrote(&s->sync, static_cast<long>(bytes));
    return bytes;
}

void writeBytes(oggpack_buffer* packer, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        oggpack_write(packer, static_cast<unsigned char>(text[i]), 8);
}

// Items are one byte long, so the write function's result is a byte count and a short write shows
// up as a mismatch.
bool writePage(OggCommentRewriter* s, void* sink, const ogg_page& page) {
    if (s->writeFunction(page.header, 1, page.header_len, sink) !=
        static_cast<size_t>(page.header_len)) {
        std::fputs("Bumming out\n", stderr);
        return false;
    }
    if (s->writeFunction(page.body, 1, page.body_len, sink) != static_cast<size_t>(page.body_len)) {
        std::fputs("Bumming out 2\n", stderr);
        return false;
    }
    return true;
}

// The next audio packet of the first logical stream; false at its end.
bool fetchNextPacket(OggCommentRewriter* s, ogg_packet* packet, ogg_page* page) {
    for (;;) {
        // Packets already queued come first; these may include audio that arrived with the header
        // pages.
        if (ogg_stream_packetout(&s->stream, packet) > 0) return true;
        // Tested only after the queue is empty, so the packets of the last page are still handed
        // out.
        if (s->inputEnded) return false;
        while (ogg_sync_pageout(&s->sync, page) <= 0) {
            if (readChunk(s) == 0) return false;
        }
        // A page of another stream ends the first one; it is written as read
        // once the first stream is closed.
        if (ogg_page_serialno(page) != s->serialNumber) {
            // extraPage tells write that page holds a foreign page which has been taken from the
            // sync state but not yet written.
            s->inputEnded = true;
            s->extraPage = true;
            return false;
        }
        if (ogg_page_eos(page)) s->inputEnded = true;
        ogg_stream_pagein(&s->stream, page);
    }
}

// The message is set before clear, which carries it over while it zeroes everything else. The
// messages are string literals, so nobody frees them.
int failOpen(OggCommentRewriter* s, const char* error) {
    s->error = error;
    OggCommentRewriter::clear(s);
    return -1;
}

} // namespace

OggCommentRewriter* OggCommentRewriter::create() {
    // Zeroed memory means all live flags are false and all pointers null, so the first clear in
    // openWith has nothing to release. Null is returned when the allocation fails.
    auto* state = static_cast<OggCommentRewriter*>(std::calloc(1, sizeof(OggCommentRewriter)));
    return state;
}

int OggCommentRewriter::open(OggCommentRewriter* state, void* input) {
    return openWith(state, input, standardRead, standardWrite);
}

int OggCommentRewriter::openWith(OggCommentRewriter* s, void* source, ReadFunction read,
                                 WriteFunction write) {
    if (s == nullptr) return -1;
    // Lets a used state be opened again without leaking its previous stream.
    clear(s);
    s->error = nullptr;
    s->source = source;
    s->readFunction = read;
    s->writeFunction = write;
    ogg_sync_init(&s->sync);
    // Each live flag is set right after its init call, so a failure further down releases just
    // what exists.
    s->syncLive = true;

    const size_t bytes = readChunk(s);
    ogg_page page;
    // A chunk shorter than 4096 bytes means the source ran out, which decides between the two
    // messages.
    if (ogg_sync_pageout(&s->sync, &page) != 1)
        return failOpen(s, bytes < static_cast<size_t>(chunkSize)
                               ? "Input truncated or empty."
                               : "Input is not an Ogg bitstream.");
    // Kept for two uses: the new stream is written under it, and pages are compared with it to
    // find where the first stream ends.
    s->serialNumber = ogg_page_serialno(&page);
    ogg_stream_init(&s->stream, s->serialNumber);
    s->streamLive = true;
    vorbis_info_init(&s->info);
    vorbis_comment_init(&s->comment);
    s->headersLive = true;

    if (ogg_stream_pagein(&s->stream, &page) < 0)
        return failOpen(s, "Error reading first page of Ogg bitstream.");
    ogg_packet packet;
    if (ogg_stream_packetout(&s->stream, &packet) != 1)
        return failOpen(s, "Error reading initial header packet.");
    if (vorbis_synthesis_headerin(&s->info, &s->comment, &packet) < 0)
        return failOpen(s, "Ogg bitstream does not contain vorbis data.");
    s->identification = copyPacket(packet, s->identificationLength);
    if (s->identification == nullptr) return failOpen(s, "Out of memory.");

    // Counts the headers after the identification header: at 0 the comment header is due, at 1 the
    // setup header. The inner loop uses up the buffered pages and the outer one reads more.
    int taken = 0;
    while (taken < 2) {
        while (taken < 2) {
            const int result = ogg_sync_pageout(&s->sync, &page);
            if (result == 0) break;
            if (result < 0) continue; // lost sync: skip to the next page
            ogg_stream_pagein(&s->stream, &page);
            while (taken < 2) {
                const int got = ogg_stream_packetout(&s->stream, &packet);
                if (got == 0) break;
                // A header that does not parse would be written back as it
                // is, or leave the block sizes unknown: refuse the stream.
                if (got < 0 || vorbis_synthesis_headerin(&s->info, &s->comment, &packet) < 0)
                    return failOpen(s, "Corrupt secondary header.");
                // Only the setup header is saved raw. The comment header now lives parsed in
                // s->comment, and write packs it again.
                if (taken == 1) {
                    s->setup = copyPacket(packet, s->setupLength);
                    if (s->setup == nullptr) return failOpen(s, "Out of memory.");
                }
                ++taken;
            }
        }
        // This read also happens once both headers are in, when reaching the end is no error; what
        // it reads waits in the sync state for write.
        if (readChunk(s) == 0 && taken < 2) return failOpen(s, "EOF before end of vorbis headers.");
    }

    // A caller may clear the comment list, which frees libvorbis's vendor string, so write uses
    // this copy instead.
    const char* vendor = s->comment.vendor != nullptr ? s->comment.vendor : "";
    s->vendor = static_cast<char*>(std::malloc(std::strlen(vendor) + 1));
    if (s->vendor == nullptr) return failOpen(s, "Out of memory.");
    std::strcpy(s->vendor, vendor);
    return 0;
}

vorbis_comment* OggCommentRewriter::comments(OggCommentRewriter* state) {
    // Null before a successful open and after a failed one, since clear resets headersLive.
    return state != nullptr && state->headersLive ? &state->comment : nullptr;
}

int OggCommentRewriter::write(OggCommentRewriter* s, void* sink) {
    if (s == nullptr) return -1;
    // write frees both headers at its end, whether it succeeded or not, so a second call stops
    // here.
    if (s->identification == nullptr || s->setup == nullptr) {
        s->error = "No headers to write.";
        return -1;
    }
    s->inputEnded = false;
    s->extraPage = false;

    oggpack_buffer packer;
    oggpack_writeinit(&packer);
    // Type byte 3 and the word "vorbis" begin a comment header; the vendor text, the comment count
    // and the length-prefixed comments follow.
    oggpack_write(&packer, 3, 8);
    writeBytes(&packer, "vorbis", 6);
    const size_t vendorLength = std::strlen(s->vendor);
    oggpack_write(&packer, static_cast<unsigned long>(vendorLength), 32);
    writeBytes(&packer, s->vendor, vendorLength);
    oggpack_write(&packer, static_cast<unsigned long>(s->comment.comments), 32);
    for (int i = 0; i < s->comment.comments; ++i) {
        // The count is already packed, so a null entry still has to take its place, as a comment
        // of length zero.
        if (s->comment.user_comments[i] == nullptr) {
            oggpack_write(&packer, 0, 32);
            continue;
        }
        const int length = s->comment.comment_lengths[i];
        oggpack_write(&packer, static_cast<unsigned long>(length), 32);
        writeBytes(&packer, s->comment.user_comments[i], static_cast<size_t>(length));
    }
    // The framing bit that ends the header; oggpack_bytes rounds it up to a whole byte.
    oggpack_write(&packer, 1, 1);

    // The three packets only borrow their bytes, because ogg_stream_packetin copies them into the
    // stream.
    ogg_packet identification = {};
    identification.packet = s->identification;
    identification.bytes = s->identificationLength;
    identification.b_o_s = 1;
    ogg_packet comments = {};
    comments.packet = oggpack_get_buffer(&packer);
    comments.bytes = oggpack_bytes(&packer);
    comments.packetno = 1;
    ogg_packet setup = {};
    setup.packet = s->setup;
    setup.bytes = s->setupLength;
    setup.packetno = 2;

    ogg_stream_state out;
    ogg_stream_init(&out, s->serialNumber);
    ogg_stream_packetin(&out, &identification);
    ogg_stream_packetin(&out, &comments);
    ogg_stream_packetin(&out, &setup);

    bool whole = true;
    ogg_page page;
    // Flushing until nothing is left closes the last header page, so the first audio packet starts
    // on a new page, as Vorbis requires.
    while (whole && ogg_stream_flush(&out, &page))
        whole = writePage(s, sink, page);

    ogg_int64_t granule = 0;
    bool flushNext = false;
    bool pageNext = false;
    ogg_packet packet;
    ogg_page inputPage;
    while (whole && fetchNextPacket(s, &packet, &inputPage)) {
        const int blockSize = vorbis_packet_blocksize(&s->info, &packet);
        // Consecutive blocks overlap, so a packet adds a quarter of both sizes together: 2048
        // after 256 gives (2048 + 256) / 4 = 576 samples. The first packet has no predecessor and
        // adds none.
        const int contribution =
            s->previousBlockSize == 0 ? 0 : (blockSize + s->previousBlockSize) / 4;
        s->previousBlockSize = blockSize;
        granule += contribution;
        // The flags were set by the previous packet and act before this one is queued, so a page
        // cut here ends with that packet and bears its position. A flush forces the page out;
        // pageout gives one only when enough data has gathered.
        if (flushNext) {
            if (ogg_stream_flush(&out, &page)) whole = writePage(s, sink, page);
        } else if (pageNext) {
            if (ogg_stream_pageout(&out, &page)) whole = writePage(s, sink, page);
        }
        flushNext = false;
        pageNext = false;
        if (!whole) break;
        // libogg reports a position only for the last packet completed on a page; the others
        // arrive with -1 and get the running count.
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
            ogg_stream_packetin(&out, &packet);
        } else {
            // The count has run past the position stored in the stream, as when the last block is
            // cut short. With a count of 5000 and a stored 4800, granule falls back to 4800 and
            // the page is flushed so that it ends on that position.
            if (granule > packet.granulepos) {
                granule = packet.granulepos;
                flushNext = true;
            } else {
                pageNext = true;
            }
            ogg_stream_packetin(&out, &packet);
        }
    }

    // Pages are cut before a packet is queued, so the last audio packet is still pending here and
    // its page gets the end-of-stream mark.
    out.e_o_s = 1;
    while (whole && ogg_stream_flush(&out, &page))
        whole = writePage(s, sink, page);
    // Must come before the next sync call, because inputPage points into the sync buffer.
    if (whole && s->extraPage) whole = writePage(s, sink, inputPage);

    // Every later page is copied as it is; pages of the first stream after
    // its end would leave it split in two, so such input is refused.
    bool interleaved = false;
    while (whole) {
        const int result = ogg_sync_pageout(&s->sync, &page);
        if (result < 0) {
            // Skipped bytes do not stop the copying, so lastError can hold this text although
            // write returns 0.
            s->error = "Corrupt or missing data, continuing...";
            continue;
        }
        if (result == 0) {
            if (readChunk(s) == 0) break;
            continue;
        }
        if (ogg_page_serialno(&page) == s->serialNumber) {
            interleaved = true;
            break;
        }
        whole = writePage(s, sink, page);
    }

    ogg_stream_clear(&out);
    oggpack_writeclear(&packer);
    std::free(s->identification);
    s->identification = nullptr;
    std::free(s->setup);
    s->setup = nullptr;
    // Tested before whole, which is still true when the loop stopped at an interleaved page.
    if (interleaved) {
        s->error = "Interleaved streams are not supported.";
        return -1;
    }
    if (!whole) {
        s->error = "Error writing stream to output. Output stream may be corrupted or truncated.";
        return -1;
    }
    return 0;
}

const char* OggCommentRewriter::lastError(const OggCommentRewriter* state) {
    return state != nullptr ? state->error : nullptr;
}

void OggCommentRewriter::clear(OggCommentRewriter* s) {
    if (s == nullptr) return;
    // Saved across the memset, so that lastError still answers after a failed open has cleared the
    // state.
    const char* error = s->error;
    if (s->syncLive) ogg_sync_clear(&s->sync);
    if (s->streamLive) ogg_stream_clear(&s->stream);
    if (s->headersLive) {
        vorbis_comment_clear(&s->comment);
        vorbis_info_clear(&s->info);
    }
    std::free(s->identification);
    std::free(s->setup);
    std::free(s->vendor);
    // Resets the live flags and pointers, which makes a second clear harmless, and
    // previousBlockSize, so the next stream's first packet counts no samples.
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->error = error;
}

void OggCommentRewriter::destroy(OggCommentRewriter* state) {
    if (state == nullptr) return;
    clear(state);
    std::free(state);
}
