#pragma once
// Runs the built tool as a child and collects its status and both streams,
// and writes the small WAVE files the tests add.

#include <expat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../platform/scratch_folder.h"

extern char** environ;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// args follow the program name; cwd empty: the test's own folder; output
// empty: standard output is collected, else it goes to that file; program
// empty: the built tool.
inline ToolRun runOrbiscan(const std::vector<std::string>& args, const std::string& cwd = "",
                           const std::string& output = "", const std::string& program = "") {
    ScratchFolder streams;
    std::vector<std::string> all{program.empty() ? std::string(ORBISCAN_PATH) : program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     output.empty() ? (streams / "out").c_str() : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (streams / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    ToolRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(streams / "out");
    run.err = readFile(streams / "err");
    return run;
}

// A mono 16-bit WAVE file of a quiet ramp, frames long.
inline void writeWave(const std::string& path, int frames, int rate = 8000) {
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    std::string data;
    for (int i = 0; i < frames; ++i)
        data += le(static_cast<uint16_t>((i * 37) % 4000 - 2000), 2);
    std::string fmt = le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" +
                       le(static_cast<uint32_t>(data.size()), 4) + data;
    std::ofstream(path, std::ios::binary)
        << "RIFF" << le(static_cast<uint32_t>(body.size()), 4) << body;
}

// True when text is one well-formed XML document.
inline bool isWellFormedXml(const std::string& text) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

constexpr const char* kTestKey = "0123456789abcdef0123456789ABCDEF";
// A loopback port nothing listens on: runs that reach no server still never
// leave this machine.
constexpr const char* kNowhere = "127.0.0.1:9";
