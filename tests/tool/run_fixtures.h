#pragma once
// What the end-to-end runs share: songs long enough for a fingerprint, a
// scenario under which the stand-in server identifies every song, and a copy
// of the tool whose helper waits at a gate the test opens, so that a run can
// be held part-way without any timing.

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/services/standin_fixture.h"
#include "tests/tool/tool_child.h"
#include "tests/tool/tool_run.h"

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string address(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Songs long enough for a fingerprint (12 s at 8 kHz), each a tone of its
// own, so that no two share a fingerprint.
inline std::vector<std::string> makeSongs(const ScratchFolder& folder, int count) {
    std::vector<std::string> songs;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "song%02d.wav", i);
        const std::string path = folder / name;
        const std::string make = "sox -D -n -r 8000 -c 1 -b 16 '" + path + "' synth 12 sine " +
                                 std::to_string(200 + 37 * i) + " 2>/dev/null";
        if (std::system(make.c_str()) != 0) return {};
        songs.push_back(path);
    }
    return songs;
}

constexpr const char* kOrbinHex = "0123456789abcdef0011223344556677";

// Every song the server hears of in a request of the kind is identified;
// extra: further members of the scenario, each after a comma.
inline std::string identifyingScenario(const ScratchFolder& folder, const char* kind,
                                       const std::string& extra = "") {
    std::string analysis = "[";
    for (int i = 0; i < 35; ++i)
        analysis += (i ? ", " : "") + std::to_string(100 + i);
    const std::string path = folder / "scenario.json";
    std::ofstream(path) << "{\"songs\": [{\"match\": {\"any\": true, \"kinds\": [\"" << kind
                        << "\"]}, \"record\": {\"number\": 77, \"processed\": true, \"orbin\": \""
                        << kOrbinHex << "\", \"analysis\": " << analysis << "]}}]" << extra << "}";
    return path;
}

// Every song the server hears of by fingerprint is identified.
inline std::string identifyByFingerprintScenario(const ScratchFolder& folder) {
    return identifyingScenario(folder, "FPLookupRequest");
}

inline int countClass(const StandinServer& server, const std::string& kind) {
    int count = 0;
    for (const std::string& record : server.records())
        if (jsonValue(record, "class") == "\"" + kind + "\"") ++count;
    return count;
}

// A copy of the tool in folder/bin whose helper, each time it is started,
// leaves folder/started and then waits (a minute at most) until folder/go
// exists before it runs the real helper. Empty when it cannot be made.
inline std::string gatedTool(const ScratchFolder& folder) {
    const std::string bin = folder / "bin";
    mkdir(bin.c_str(), 0700);
    const std::string built = ORBISCAN_PATH;
    const std::string resources = built.substr(0, built.rfind('/')) + "/Contents";
    std::ofstream(bin + "/acoustor") << "#!/bin/sh\ntouch '" << folder / "started"
                                     << "'\ni=0\nwhile [ ! -e '" << folder / "go"
                                     << "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); "
                                        "done\nexec '"
                                     << ACOUSTOR_PATH << "' \"$@\"\n";
    const std::string make = "cp '" + built + "' '" + bin + "/orbiscan' && ln -sfn '" + resources +
                             "' '" + bin + "/Contents' && chmod 700 '" + bin + "/acoustor'";
    return std::system(make.c_str()) == 0 ? bin + "/orbiscan" : "";
}

inline bool exists(const std::string& path) {
    struct stat record;
    return lstat(path.c_str(), &record) == 0;
}

// True when the folder holds nothing (a run's TMPDIR after it ended).
inline bool isEmptyFolder(const std::string& folder) {
    return std::system(("test -z \"$(ls -A '" + folder + "')\"").c_str()) == 0;
}

// Options that run the tool as user, with TMPDIR /tmp, from copies of the
// programs in folder/programs: the build tree may lie in a folder only its
// owner may enter.
inline ToolChild::Options asOtherUser(const ScratchFolder& folder, const passwd& user) {
    const std::string programs = folder / "programs";
    mkdir(programs.c_str(), 0755);
    for (const char* program : {ORBISCAN_PATH, ACOUSTOR_PATH})
        std::filesystem::copy_file(program, programs + "/" +
                                                std::filesystem::path(program).filename().string());
    ToolChild::Options options;
    options.program = programs + "/" + std::filesystem::path(ORBISCAN_PATH).filename().string();
    options.dropPrivileges = true;
    options.uid = user.pw_uid;
    options.gid = user.pw_gid;
    options.tmpdir = "/tmp";
    return options;
}
