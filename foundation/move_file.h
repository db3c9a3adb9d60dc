#pragma once
// Moving a user's file without ever losing it or another file: the file ends
// up at the old path or the new one, never neither, and an existing file at
// the target is never replaced. Within one file system a no-replace rename
// does it at once; across file systems the bytes go to an unnamed file in
// the target folder (a file placement), synced, with the source's mode,
// owner and times, which is linked into place (again without replacing)
// before the source is unlinked. The source stays open to the end: when it
// changed, or its path names another file by then, or the target path leads
// elsewhere than to the copy (a folder swapped for a link), the copy is taken
// back and the source stays. Any failure before the unlink leaves the source as
// it was and nothing else.

#include <functional>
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
// The same; placed is called once the file is at the target and before the
// source goes (the library follows the file there). Its false takes the move
// back; a move that fails after placed answered true leaves the file at the
// source, so the caller follows it back.
MoveResult moveFile(const std::wstring& source, const std::wstring& target,
                    const std::function<bool()>& placed);

// Called at each named step of a move across file systems ("created",
// "copying" after every copied chunk of 1 MB, "copied", "synced", "placed",
// "unlinked"); null (the default) calls nothing. Tests use it to stop a move half-way.
using MoveFileStepHook = void (*)(const char* step);
void setMoveFileStepHook(MoveFileStepHook hook);
