#pragma once
// One of the Python stand-in servers, run for one test: started with its
// arguments, its port read from the port file it writes once it listens, and
// stopped (terminated, killed if it lingers) when the test is done.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/scratch_folder.h"

extern char** environ;

class PythonServerProcess {
public:
    // args: the script and its options; portFile: where the script writes
    // its port. Port 0 when it did not start or did not listen in 5 s.
    PythonServerProcess(std::vector<std::string> args, const std::string& portFile) {
        args.insert(args.begin(), "python3");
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
            port_ = std::atoi(readFile(portFile).c_str());
        }
    }
    ~PythonServerProcess() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    PythonServerProcess(const PythonServerProcess&) = delete;
    PythonServerProcess& operator=(const PythonServerProcess&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};
