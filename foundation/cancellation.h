#pragma once
// The question a long foundation operation (a file copy) asks between steps,
// so that callers in upper layers can stop it without the foundation knowing
// who they are.

class Cancellation {
public:
    virtual ~Cancellation() = default;
    // True when the running operation is to stop.
    virtual bool isCancelled() = 0;
};
