/*
 * Turns feedback about a mix into byte payloads and holds them until the server connection closes.
 * queueFeedback builds a payload and appends it; flushFeedbackQueue, installed as the close hook,
 * takes out what is waiting and hands it to sendFeedbackRequest, which wraps each payload in a
 * request of its own. The queue is shared by the whole process and is touched only under
 * queueMutex.
 */
#include "services/feedback_queue.h"

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/data_output.h"
#include "library/model/by_songs.h"
#include "library/model/song.h"
#include "services/server_exchange.h"
#include "services/server_messages.h"
#include "services/transport.h"

namespace {

using LogData = std::vector<unsigned char>;

std::mutex queueMutex;
std::vector<LogData> feedbackQueue;
std::once_flag hookInstalled;

// The server knows a song by its number; anything else (a virtual item, a
// song not yet numbered) goes by its 35 values.
void writeFeedbackItem(DataOutput& output, const Tonvale::MusicData& item) {
    int32_t number = 0;
    // Kind 2 is what makes the cast to Song valid; a number left at 0 tells the reader that the
    // values follow.
    if (item.getDataKind() == 2) number = static_cast<const Tonvale::Song&>(item).serverSongNumber;
    output.writeInt(number);
    if (number == 0)
        for (int16_t value : item.analysis)
            output.writeShort(value);
}

} // namespace

void queueFeedback(const BySongs& mix, const Tonvale::MusicData& item, int kind) {
    // Checked before anything is written, so a rejected mix leaves the queue untouched.
    for (const Tonvale::MusicData* seed : mix.seeds)
        if (!seed || seed->getDataKind() != 2) return;
    BufferDataOutput payload;
    payload.writeByte(1);
    payload.writeByte(kind);
    payload.writeInt(static_cast<int32_t>(mix.seeds.size()));
    for (const Tonvale::MusicData* seed : mix.seeds)
        writeFeedbackItem(payload, *seed);
    writeFeedbackItem(payload, item);
    // The hook is in place before the first payload enters the queue, so no payload waits without
    // it.
    std::call_once(hookInstalled, [] { setServerCloseHook(flushFeedbackQueue); });
    std::lock_guard<std::mutex> guard(queueMutex);
    feedbackQueue.emplace_back(payload.data(), payload.data() + payload.size());
}

void flushFeedbackQueue() {
    std::vector<LogData> waiting;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // Payloads appended while these are being sent wait for the next flush.
        waiting.swap(feedbackQueue);
    }
    for (const LogData& payload : waiting)
        sendFeedbackRequest(payload.data(), static_cast<int>(payload.size()));
}

void sendFeedbackRequest(const unsigned char* payload, int length) {
    BufferDataOutput request;
    writeFeedbackRequest(request, payload, length);
    int replyLength = 0;
    std::unique_ptr<unsigned char[]> reply(
        sendRequest(request.data(), static_cast<int>(request.size()), replyLength));
}

int feedbackQueueLength() {
    std::lock_guard<std::mutex> guard(queueMutex);
    return static_cast<int>(feedbackQueue.size());
}
