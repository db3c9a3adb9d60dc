#pragma once
// Usage feedback about mixes: payloads wait in a process-wide queue until the
// transport's closeServerConnection sends them. A host thread appends while a
// worker may be sending; the queue's own small lock covers the append and the
// swap-out, never the sending.

#include <cstdint>

class BySongs;

namespace Tonvale {
class MusicData;
}

// Nothing is queued when a seed of the mix is not a library song.
void queueFeedback(const BySongs& mix, const Tonvale::MusicData& item, int kind);
// Sends every queued payload once, in order; called by closeServerConnection.
void flushFeedbackQueue();
// One payload in a FeedbackRequest; the reply is not read.
void sendFeedbackRequest(const unsigned char* payload, int length);
// Payloads waiting (tests).
int feedbackQueueLength();
