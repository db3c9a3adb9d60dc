/*
 * Turns one request into a checked reply: runServerExchange sends the bytes and passes what comes
 * back to readServerReply, which opens it with openReply and runs the caller's reader on the body.
 * Refused or unreadable replies are described through noticeServerFailure, with texts read afresh
 * from the raw bytes, because the first input has already moved on. Readers report trouble by
 * throwing; the handler here turns that into false. buildServerRequest does the same for the
 * writing side and has to succeed before anything is sent.
 */
#include "services/server_exchange.h"

#include <memory>
#include <string>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "services/exchange_failures.h"
#include "services/server_messages.h"
#include "services/transport.h"

namespace {

// One line for the exception being handled, whatever was thrown: a failed
// exchange always costs one, not only with exception logging.
void logExchangeFailure(const char* operation) {
    std::string line = std::string("Exception in ") + operation;
    try {
        // A bare throw raises the current exception again so that its type can be sorted out; it
        // needs a caller inside a catch block, and ends the program anywhere else.
        throw;
    } catch (const std::exception& error) {
        line += std::string(": ") + error.what();
    } catch (const char* text) {
        line += std::string(": ") + text;
    } catch (...) {
    }
    logMessageNarrow(0, line.c_str());
}

// The reply's class name without the common prefix; "?" when unreadable.
std::string replyClassName(const unsigned char* reply, int length) {
    try {
        BufferDataInput input(reply, length);
        std::wstring name = readUTFString(input);
        if (input.failed()) return "?";
        const std::wstring prefix = L"music.cpp.server.";
        if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
        // The name is text from the reply; escaped, it cannot split the log line.
        return toNarrowString(escapeControlCharacters(name));
    } catch (...) {
        return "?";
    }
}

// The text of an error reply of version 1, as the log has it.
std::string errorReplyText(const unsigned char* reply, int length) {
    try {
        BufferDataInput input(reply, length);
        // Class name and version byte are read only to get past them; openReply has already
        // checked both.
        readUTFString(input);
        input.readByte();
        ErrorReply error = readErrorReply(input);
        return toNarrowString(escapeControlCharacters(error.message)) + ", code " +
               std::to_string(error.code);
    } catch (...) {
        return "?";
    }
}

std::string thrownText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (const char* text) {
        return text;
    } catch (...) {
    }
    return "unreadable";
}

} // namespace

namespace ReplyRules {
// These are const yet visible to other files, because the header declares them extern.
const ReplyExpectation genre{MessageName::GenreResponse, 1, 1};
const ReplyExpectation artist{MessageName::ArtistResponse, 1, 4,
                              "Unsupported version: ArtistResponse",
                              "Unsupported version: ErrorResponse"};
const ReplyExpectation cd{MessageName::CDResponse, 1, 1, "Unsupported version: CDResponse",
                          "Unsupported version: ErrorResponse"};
const ReplyExpectation ok{MessageName::OKResponse, 1, 2, "unsupported version",
                          "Unsupported version: ErrorResponse"};
const ReplyExpectation update{MessageName::UpdateResponse, 1, 1};
const ReplyExpectation musicSource{MessageName::MusicSourceResponse, 5, 5};
const ReplyExpectation metaData{MessageName::MetaDataResponse, 1, 2};
} // namespace ReplyRules

bool runServerExchange(const BufferDataOutput& request, const char* operation,
                       const ReplyExpectation& expected,
                       const std::function<void(DataInput& input, int version)>& reader) {
    int length = 0;
    std::unique_ptr<unsigned char[]> reply(
        sendRequest(request.data(), static_cast<int>(request.size()), length));
    if (!reply) return false;
    return readServerReply(reply.get(), length, operation, expected, reader);
}

bool readServerReply(const unsigned char* reply, int length, const char* operation,
                     const ReplyExpectation& expected,
                     const std::function<void(DataInput& input, int version)>& reader) {
    try {
        BufferDataInput input(reply, length);
        int version = 0;
        switch (openReply(input, expected.name, expected.minVersion, expected.maxVersion, version,
                          expected.versionText, expected.errorVersionText)) {
        case ReplyOpen::Expected:
            // A throw from the reader lands in the handler below, like one from openReply for a
            // version outside the range.
            reader(input, version);
            return true;
        case ReplyOpen::ErrorReply:
            noticeServerFailure("an error reply", errorReplyText(reply, length));
            return false;
        case ReplyOpen::OtherClass:
            logMessageNarrow(0, (std::string("Unexpected reply in ") + operation).c_str());
            noticeServerFailure("a reply of the wrong class", replyClassName(reply, length) +
                                                                  " where " + expected.name +
                                                                  " was expected");
            return false;
        }
    } catch (...) {
        logExchangeFailure(operation);
        // A reply cut off right after its class name still names it: "a malformed reply of class
        // ArtistResponse". replyClassName may handle an exception of its own, but once that ends
        // the outer one is current again, so thrownText still finds it.
        const std::string name = replyClassName(reply, length);
        noticeServerFailure(
            name == "?" ? "a malformed reply" : "a malformed reply of class " + name, thrownText());
    }
    return false;
}

bool buildServerRequest(BufferDataOutput& request, const char* operation,
                        const std::function<void(BufferDataOutput& request)>& build) {
    try {
        build(request);
        return true;
    } catch (...) {
        // The request may hold the first part of a message by now, so the caller has to drop it.
        logExchangeFailure(operation);
    }
    return false;
}
