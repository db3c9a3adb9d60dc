/*
 * Defines the single AIFF format object, built on the first call of instance(), and adds it to the
 * format registry.
 */
#include "audiofiles/aiff_format.h"

namespace Tonvale {

namespace {
const wchar_t* const extensions[] = {L".aif", L".aiff", nullptr};
} // namespace

AIFFFormat::AIFFFormat() : PcmLoaderFormat(L"AIFF", extensions) {}

AIFFFormat& AIFFFormat::instance() {
    static AIFFFormat format;
    return format;
}

void registerAIFFFormat() {
    FileFormat::addFormat(&AIFFFormat::instance());
}

} // namespace Tonvale
