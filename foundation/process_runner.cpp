#include "foundation/process_runner.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

// The status a child ends with when execv returns; the child itself cannot log
// safely after fork, so the parent reports it.
constexpr int execFailedStatus = 127;

} // namespace

bool runProgram(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) return false;

    // Everything the child needs is built before fork: after fork in a threaded
    // process the child may only call async-signal-safe functions.
    NarrowArgv argv(arguments);

    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        execv(argv.argv()[0], argv.argv());
        _exit(execFailedStatus);
    }

    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == execFailedStatus)
        logMessage(0, L"execv failed");
    return status == 0;
}
