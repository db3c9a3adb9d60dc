#pragma once
// One stand-in server with a scenario of its own and the transport pointed at
// it, and the hex form of hand-built (possibly malformed) replies.

#include <memory>
#include <string>

#include "foundation/data_output.h"
#include "standin_fixture.h"

struct ScriptedExchange {
    ScratchFolder folder;
    std::unique_ptr<StandinServer> server;
    std::unique_ptr<TransportScope> scope;

    explicit ScriptedExchange(const std::string& scenario) {
        server.reset(new StandinServer({"--scenario", writeScenario(folder, scenario)}));
        scope.reset(new TransportScope(server->port()));
    }
    std::vector<std::string> records() const { return server->records(); }
};

inline std::string hexOf(const BufferDataOutput& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes.data()[i] >> 4];
        text += digits[bytes.data()[i] & 15];
    }
    return text;
}

// A reply's class name and version byte.
inline void beginReply(BufferDataOutput& out, const char* name, int version) {
    out.writeUTF((std::string("music.cpp.server.") + name).c_str());
    out.writeByte(version);
}

// {"raw_replies": {"<request>": "<hex>"}}
inline std::string rawReplyScenario(const char* request, const BufferDataOutput& reply) {
    return std::string("{\"raw_replies\": {\"") + request + "\": \"" + hexOf(reply) + "\"}}";
}
