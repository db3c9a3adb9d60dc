#pragma once
// The reply rule every exchange shares: send the request, open the reply,
// read it whole through the caller's reader, and turn every failure into a
// false result with one log line, so that nothing of a bad reply is applied.

#include <functional>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

struct ReplyExpectation {
    const char* name; // message name without the prefix
    int minVersion;
    int maxVersion;
    const char* versionText = "unsupported version";
    const char* errorVersionText = "unsupported version";
};

// The reply each exchange expects.
namespace ReplyRules {
extern const ReplyExpectation genre;
extern const ReplyExpectation artist;
extern const ReplyExpectation cd;
extern const ReplyExpectation ok;
extern const ReplyExpectation update;
extern const ReplyExpectation musicSource;
extern const ReplyExpectation metaData;
} // namespace ReplyRules

// True when the expected reply came and the reader returned without throwing.
// operation names the exchange in "Exception in <operation>".
bool runServerExchange(const BufferDataOutput& request, const char* operation,
                       const ReplyExpectation& expected,
                       const std::function<void(DataInput& input, int version)>& reader);
// The reading half of runServerExchange, over reply bytes already received.
bool readServerReply(const unsigned char* reply, int length, const char* operation,
                     const ReplyExpectation& expected,
                     const std::function<void(DataInput& input, int version)>& reader);

// Runs build on the request; false, with the exchange's log line, when it
// throws (a text too long for its length field), so nothing is sent.
bool buildServerRequest(BufferDataOutput& request, const char* operation,
                        const std::function<void(BufferDataOutput& request)>& build);
