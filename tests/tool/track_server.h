#pragma once
// Runs the stand-in track service on 127.0.0.1 for one test with a scripted
// reply, and reads back the requests it received.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../platform/scratch_folder.h"
#include "platform/private_temp_folder.h"
#include "services/service_settings.h"
#include "tests/support/python_server.h"
#include "tests/tool/tool_run.h"
#include "tool/command_line.h"

class TrackServer {
public:
    // reply: the raw bytes sent back to every track request.
    explicit TrackServer(const std::string& reply) {
        std::ofstream(folder_ / "reply", std::ios::binary) << reply;
        std::vector<std::string> args{TRACK_SERVER,      "--port-file",  folder_ / "port",
                                      "--record-dir",    folder_.path(), "--reply-file",
                                      folder_ / "reply", "--lifetime",   "60"};
        server_ = std::make_unique<PythonServerProcess>(std::move(args), folder_ / "port");
    }
    TrackServer(const TrackServer&) = delete;
    TrackServer& operator=(const TrackServer&) = delete;

    int port() const { return server_->port(); }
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
    std::unique_ptr<PythonServerProcess> server_;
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
