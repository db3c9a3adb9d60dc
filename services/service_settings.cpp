#include "services/service_settings.h"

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
std::string trackServiceSecureHost;

void resetServiceSettings() {
    defaultServerHost = "orbin.tonvale.net";
    defaultServerHTTPPort = 80;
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
    socketTimeoutMilliseconds = 30000;
    connectRetryGapSeconds = 300;
    requestDeadlineSeconds = 60;
    catalogHost = "catalog.tonvale.net";
    catalogPort = 443;
    catalogClientId = "74920685137402968153720496318275";
    trackServiceHost = "tracks.tonvale.net";
    trackServiceSecureHost = "secure-tracks.tonvale.net";
}

namespace {

struct Defaults {
    Defaults() { resetServiceSettings(); }
} defaults;

} // namespace
