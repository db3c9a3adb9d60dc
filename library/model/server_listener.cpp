#include "library/model/server_listener.h"

#include <atomic>

#include "library/model/engine.h"

namespace Tonvale {

namespace {

// Read by the transport on worker threads.
std::atomic<EngineListener*> serverListener{nullptr};

} // namespace

EngineListener* setServerListener(EngineListener* listener) {
    serverListener = listener;
    return listener;
}

void setServerListenerFromEngine(Engine* engine) {
    serverListener = engine ? engine->listener : nullptr;
}

EngineListener* getServerListener() {
    return serverListener;
}

} // namespace Tonvale
