/*
 * Runs one of three audio verbs and turns its outcome into a status. acoustorMain sets the locale,
 * the hooks and the argument globals before the pool runner calls the guarded dispatcher, which
 * reads its arguments from those globals. The dispatcher registers the decoders, picks the verb
 * and hands it both paths as wide strings. The analyze and fp verbs open the output only once they
 * have a result, while validate opens it first and writes a record even when no format matches.
 */
#include "services/acoustor/acoustor_verbs.h"

#include <langinfo.h>
#include <malloc.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <string>

#include "analysis/signal/kivex_error.h"
#include "analysis/song/analysis_values.h"
#include "analysis/song/fingerprint_computation.h"
#include "analysis/song/song_obj.h"
#include "analysis/sound_files/decoder_registration.h"
#include "audiofiles/file_format.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/threads.h"
#include "library/records/fingerprint.h"
#include "library/records/localized_string.h"
#include "services/helper_process.h"

int helperArgumentCount = 0;
char** helperArguments = nullptr;

namespace {

constexpr double kValidateSilenceThreshold = 2.2;

void logIfEnabled(const wchar_t* text) {
    if (logExceptions) logMessage(0, text);
}

// The program supplies no texts: every localized string reads as empty.
wchar_t* noLocalizedText(int) {
    return nullptr;
}

void printUsage() {
    std::fputs("usage: acoustor analyze|fp|validate AUDIO-FILE OUTPUT-FILE\n", stderr);
}

// Owns a converted argument.
struct WideArgument {
    explicit WideArgument(const char* text) {
        bool owned = false;
        value = toWideArray(text, owned);
        // Only a value flagged as owned is kept, so the destructor does not delete memory that
        // belongs elsewhere. get() then yields an empty string, not null.
        if (!owned) value = nullptr;
    }
    ~WideArgument() { delete[] value; }
    // A copy would delete the same array twice.
    WideArgument(const WideArgument&) = delete;
    WideArgument& operator=(const WideArgument&) = delete;
    const wchar_t* get() const { return value != nullptr ? value : L""; }
    wchar_t* value = nullptr;
};

void useUtf8Locale() {
    // A program starts in the "C" locale, so the environment's choice must be asked for. If its
    // codeset is not UTF-8, only the character type category is replaced, and the other categories
    // stay as the environment set them.
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Exceptions end here, so none unwinds through the pool runner that calls this function. Each
// becomes a line on stderr and status 70.
int guardedHelperCommand(void* argument) {
    try {
        return runHelperCommand(argument);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acoustor: unexpected exception: %s\n", e.what());
    } catch (...) {
        std::fputs("acoustor: unexpected exception\n", stderr);
    }
    return kHelperExceptionStatus;
}

} // namespace

int acoustorMain(int argc, char** argv) {
    useUtf8Locale();
    // Both programs install the engine's job callbacks; they stay unused here.
    installHelperCallbacks();
    setLocalizedStringHook(&noLocalizedText);
    helperArgumentCount = argc;
    helperArguments = argv;
    return runInAutoreleasePool(&guardedHelperCommand, nullptr);
}

int runHelperCommand(void*) {
    // Before the arguments are looked at. The order decides which decoder a
    // path gets: Ogg Vorbis, FLAC, WAVE, QuickTime (also for MP3).
    registerHelperFormats();

    // Four counts the program name, the verb and the two paths.
    if (helperArgumentCount != 4 || helperArguments == nullptr) {
        printUsage();
        return kHelperUsageStatus;
    }
    const char* verb = helperArguments[1];
    // The verbs share one signature, so a single pointer holds the choice; null after the
    // comparisons means an unknown verb.
    int (*run)(const wchar_t*, const wchar_t*) = nullptr;
    if (std::strcmp(verb, "analyze") == 0)
        run = &doAnalyze;
    else if (std::strcmp(verb, "fp") == 0)
        run = &generatePrint;
    else if (std::strcmp(verb, "validate") == 0)
        run = &doValidate;
    if (run == nullptr) {
        printUsage();
        return kHelperUsageStatus;
    }
    // These locals own the converted paths until the verb returns; the verbs get bare pointers and
    // must not keep them.
    const WideArgument output(helperArguments[3]);
    const WideArgument audio(helperArguments[2]);
    return run(audio.get(), output.get());
}

int doAnalyze(const wchar_t* audioPath, const wchar_t* outputPath) {
    // The stages allocate and free one large buffer after another: kept in
    // the heap, the freed memory is used again instead of fresh pages being
    // mapped and zeroed for each. The print does without, for its peak size.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Freed memory at the top of the heap goes back to the system only beyond 1 GiB. The line
    // above lets requests below 32 MiB come from the heap.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    int16_t values[kAnalysisValueCount] = {};
    if (!computeAnalysis(audioPath, values)) return kAnalyzeFailed;

    FileDataOutput output;
    if (!output.open(outputPath)) return kAnalyzeOpenFailed;
    try {
        // The record is this byte and 35 shorts: 1 + 35 * 2 = 71 bytes, as kAnalysisRecordSize
        // says.
        output.writeByte(1);
        for (int16_t value : values)
            output.writeShort(value);
        output.close();
    } catch (...) {
        logIfEnabled(L"Exception saving analysis");
        return kAnalyzeWriteFailed;
    }
    // A short write or a failed close leaves no valid record.
    if (output.failed()) {
        logIfEnabled(L"Exception saving analysis");
        return kAnalyzeWriteFailed;
    }
    return 0;
}

int generatePrint(const wchar_t* audioPath, const wchar_t* outputPath) {
    double* rawMatrix = nullptr;
    int* rawKeys = nullptr;
    int result = kPrintFailed;
    try {
        result = computePrint(audioPath, &rawMatrix, &rawKeys);
    } catch (const KivexError& error) {
        // A silent file decodes but leaves no frame after the silence trim:
        // too little sound, not a file that failed.
        if (error.code() == KivexError::kSilenceOnly) {
            result = kPrintTooShort;
        } else {
            logIfEnabled(L"Exception in generatePrint (1)");
            result = kPrintFailed;
        }
    } catch (...) {
        logIfEnabled(L"Exception in generatePrint (2)");
        result = kPrintFailed;
    }
    // Ownership is taken before the first return, so arrays handed out ahead of a failure are
    // freed too.
    const std::unique_ptr<double[]> matrix(rawMatrix);
    const std::unique_ptr<int[]> keys(rawKeys);
    // Statuses other than kPrintComputed go out unchanged. A parent process sees only the low
    // eight bits of an exit status, so 1001 would arrive as 233.
    if (result != kPrintComputed) return result;
    if (!matrix || !keys) {
        logIfEnabled(L"Error in generatePrint (0)");
        return kPrintFailed;
    }

    Fingerprint print;
    print.fromValues(matrix.get(), keys.get());
    FileDataOutput output;
    if (!output.open(outputPath)) return kPrintOpenFailed;
    try {
        print.writeVersioned(output);
        output.close();
    } catch (...) {
        logIfEnabled(L"Exception saving print");
        return kPrintWriteFailed;
    }
    if (output.failed()) {
        logIfEnabled(L"Exception saving print");
        return kPrintWriteFailed;
    }
    return 0;
}

int doValidate(const wchar_t* audioPath, const wchar_t* outputPath) {
    FileDataOutput output;
    // Opened before any decoding, so an output that cannot be opened ends the run early.
    if (!output.open(outputPath)) return kValidateOpenFailed;

    Tonvale::FileFormat* format =
        Tonvale::FileFormat::findFormat(audioPath, static_cast<int>(std::wcslen(audioPath)));
    // A path without a format is an answer, not an error: both durations are 0 and the status is
    // 0. The record has 1 + 8 + 8 = 17 bytes.
    if (format == nullptr) {
        output.writeByte(1);
        output.writeLong(0);
        output.writeLong(0);
        output.close();
        return output.failed() ? kValidateFailed : 0;
    }

    try {
        auto song = std::make_unique<SongObj>("");
        // A failed decode that does not throw also leaves both values 0 and still gives a record
        // with status 0.
        const bool decoded = format->decode(song.get(), audioPath, -1);
        output.writeByte(1);
        int32_t before = 0;
        int32_t after = 0;
        if (decoded) {
            before = toInt32(song->duration);
            // The inner try keeps `before` when the trim fails. A silent file is an expected case
            // and is not logged; other KivexError codes are logged, and both record 0 after the
            // trim. Other exceptions reach the outer handler and fail the verb.
            try {
                song->Prepare(song->analysisRate, kValidateSilenceThreshold);
                // Frames to milliseconds: 441000 frames at a rate of 44100 give 10000. A rate of 0
                // gives 0 instead of a division by zero.
                after = song->rate > 0 ? toInt32(song->frames * 1000.0 / song->rate) : 0;
            } catch (const KivexError& error) {
                if (error.code() != KivexError::kSilenceOnly)
                    logIfEnabled(L"Exception in PrepareMono");
                after = 0;
            }
        }
        // Truncated to 32 bits, then widened with the sign.
        output.writeLong(int64_t{before});
        output.writeLong(int64_t{after});
        output.close();
    } catch (...) {
        logIfEnabled(L"Exception in doValidate");
        return kValidateFailed;
    }
    return output.failed() ? kValidateFailed : 0;
}
