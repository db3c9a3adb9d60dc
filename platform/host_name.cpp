/*
 * Reads the name into a zeroed buffer whose last byte stays reserved, so even a cut-off name is
 * terminated.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <climits>

std::string hostName() {
#ifdef HOST_NAME_MAX
    char buffer[HOST_NAME_MAX + 2] = {};
#else
    char buffer[256] = {};
#endif
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}
