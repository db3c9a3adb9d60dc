/*
 * Reads and writes the tags of MP4 files by running a separate helper program, and measures movies
 * through the QuickTime calls. The constructor checks the file's signature and has the helper
 * write the tags into a temporary exchange file, which is parsed into values_ and the payload
 * fields. Setters for text and payloads change only memory until saveTo passes everything to the
 * helper, whereas cover art changes go to the file at once. saveTo tags either the file itself or
 * a sibling copy that is renamed into place. tagsRead_ guards each of these writes, and the write
 * permission and safe-save settings are shared by all decoders.
 */
#include "audiofiles/quicktime_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "audiofiles/quicktime_format.h"
#include "audiofiles/tag_helper_output.h"
#include "foundation/failure_notices.h"
#include "foundation/file_replacement.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "platform/private_temp_folder.h"
#include "platform/quicktime_movies.h"

namespace Tonvale {

namespace {

// Null means no check is installed, and saveTo then goes ahead.
AACTagWritePermission writePermission = nullptr;
bool safeSave = false;

// The helper's exchange files are small; a bigger one is not what it wrote.
const int64_t largestExchangeFile = 256 << 20;

bool endsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
    const size_t n = std::wcslen(suffix);
    // The text must be longer than the suffix, so a name that is just ".m4p" does not match.
    return text.size() > n && wcsCaseCompare(text.c_str() + text.size() - n, suffix) == 0;
}

// A path the helper cannot take for one of its options.
std::wstring plainPath(const std::wstring& path) {
    // "-x.m4a" becomes "./-x.m4a", which names the same file; other paths pass unchanged.
    return !path.empty() && path[0] == L'-' ? L"./" + path : path;
}

// A new empty file of our own in the private temporary folder; removed when
// the object goes.
class ExchangeFile {
public:
    // path_ is set only once the file exists, so made() reports success and the destructor removes
    // nothing it did not create.
    ExchangeFile() {
        const std::string folder = privateTempFolder();
        if (folder.empty()) return;
        std::string pattern = folder + "/mp4-exchange-XXXXXX";
        // mkostemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0) return;
        // Only the name is needed from here on, because the helper opens the file by its path.
        close(fd);
        path_ = buffer.data();
    }
    ~ExchangeFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    ExchangeFile(const ExchangeFile&) = delete;
    ExchangeFile& operator=(const ExchangeFile&) = delete;

    bool made() const { return !path_.empty(); }
    std::wstring widePath() const { return toWideString(path_); }
    // The whole file, when it is a regular file of sane size.
    bool read(std::string& bytes) const {
        const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat status;
        // The checks use the open descriptor, so they describe the very file that is read next,
        // and the size is limited before memory is reserved for it.
        bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                  status.st_size <= largestExchangeFile;
        if (ok) {
            bytes.resize(size_t(status.st_size));
            // After a failed read the buffer may be partly filled, so callers use bytes only when
            // the result is true.
            ok = readFully(fd, bytes.data(), status.st_size);
        }
        close(fd);
        return ok;
    }

private:
    std::string path_;
};

bool runHelper(std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), tagHelperPath());
    return runProgram(arguments);
}

// Milliseconds of the movie and samples of its first sound track; false when
// it cannot be opened.
bool movieLength(const std::wstring& path, int64_t& milliseconds, int64_t& samples) {
    // Runs once per process and the result is remembered: if it fails, each later call returns
    // false too.
    static const bool entered = EnterMovies() == kQTNoErr;
    if (!entered) return false;
    FSSpec spec;
    if (makeFSSpec(toNarrowString(path).c_str(), &spec) != 0) return false;
    FInfo info;
    int16_t refNum = 0;
    if (FSpGetFInfo(&spec, &info) != kQTNoErr || OpenMovieFile(&spec, &refNum, 1) != kQTNoErr)
        return false;
    Movie movie = nullptr;
    int16_t resId = 0;
    const OSErr opened = NewMovieFromFile(&movie, refNum, &resId, nullptr, 1, nullptr);
    // The file is closed whether or not a movie came of it; from here only the movie needs
    // disposing.
    CloseMovieFile(refNum);
    if (opened != kQTNoErr || movie == nullptr) return false;
    const TimeScale scale = GetMovieTimeScale(movie);
    // The duration counts time-scale units, of which scale make one second: 90000 at scale 600 is
    // 90000 * 1000 / 600 = 150000 ms. Widening to 64 bits first keeps the product from
    // overflowing.
    milliseconds = scale > 0 ? int64_t(GetMovieDuration(movie)) * 1000 / scale : 0;
    // Stays -1 without a sound track, which sameAudioLength rejects.
    samples = -1;
    if (Track track = GetMovieIndTrackType(movie, 1, kSoundMediaType, 0)) {
        if (Media media = GetTrackMedia(track)) samples = GetMediaDuration(media);
    }
    DisposeMovie(movie);
    // Without a usable time scale the milliseconds mean nothing, so the call fails, but only after
    // the movie is disposed of.
    return scale > 0;
}

// The written copy holds the same audio as the file it was made from.
bool sameAudioLength(const std::wstring& original, const std::wstring& copy) {
    int64_t oldMs = 0, oldSamples = 0, newMs = 0, newSamples = 0;
    // A file that cannot be measured counts as different, so a save with checking on fails rather
    // than replace the original with an unchecked copy.
    if (!movieLength(original, oldMs, oldSamples) || !movieLength(copy, newMs, newSamples))
        return false;
    return oldMs == newMs && oldSamples == newSamples && newSamples > 0;
}

// A copy of source at target with the source's permission bits, complete
// before it appears under its name.
bool copyWhole(const std::wstring& source, const std::wstring& target) {
    const int input = openRegularFile(source.c_str());
    if (input < 0) return false;
    struct stat status;
    bool ok = fstat(input, &status) == 0;
    FileReplacement copy(toNarrowString(target), toNarrowString(source));
    // Each step runs only if the one before it succeeded, so commit is reached only with a
    // complete copy.
    ok = ok && copy.open() && copy.copyFrom(input, 0, status.st_size) && copy.commit();
    close(input);
    if (!ok) logMessageNarrow(0, copy.error().c_str());
    return ok;
}

// Takes a new[] buffer (null: none) and keeps its bytes.
bool adoptPayload(std::string& payload, unsigned char* bytes, int length) {
    // Ownership is taken first, so the buffer is freed even if the assignment throws. A null
    // buffer or a length of zero or less leaves the payload empty.
    std::unique_ptr<unsigned char[]> owned(bytes);
    payload.assign(reinterpret_cast<const char*>(bytes),
                   bytes != nullptr && length > 0 ? size_t(length) : 0);
    return true;
}

} // namespace

std::wstring tagHelperPath() {
    const std::wstring& folder = QuickTimeFormat::instance().tagHelperFolder();
    return folder.empty() ? std::wstring(L"Tessalin") : folder + L"/Tessalin";
}

void setAACTagWritePermission(AACTagWritePermission permission) {
    writePermission = permission;
}

void setAACSafeSave(bool on) {
    safeSave = on;
}

std::wstring mp4SavingPath(const std::wstring& destination) {
    // The name is built in the destination's own folder so that the final rename stays on one file
    // system. "/music/a.m4a" gives "/music/.tv-<16 hex digits>-saving.m4a", and a bare "a.m4a"
    // uses ".". The same destination always gives the same name, which lets the next save remove a
    // leftover from an interrupted one.
    const size_t slash = destination.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"." : destination.substr(0, slash);
    const std::string name =
        toNarrowString(slash == std::wstring::npos ? destination : destination.substr(slash + 1));
    // Hashing keeps the temporary name at 31 characters however long the original is. Only the
    // file name is hashed, as the folder is already in the path.
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char byte : name) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminator.
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return folder + L"/.tv-" + digits + L"-saving.m4a";
}

int getMovieDurationSeconds(const std::wstring& path) {
    int64_t milliseconds = 0, samples = 0;
    if (!movieLength(path, milliseconds, samples)) return 0;
    // Rounds down to whole seconds, 150999 ms giving 150, and is capped before the cast to int.
    return static_cast<int>(milliseconds / 1000 > INT32_MAX ? INT32_MAX : milliseconds / 1000);
}

QuickTimeDecoder::QuickTimeDecoder(const std::wstring& path)
    : TagValuesWriter(MP4TagWriterKind), path_(path) {
    try {
        FILE* file = openRegularFileStream(path_.c_str());
        if (file == nullptr) return;
        unsigned char head[8];
        const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
        std::fclose(file);
        // An MP4 file starts with a box whose type follows its four-byte size, so "ftyp" must
        // stand at bytes 4 to 7. Anything else, or a file under 8 bytes, leaves isMovie_ false and
        // the values empty.
        if (!whole || std::memcmp(head + 4, "ftyp", 4) != 0) return;
        isMovie_ = true;
        readTags();
    } catch (...) {
        logTrappedException(L"QuickTimeDecoder");
    }
}

void QuickTimeDecoder::readTags() {
    ExchangeFile output;
    std::string text;
    // The conditions run in order: the helper starts only if there is a file for its answer, and
    // the answer is read only if the helper succeeded.
    if (output.made() && runHelper({L"-out", output.widePath(), L"-readtags", plainPath(path_)}) &&
        output.read(text)) {
        // Set only when the helper's answer is in hand; saveTo, setCoverArt and clearCoverArt
        // refuse to write without it.
        tagsRead_ = true;
        struct Text {
            const char* key;
            std::wstring TagValues::*member;
        };
        // Pairs each helper key with the text field it fills, so a single loop handles all the
        // plain text tags. If a key occurs twice, the later value wins.
        static const Text texts[] = {
            {"name", &TagValues::title},          {"artist", &TagValues::artist},
            {"album", &TagValues::album},         {"genre", &TagValues::genre},
            {"track", &TagValues::track},         {"composer", &TagValues::composer},
            {"conductor", &TagValues::conductor}, {"year", &TagValues::year},
            {"orchestra", &TagValues::orchestra}, {"lyricist", &TagValues::lyricist}};
        for (const TagHelperEntry& entry : parseTagHelperOutput(text)) {
            const std::string& key = entry.first;
            const std::string& value = entry.second;
            bool taken = false;
            for (const Text& t : texts) {
                if (key == t.key) {
                    values_.*t.member = toWideString(value);
                    taken = true;
                }
            }
            if (taken) continue;
            // The remaining keys are numbers, payloads and flags; unknown ones are ignored. A
            // number that does not parse becomes 0. For an image only its presence is noted, and
            // getCoverArt fetches the bytes when asked.
            if (key == "seconds")
                seconds_ = clampToInt32(std::strtoll(value.c_str(), nullptr, 10));
            else if (key == "bitrate")
                bitrate_ = clampToInt32(std::strtoll(value.c_str(), nullptr, 10));
            else if (key == "custom:analysis")
                analysis_ = value;
            else if (key == "custom:fingerprint")
                fingerprint_ = value;
            else if (key == "image")
                hasImage_ = true;
            else if (key == "readonly")
                readOnly_ = true;
        }
    } else {
        logMessage(0, (L"AAC tag read failed: " + path_).c_str());
    }
    // Covers both a failed helper run and an answer without a positive duration.
    if (seconds_ <= 0) seconds_ = getMovieDurationSeconds(path_);
}

int QuickTimeDecoder::getTrack() {
    return clampToInt32(wtoi(values_.track.c_str()));
}

int QuickTimeDecoder::getYear() {
    return clampToInt32(wtoi(values_.year.c_str()));
}

bool QuickTimeDecoder::isProtected() {
    // Judged by the extension alone; the file's contents are not examined.
    return path_.size() > 4 && endsWithNoCase(path_, L".m4p");
}

bool QuickTimeDecoder::getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 0;
    if (analysis_.empty()) return false;
    // The pointer leads into analysis_ and is not the caller's to free; it holds until the payload
    // is set again or the decoder is destroyed.
    bytes = reinterpret_cast<const unsigned char*>(analysis_.data());
    length = static_cast<int>(analysis_.size());
    return true;
}

bool QuickTimeDecoder::getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 0;
    if (fingerprint_.empty()) return false;
    // Borrowed in the same way, from fingerprint_.
    bytes = reinterpret_cast<const unsigned char*>(fingerprint_.data());
    length = static_cast<int>(fingerprint_.size());
    return true;
}

bool QuickTimeDecoder::setAnalysisData(unsigned char* bytes, int length) {
    // Takes over the new[] buffer; the file changes only at the next save.
    return adoptPayload(analysis_, bytes, length);
}

bool QuickTimeDecoder::setFingerprintData(unsigned char* bytes, int length) {
    return adoptPayload(fingerprint_, bytes, length);
}

unsigned char* QuickTimeDecoder::getCoverArt(int& length, std::string& mimeType) {
    if (!hasImage_) return nullptr;
    try {
        // The helper runs on the first request and later calls reuse image_. If it fails, image_
        // stays empty and the next call tries again.
        if (image_.empty()) {
            ExchangeFile output;
            std::string bytes;
            if (output.made() && runHelper({L"-image", plainPath(path_), output.widePath()}) &&
                output.read(bytes) && bytes.size() <= INT32_MAX)
                image_.assign(bytes.begin(), bytes.end());
        }
    } catch (...) {
    }
    if (image_.empty()) return nullptr;
    length = static_cast<int>(image_.size());
    // The caller gets its own new[] copy to free, independent of the cached image.
    auto* copy = new unsigned char[image_.size()];
    std::memcpy(copy, image_.data(), image_.size());
    return copy;
}

bool QuickTimeDecoder::setCoverArt(const std::wstring& imagePath) {
    try {
        // Reading the image first means a missing or unreadable one fails before the helper
        // touches the movie.
        if (!readWholeFile(imagePath, image_, INT32_MAX)) return false;
        if (!tagsRead_) return false;
        std::vector<std::wstring> arguments = {L"-writeimage"};
        // Asks the helper to keep the movie's file times, as keepTimestamp does in writeTags.
        if (keepFileTimes) arguments.push_back(L"-ts");
        arguments.push_back(plainPath(path_));
        arguments.push_back(plainPath(imagePath));
        return runHelper(arguments);
    } catch (...) {
        return false;
    }
}

bool QuickTimeDecoder::clearCoverArt() {
    try {
        // Like setCoverArt, this changes the file immediately and does not wait for a save.
        if (!tagsRead_) return false;
        std::vector<std::wstring> arguments = {L"-clearimages"};
        if (keepFileTimes) arguments.push_back(L"-ts");
        arguments.push_back(plainPath(path_));
        return runHelper(arguments);
    } catch (...) {
        return false;
    }
}

int QuickTimeDecoder::writeTags(const std::wstring& file, bool keepTimestamp) {
    std::vector<std::wstring> arguments = {L"-writetags"};
    if (keepTimestamp) arguments.push_back(L"-ts");
    // Only the path needs plainPath: the arguments after it begin with a key name, so they cannot
    // start with a dash.
    arguments.push_back(plainPath(file));
    // All ten text fields are sent, empty ones included, as in "genre=", while the two payloads
    // are sent only when they hold something.
    arguments.push_back(L"artist=" + values_.artist);
    arguments.push_back(L"name=" + values_.title);
    arguments.push_back(L"composer=" + values_.composer);
    arguments.push_back(L"conductor=" + values_.conductor);
    arguments.push_back(L"orchestra=" + values_.orchestra);
    arguments.push_back(L"lyricist=" + values_.lyricist);
    arguments.push_back(L"album=" + values_.album);
    arguments.push_back(L"genre=" + values_.genre);
    arguments.push_back(L"track=" + values_.track);
    arguments.push_back(L"year=" + values_.year);
    if (!analysis_.empty()) arguments.push_back(L"custom:analysis=" + toWideString(analysis_));
    if (!fingerprint_.empty())
        arguments.push_back(L"custom:fingerprint=" + toWideString(fingerprint_));
    return runHelper(arguments) ? TagSaved : TagSaveWriteFailed;
}

int QuickTimeDecoder::saveTo(const std::wstring& target, bool keepTimestamp) {
    if (writePermission != nullptr && !writePermission()) {
        noticeFirstFailure("MP4 tag writing off",
                           "orbiscan: tags not saved in MP4 files: MP4/AAC tag writing is off");
        return TagSaveRefused;
    }
    // writeTags sends every text field, so saving after a failed read would pass empty values in
    // place of tags that were never seen.
    if (!isMovie_ || !tagsRead_) {
        logMessage(0, (L"Tag not saved: the MP4 tags could not be read: " + path_).c_str());
        noticeFailure("orbiscan: tags not saved in " + toNarrowString(path_) +
                      ": the MP4 tags could not be read");
        return TagSaveReadFailed;
    }
    // The direct route, where the helper edits the file in place and handles the timestamp itself.
    if (target.empty() && !safeSave) return writeTags(path_, keepTimestamp);

    // A copy is tagged (and, with safe saves, checked) beside its destination
    // and renamed over it only then: neither the file nor an existing target
    // is lost when a step fails.
    const std::wstring destination = target.empty() ? path_ : target;
    if (!target.empty() && !makeParentDirectories(target)) return TagSaveCannotOpen;
    const std::wstring saving = mp4SavingPath(destination);
    // Clears away a copy left by an earlier interrupted save to the same destination.
    wunlink(saving.c_str());
    // Taken before the rename, after which path_ may name the new file.
    FileTime fileTime(path_);
    if (!copyWhole(path_, saving)) return TagSaveWriteFailed;
    // The copy's own times do not matter here; for a save into the file itself the original ones
    // are restored after the rename.
    if (writeTags(saving, false) != TagSaved) {
        wunlink(saving.c_str());
        return TagSaveWriteFailed;
    }
    // Compares duration and sample count, not the audio data, and only when safe saves are on.
    if (safeSave && !sameAudioLength(path_, saving)) {
        logMessage(0, (L"MP4 tag save failed validation: " + destination).c_str());
        noticeFailure("orbiscan: tags not saved in " + toNarrowString(destination) +
                      ": the tagged copy's audio differs from the original");
        wunlink(saving.c_str());
        return TagSaveWriteFailed;
    }
    // The rename swaps the finished copy in as one step; if it fails, the destination stands as it
    // was and the copy is removed.
    if (wrename(saving.c_str(), destination.c_str()) != 0) {
        logMessage(0, (L"Error renaming " + saving + L" over " + destination).c_str());
        noticeFailure("orbiscan: tags not saved in " + toNarrowString(destination) +
                      ": renaming the tagged copy over it failed: " + std::strerror(errno));
        wunlink(saving.c_str());
        return TagSaveWriteFailed;
    }
    // A separate target keeps the times of the newly written copy.
    if (target.empty() && keepTimestamp) fileTime.restore();
    return TagSaved;
}

TagWriter* createQuickTimeDecoder(const wchar_t* path) {
    // A null path is treated as an empty one. The caller owns the new object.
    return new QuickTimeDecoder(path != nullptr ? path : L"");
}

} // namespace Tonvale
