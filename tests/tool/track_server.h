#pragma once
// Runs the stand-in track service on 127.0.0.1 for one test with a scripted
// reply, and reads back the requests it received.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/scratch_folder.h"
#include "platform/private_temp_folder.h"
#include "services/service_settings.h"
#include "tests/tool/tool_run.h"
#include "tool/command_line.h"

extern char** environ;

class TrackServer {
public:
    // reply: the raw bytes sent back to every track request.
    explicit TrackServer(const std::string& reply) {
        std::ofstream(folder_ / "reply", std::ios::binary) << reply;
        std::vector<std::string> args{
            "python3",      TRACK_SERVER,   "--port-file",     folder_ / "port", "--record-dir",
            folder_.path(), "--reply-file", folder_ / "reply", "--lifetime",     "60"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; pid_ != 0 && i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            port_ = atoi(readFile(folder_ / "port").c_str());
        }
    }
    ~TrackServer() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    TrackServer(const TrackServer&) = delete;
    TrackServer& operator=(const TrackServer&) = delete;

    int port() const { return port_; }
    // The requests received, head and body as sent, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> all;
        for (int n = 1;; ++n) {
            std::string path = folder_ / ("request-" + std::to_string(n));
            if (access(path.c_str(), F_OK) != 0) return all;
            all.push_back(readFile(path));
        }
    }

private:
    ScratchFolder folder_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// The tool's whole run in a child of the test, with the track service's
// plain endpoint at 127.0.0.1:port (a build setting, so it is set in the
// child before the run). args follow the program name.
inline ToolRun runOrbiscanWithTrackService(const std::vector<std::string>& args, int port) {
    ScratchFolder streams;
    std::vector<std::string> all{ORBISCAN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    ToolRun run;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((streams / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((streams / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
        trackServiceHost = "127.0.0.1";
        trackServicePort = port;
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        int status = orbiscanMain(static_cast<int>(all.size()), argv.data());
        fflush(stdout);
        fflush(stderr);
        // _exit skips the removal at exit of the run's own temporary folder.
        removeFolderTree(privateTempFolder());
        _exit(status);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = readFile(streams / "out");
    run.err = readFile(streams / "err");
    return run;
}
