#pragma once
// Moving a user's file without ever losing it or another file: the file ends
// up at the old path or the new one, never neither, and an existing file at
// the target is never replaced. Within one file system a no-replace rename
// does it at once; across file systems the bytes go to an exclusive
// temporary file in the target folder, synced, with the source's mode and
// times, which is renamed into place (again without replacing) before the
// source is unlinked. Any failure before that last step removes the
// temporary and leaves the source as it was.

#include <string>

enum class MoveStatus {
    Moved,        // the file is at the target now
    SameFile,     // source and target are one file: nothing was copied or unlinked
    TargetExists, // another file is at the target; nothing changed
    Failed        // nothing changed (see message)
};

struct MoveResult {
    MoveStatus status = MoveStatus::Failed;
    std::string message; // empty unless failed or refused
    bool ok() const { return status == MoveStatus::Moved || status == MoveStatus::SameFile; }
};

// The target's folder must exist. Only regular files are moved.
MoveResult moveFile(const std::wstring& source, const std::wstring& target);

// Called at each named step of a move across file systems ("created",
// "copied", "synced", "placed", "unlinked"); null (the default) calls
// nothing. Tests use it to stop a move half-way.
using MoveFileStepHook = void (*)(const char* step);
void setMoveFileStepHook(MoveFileStepHook hook);
