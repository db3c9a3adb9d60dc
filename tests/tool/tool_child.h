#pragma once
// The built tool as a child the test steers: in a process group of its own
// (so that a signal can reach it and its helper as a terminal's Ctrl-C
// does), optionally as another user, with a bounded wait that kills a run
// that hangs.

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/tool_run.h"

class ToolChild {
public:
    struct Options {
        std::string cwd;    // empty: the test's own folder
        std::string tmpdir; // empty: the test's TMPDIR
        uid_t uid = 0;      // with dropPrivileges: the user and group to run as
        gid_t gid = 0;
        bool dropPrivileges = false;
        std::string program; // empty: the built tool
        int out = -1;        // a descriptor for standard output instead of the collected file
    };

    ToolChild(const std::vector<std::string>& args, const Options& options) {
        std::vector<std::string> all{options.program.empty() ? std::string(ORBISCAN_PATH)
                                                             : options.program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const std::string out = streams_ / "out";
        const std::string err = streams_ / "err";
        // The streams folder must be writable by a dropped user as well.
        chmod(streams_.path().c_str(), 0777);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (in < 0 || o < 0 || e < 0) _exit(126);
            dup2(in, 0);
            dup2(options.out >= 0 ? options.out : o, 1);
            dup2(e, 2);
            if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
            if (options.dropPrivileges && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 ||
                                           setuid(options.uid) != 0))
                _exit(125);
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(124);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ToolChild(const ToolChild&) = delete;
    ToolChild& operator=(const ToolChild&) = delete;
    ~ToolChild() {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (reaped_ || pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        reaped_ = true;
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // The run's status and streams; status -1 when it had not ended within
    // seconds (it is then killed with its group).
    ToolRun finish(int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            run_.status = -1;
        }
        run_.out = readFile(streams_ / "out");
        run_.err = readFile(streams_ / "err");
        return run_;
    }

private:
    ScratchFolder streams_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    ToolRun run_;
};

// The tool's run, killed when it takes more than seconds (status -1).
inline ToolRun runBounded(const std::vector<std::string>& args, int seconds,
                          const ToolChild::Options& options = ToolChild::Options()) {
    ToolChild child(args, options);
    return child.finish(seconds);
}
