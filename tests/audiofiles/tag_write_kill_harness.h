#pragma once
// Stops a tag save half-way and checks what is left. The save runs in a
// forked child that is killed once the files it writes reach a byte count
// (RLIMIT_FSIZE, so helper programs it starts stop too) or that leaves at a
// named step of the file replacement ("created", "written", "synced",
// "renamed"). Afterwards the file must be byte for byte the old version or
// the new one, with its permission bits kept; both versions are checked for
// playability once, which then holds for every point.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/file_replacement.h"

namespace killharness {

struct KillPoint {
    int64_t bytes = -1; // kill once a written file reaches this size; -1: no limit
    std::string step;   // leave at this replacement step; empty: none
    std::string describe() const {
        return step.empty() ? "after " + std::to_string(bytes) + " bytes" : "at step " + step;
    }
};

inline const char* const replacementSteps[] = {"created", "written", "synced", "renamed"};

// count byte limits spread over [0, size], then every named step.
inline std::vector<KillPoint> killPointsAcross(int64_t size, int count) {
    std::vector<KillPoint> points;
    for (int i = 0; i < count; ++i) {
        KillPoint point;
        point.bytes = count > 1 ? size * i / (count - 1) : 0;
        points.push_back(point);
    }
    for (const char* step : replacementSteps) {
        KillPoint point;
        point.step = step;
        points.push_back(point);
    }
    return points;
}

namespace detail {
inline std::string& stopStep() {
    static std::string step;
    return step;
}
inline void stopAtStep(const char* step) {
    if (stopStep() == step) _exit(99);
}
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace detail

struct ChildEnd {
    bool stopped = false;       // killed by the byte limit or left at the step
    bool saveSucceeded = false; // ran to its end and reported success
};

// Runs save in a forked child stopped at point.
inline ChildEnd runStoppedSave(const KillPoint& point, const std::function<bool()>& save) {
    ChildEnd end;
    // The child's own temporary folder lives in one the parent removes: a
    // killed child never reaches the exit handler that would remove it.
    const char* base = getenv("TMPDIR");
    std::string childTemp = std::string(base && *base ? base : "/tmp") + "/kill-sweep-XXXXXX";
    if (!mkdtemp(childTemp.data())) return end;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::filesystem::remove_all(childTemp);
        return end;
    }
    if (child == 0) {
        setenv("TMPDIR", childTemp.c_str(), 1);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGXFSZ, SIG_DFL);
        if (point.bytes >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(point.bytes),
                                   static_cast<rlim_t>(point.bytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        detail::stopStep() = point.step;
        setFileReplacementStepHook(point.step.empty() ? nullptr : detail::stopAtStep);
        _exit(save() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(childTemp, ignored);
    if (WIFSIGNALED(status)) end.stopped = true;
    if (WIFEXITED(status)) {
        end.stopped = WEXITSTATUS(status) == 99;
        end.saveSucceeded = WEXITSTATUS(status) == 0;
    }
    return end;
}

struct SweepResult {
    int points = 0;
    int stopped = 0;  // points at which the child did not finish
    int oldFiles = 0; // points that left the old version
    int newFiles = 0; // points that left the new version
    std::vector<std::string> failures;
};

// Saves a copy of original once without interruption to learn the new
// version, then for each point copies original to work (with mode), runs
// save(work) stopped at the point and compares. playable is asked about the
// old and the new version once. Nothing but work may be left in its folder,
// apart from allowedLeftover (a name the next save clears).
inline SweepResult killSweep(const std::string& original, const std::string& work, mode_t mode,
                             const std::function<bool(const std::string& path)>& save,
                             const std::function<bool(const std::string& path)>& playable,
                             int byteCount, const std::string& allowedLeftover = std::string()) {
    namespace fs = std::filesystem;
    SweepResult result;
    const std::string oldBytes = detail::readAll(original);
    const fs::path folder = fs::path(work).parent_path();
    auto freshCopy = [&] {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path() != fs::path(work)) fs::remove(entry.path());
        }
        fs::copy_file(original, work, fs::copy_options::overwrite_existing);
        chmod(work.c_str(), mode);
    };

    freshCopy();
    if (!save(work)) {
        result.failures.push_back("the uninterrupted save failed");
        return result;
    }
    const std::string newBytes = detail::readAll(work);
    if (newBytes == oldBytes) result.failures.push_back("the save changed nothing");
    if (!playable(original)) result.failures.push_back("the old version does not play");
    if (!playable(work)) result.failures.push_back("the new version does not play");

    for (const KillPoint& point :
         killPointsAcross(static_cast<int64_t>(newBytes.size()), byteCount)) {
        freshCopy();
        const ChildEnd end = runStoppedSave(point, [&] { return save(work); });
        ++result.points;
        if (end.stopped) ++result.stopped;
        const std::string now = detail::readAll(work);
        struct stat record {};
        const bool statted = stat(work.c_str(), &record) == 0;
        if (now == oldBytes) {
            ++result.oldFiles;
            if (end.saveSucceeded)
                result.failures.push_back(point.describe() + ": success reported, file unchanged");
        } else if (now == newBytes) {
            ++result.newFiles;
        } else {
            result.failures.push_back(point.describe() + ": neither the old nor the new file (" +
                                      std::to_string(now.size()) + " bytes)");
        }
        if (!statted || (record.st_mode & 07777) != mode)
            result.failures.push_back(point.describe() + ": permission bits not kept");
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.path() != fs::path(work) && name != allowedLeftover)
                result.failures.push_back(point.describe() + ": left behind " + name);
        }
    }
    return result;
}

// Fails the test for every failure of the sweep and records its counts
// under name.
inline void expectSoundSweep(const SweepResult& result, const std::string& name) {
    for (const std::string& failure : result.failures)
        ADD_FAILURE() << failure;
    ::testing::Test::RecordProperty(name, std::to_string(result.points) + " points, " +
                                              std::to_string(result.stopped) + " stopped, " +
                                              std::to_string(result.oldFiles) + " old, " +
                                              std::to_string(result.newFiles) + " new");
}

} // namespace killharness
