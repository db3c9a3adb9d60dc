#pragma once
// Runs the stand-in identification server on 127.0.0.1 for one test, and
// reads back its record of the requests it decoded.

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../platform/scratch_folder.h"
#include "services/service_settings.h"
#include "services/transport.h"
#include "tests/support/python_server.h"

class StandinServer {
public:
    // extra: options after the port file and the record, e.g. {"--fault", "close"}.
    explicit StandinServer(std::vector<std::string> extra = {}, int port = 0) {
        std::vector<std::string> args{STANDIN_SERVER,
                                      "--port-file",
                                      folder_ / "port",
                                      "--record",
                                      folder_ / "record.jsonl",
                                      "--lifetime",
                                      "120",
                                      "--port",
                                      std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<PythonServerProcess>(std::move(args), folder_ / "port");
    }
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    int port() const { return server_->port(); }
    std::string folder(const std::string& name) const { return folder_ / name; }
    // One JSON object per decoded request, in order.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        std::string text = readFile(folder_ / "record.jsonl");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    ScratchFolder folder_;
    std::unique_ptr<PythonServerProcess> server_;
};

// The text of a JSON member as written ("key": value), up to the next ", " at
// its own level; enough for the flat values the tests compare.
inline std::string jsonValue(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos) return "<absent>";
    size_t start = at + marker.size();
    int depth = 0;
    bool quoted = false;
    for (size_t i = start; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (depth == 0) return line.substr(start, i - start);
            --depth;
        } else if (c == ',' && depth == 0) {
            return line.substr(start, i - start);
        }
    }
    return line.substr(start);
}

// A scenario file for the server in the folder; its path.
inline std::string writeScenario(const ScratchFolder& folder, const std::string& json) {
    const std::string path = folder / "scenario.json";
    std::ofstream(path) << json;
    return path;
}

// A JSON list of 35 analysis values counting up from base.
inline std::string analysisJson(int base) {
    std::string text = "[";
    for (int i = 0; i < 35; ++i)
        text += (i ? "," : "") + std::to_string(base + i);
    return text + "]";
}

// Points the transport at the server, direct mode, short time-outs, no
// fallback; everything back to the defaults afterwards.
class TransportScope {
public:
    explicit TransportScope(int port) {
        resetServiceSettings();
        resetTransport();
        serverHost = "127.0.0.1";
        defaultServerHost = "127.0.0.1";
        serverPort = port;
        serverFallbackAllowed = false;
        socketTimeoutMilliseconds = 1000;
        connectTimeoutSeconds = 2;
        requestDeadlineSeconds = 5;
    }
    ~TransportScope() {
        resetTransport();
        resetServiceSettings();
    }
};
