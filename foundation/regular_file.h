#pragma once
// Opening a file a user named, or a folder walk found, for reading. Such a
// path may meanwhile be a FIFO or a device, whose open or read would wait
// for ever: the open does not block, and anything but a regular file is
// refused before a byte is read.

#include <sys/types.h>

#include <cstdio>
#include <string>

// A descriptor (close-on-exec, blocking reads) on the regular file at path;
// -1 otherwise, with errno set (EISDIR for a folder, EINVAL for another kind
// of file) and the reason kept for regularFileFailure.
int openRegularFile(const char* path);
int openRegularFile(const wchar_t* path);
// The same as a stream for binary reading; null on failure.
FILE* openRegularFileStream(const wchar_t* path);
// Why the calling thread's last failed open above failed, in words:
// strerror's text, or what the path is ("it is a FIFO, not a regular file").
std::string regularFileFailure();
// "a FIFO", "a folder", "a character device", ... for a mode fstat gave.
const char* fileKindText(mode_t mode);
