// Reads arbitrary bytes as identification-service replies: the first byte
// picks the reply class, the rest is the reply as the transport hands it on.
// Inputs whose first byte is 0xF0 or more also go through the HTTP reply parser.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "services/http_client.h"
#include "services/server_messages.h"

namespace {

// The kind indexes names and maxVersion and also selects the case below, so all three must stay in
// the same order; a new reply class needs an entry in each, and a larger modulus.
void readReply(int kind, DataInput& input) {
    static const char* const names[] = {
        MessageName::SongResponse,   MessageName::GenreResponse,      MessageName::ArtistResponse,
        MessageName::CDResponse,     MessageName::OKResponse,         MessageName::MetaDataResponse,
        MessageName::UpdateResponse, MessageName::MusicSourceResponse};
    static const int maxVersion[] = {6, 1, 4, 1, 2, 2, 1, 5};
    // Folds any first byte onto the eight classes: 0xF3 is 243, which leaves 3, the CD reply.
    kind %= 8;
    int version = 0;
    // Kind 7 passes 5 for both version numbers, while the others pass 1 and their own maximum. Any
    // result but Expected ends here, before a reader runs.
    if (openReply(input, names[kind], kind == 7 ? 5 : 1, maxVersion[kind], version) !=
        ReplyOpen::Expected)
        return;
    switch (kind) {
    case 0: {
        SongReply reply;
        readSongReply(input, version, reply);
        break;
    }
    case 1: {
        GenreReply reply;
        readGenreReply(input, reply);
        break;
    }
    case 2: {
        ArtistReply reply;
        readArtistReply(input, version, reply);
        break;
    }
    case 3: {
        std::vector<std::unique_ptr<SongDescription>> songs;
        readCDReply(input, songs);
        break;
    }
    case 4: {
        OKReply reply;
        readOKReply(input, version, reply);
        break;
    }
    case 5: {
        MetaDataReply reply;
        readMetaDataReply(input, version, reply);
        break;
    }
    case 6: {
        UpdateReply reply;
        readUpdateReply(input, reply);
        break;
    }
    default: {
        MusicSourceReply reply;
        readMusicSourceReply(input, reply);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At least one byte is needed for the kind, and the upper bound keeps the cast to int in
    // range.
    if (size < 1 || size > (1u << 20)) return 0;
    const int kind = data[0];
    BufferDataInput input(data + 1, static_cast<int>(size - 1));
    // A protocol error is an accepted outcome; an exception of another type leaves the function
    // and ends the run.
    try {
        readReply(kind, input);
    } catch (const ServerProtocolError&) {
    }
    // The sixteen values from 0xF0 to 0xFF cover each of the eight kinds twice. The parser gets
    // the bytes after the first again, however far the reader came.
    if (kind >= 0xF0) {
        int status = 0;
        parseHTTPResponse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), status);
    }
    return 0;
}
