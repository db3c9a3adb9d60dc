#pragma once
// One run at a time owns a cache. The lock is an flock on a file beside the
// cache, named as the cache with ".lock" added: every save replaces the
// cache itself by a rename, which a lock on the cache would not survive. The
// lock file is made once and never removed, since a run that removed it
// could leave the next run locking a name that a third has just made anew.
// A link to the cache is followed, as the save follows it, and every other
// spelling of the folder names the same file, so one cache has one lock;
// two caches in one folder have two. The lock ends with the process.

#include <string>

// The lock file of a cache path.
std::string cacheLockPath(const std::string& cachePath);

// Takes the lock for the rest of the process. False, after a line saying so,
// when another run holds it or the lock file is no regular file. Where the
// lock file can neither be made nor opened (a read-only or missing folder)
// the run goes on unlocked, after a line when the folder exists: this run
// cannot replace a cache there either.
bool lockCache(const std::string& cachePath);
