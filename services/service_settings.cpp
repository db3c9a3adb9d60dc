/*
 * Holds the connection settings of the services as plain globals and gives them their defaults in
 * one function. A static object calls that function while the program's globals are being
 * constructed, so the defaults stand before main begins, and a later call puts them back. Nothing
 * here locks, so a setting must not be changed while another thread may be reading it.
 */
#include "services/service_settings.h"

// The endpoints' defaults are settings of the build (CMake cache variables).
#ifndef TONVALE_CATALOG_HOST
#define TONVALE_CATALOG_HOST "catalog.tonvale.net"
#endif
#ifndef TONVALE_CATALOG_PORT
#define TONVALE_CATALOG_PORT 443
#endif
#ifndef TONVALE_TRACK_SERVICE_HOST
#define TONVALE_TRACK_SERVICE_HOST "tracks.tonvale.net"
#endif
#ifndef TONVALE_TRACK_SERVICE_PORT
#define TONVALE_TRACK_SERVICE_PORT 80
#endif
#ifndef TONVALE_TRACK_SERVICE_SECURE_HOST
#define TONVALE_TRACK_SERVICE_SECURE_HOST "secure-tracks.tonvale.net"
#endif
#ifndef TONVALE_TRACK_SERVICE_SECURE_PORT
#define TONVALE_TRACK_SERVICE_SECURE_PORT 443
#endif

std::string defaultServerHost;
int defaultServerHTTPPort;
std::string serverHost;
int serverPort;
bool useHTTP;
std::wstring serverHTTPHost;
int serverHTTPPort;
bool serverHTTPHostIsProxy;
bool proxyAuthEnabled;
std::wstring proxyUser;
std::wstring proxyPassword;
bool serverFallbackAllowed;
int connectTimeoutSeconds;
bool connectionLogEnabled;
int socketTimeoutMilliseconds;
int connectRetryGapSeconds;
int requestDeadlineSeconds;
std::string catalogHost;
int catalogPort;
std::string catalogClientId;
std::string trackServiceHost;
int trackServicePort;
std::string trackServiceSecureHost;
int trackServiceSecurePort;

// A setting left out of this list would start as zero or empty and keep its changed value after a
// reset.
void resetServiceSettings() {
    defaultServerHost = "orbin.tonvale.net";
    defaultServerHTTPPort = 80;
    // This copies the text, so changing defaultServerHost later does not move serverHost.
    serverHost = defaultServerHost;
    serverPort = 10001;
    useHTTP = false;
    serverHTTPHost.clear();
    serverHTTPPort = 80;
    serverHTTPHostIsProxy = false;
    proxyAuthEnabled = false;
    proxyUser.clear();
    proxyPassword.clear();
    serverFallbackAllowed = true;
    connectTimeoutSeconds = 60;
    connectionLogEnabled = false;
    // Thirty seconds, half of requestDeadlineSeconds, so a silent peer is given up before the
    // whole request runs out.
    socketTimeoutMilliseconds = 30000;
    connectRetryGapSeconds = 300;
    requestDeadlineSeconds = 60;
    catalogHost = TONVALE_CATALOG_HOST;
    catalogPort = TONVALE_CATALOG_PORT;
    catalogClientId = "74920685137402968153720496318275";
    trackServiceHost = TONVALE_TRACK_SERVICE_HOST;
    trackServicePort = TONVALE_TRACK_SERVICE_PORT;
    trackServiceSecureHost = TONVALE_TRACK_SERVICE_SECURE_HOST;
    trackServiceSecurePort = TONVALE_TRACK_SERVICE_SECURE_PORT;
}

namespace {

// The object has to stay below the strings: globals of one source file are constructed in order of
// definition, and the reset assigns to them.
struct Defaults {
    Defaults() { resetServiceSettings(); }
} defaults;

} // namespace
