#pragma once
// A host listener as the foundation's cancellation question.

#include "foundation/cancellation.h"
#include "library/records/engine_listener.h"

namespace Tonvale {

class ListenerCancellation : public Cancellation {
public:
    // listener may be null (never cancelled); neither is owned.
    ListenerCancellation(EngineListener* listener, void* context)
        : listener_(listener), context_(context) {}
    bool isCancelled() override { return listener_ && listener_->isCancelled(context_); }

private:
    EngineListener* listener_;
    void* context_;
};

} // namespace Tonvale
