#pragma once
// Opening a TCP connection with a time-out.

#include <sys/socket.h>

// 0, or the error number.
int setNonBlocking(int fd, bool on);

// 0 when connected (the socket is blocking again), 101 on time-out, else the
// error number. On anything but 0 the descriptor has been closed.
int connectWithTimeout(int fd, const struct sockaddr* address, socklen_t length, int seconds);
