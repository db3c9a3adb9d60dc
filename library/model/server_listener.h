#pragma once
// The process-wide listener through which the identification services report
// to the host (the transport's serverSwitched call). The library never
// clears it by itself.

namespace Tonvale {

class Engine;
class EngineListener;

// Returns the same pointer. Not owned.
EngineListener* setServerListener(EngineListener* listener);
// The engine's listener, or none for a null engine.
void setServerListenerFromEngine(Engine* engine);
EngineListener* getServerListener();

} // namespace Tonvale
