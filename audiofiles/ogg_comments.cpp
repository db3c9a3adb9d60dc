/*
 * Reads the comments, duration and bit rate of an Ogg Vorbis file when the object is constructed,
 * and saves changed tags by rewriting the stream. readFile passes each comment to the base class
 * and sets read_, without which saveTo refuses to work. saveTo opens the source again, lets
 * OggCommentRewriter parse its headers, rebuilds the comment list from changed and kept entries,
 * and streams the result into a FileReplacement. Nothing takes the destination's name until
 * commit, so the returns before it leave the destination as it was.
 */
#include "audiofiles/ogg_comments.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audiofiles/ogg_comment_rewriter.h"
#include "foundation/failure_notices.h"
#include "foundation/file_replacement.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"

namespace Tonvale {

namespace {

// unique_ptr skips its deleter for null, so fclose is not called for a file that failed to open.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct RewriterDeleter {
    void operator()(OggCommentRewriter* state) const { OggCommentRewriter::destroy(state); }
};

size_t readSource(void* buffer, size_t size, size_t count, void* source) {
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

size_t writeReplacement(const void* buffer, size_t size, size_t count, void* sink) {
    // Success is reported as the full count and failure as 0, the fread-style result the rewriter
    // compares with the length it asked for.
    return static_cast<FileReplacement*>(sink)->write(buffer, size * count) ? count : 0;
}

// The comment's bytes up to its terminator.
std::string commentText(const vorbis_comment& list, int index) {
    const char* text = list.user_comments[index];
    // A missing length array or a length of zero or less gives an empty string, and strnlen keeps
    // the scan within the stored length.
    const size_t length = list.comment_lengths != nullptr && list.comment_lengths[index] > 0
                              ? static_cast<size_t>(list.comment_lengths[index])
                              : 0;
    return std::string(text, strnlen(text, length));
}

// vorbis_comment_add_tag joins key and value with '=' and stores its own copy, so temporaries may
// be passed.
void addComment(vorbis_comment* list, const char* key, const std::string& value) {
    vorbis_comment_add_tag(list, key, value.c_str());
}

} // namespace

// The keys end in '=', so a changed "ARTIST=" does not also claim a comment that starts with
// "ARTISTSORT=".
bool OggDecoder::carriesChangedKey(const std::string& comment) const {
    for (int key = 0; key < VorbisKeyCount; ++key)
        if (changed_[key] &&
            startsWithKey(comment.data(), comment.size(), vorbisCommentKey(VorbisCommentKey(key))))
            return true;
    return false;
}

OggDecoder::OggDecoder(const std::wstring& path) : VorbisCommentTags(OggTagWriterKind, path) {
    try {
        readFile();
    } catch (...) {
        // An exception ends here and the object stays usable; if it came before read_ was set,
        // saveTo later answers TagSaveReadFailed.
        logTrappedException(L"OggDecoder::OggDecoder");
    }
}

void OggDecoder::readFile() {
    FILE* file = openRegularFileStream(path_.c_str());
    if (file == nullptr) return;
    OggVorbis_File vorbis;
    // When ov_open fails it has not taken over the file, which must then be closed here.
    if (ov_open(file, &vorbis, nullptr, 0) < 0) {
        std::fclose(file);
        return;
    }
    // From here ov_clear closes the file.
    const vorbis_comment* list = ov_comment(&vorbis, -1);
    if (list != nullptr) {
        for (int i = 0; i < list->comments && list->user_comments[i] != nullptr; ++i) {
            const std::string text = commentText(*list, i);
            readComment(text.data(), text.size(), /*ensembleIsOrchestra=*/false);
        }
    }
    // Set as soon as the comments are in, since a save needs them but not the duration or bit
    // rate.
    read_ = true;
    // libvorbisfile reports failure here and in ov_bitrate as a negative number; such a duration
    // is ignored and such a bit rate becomes 0.
    const double seconds = ov_time_total(&vorbis, -1);
    if (seconds > 0) duration_ = toInt32(seconds);
    if (duration_ < 0) duration_ = 0;
    const long rate = ov_bitrate(&vorbis, -1);
    bitRate_ = rate > 0 ? clampToInt32(rate) : 0;
    ov_clear(&vorbis);
}

int OggDecoder::saveTo(const std::wstring& target, bool keepTimestamp) {
    if (!read_) return TagSaveReadFailed;
    if (!target.empty() && !makeParentDirectories(target)) return TagSaveCannotOpen;
    // Taken before the rename, after which the path names the new file.
    FileTime time(path_);
    File source(openRegularFileStream(path_.c_str()));
    if (!source) return TagSaveReadFailed;
    // The new stream is made whole beside the file it replaces, with the
    // source's permission bits, and only then renamed into place.
    FileReplacement output(toNarrowString(target.empty() ? path_ : target), toNarrowString(path_));
    if (!output.open()) {
        logMessageNarrow(0, output.error().c_str());
        return TagSaveWriteFailed;
    }
    std::unique_ptr<OggCommentRewriter, RewriterDeleter> rewriter(OggCommentRewriter::create());
    if (!rewriter) return TagSaveWriteFailed;
    if (OggCommentRewriter::openWith(rewriter.get(), source.get(), readSource, writeReplacement) !=
        0)
        return TagSaveReadFailed;

    // The keys a setter changed come first with their new values; every
    // other comment follows as it was, in its order.
    vorbis_comment* list = OggCommentRewriter::comments(rewriter.get());
    std::vector<std::string> kept;
    for (int i = 0; i < list->comments && list->user_comments[i] != nullptr; ++i) {
        // The text is copied out because vorbis_comment_clear below frees the list it comes from.
        std::string comment = commentText(*list, i);
        if (!carriesChangedKey(comment)) kept.push_back(std::move(comment));
    }
    // This frees the vendor string too; the rewriter writes its own saved copy.
    vorbis_comment_clear(list);
    vorbis_comment_init(list);

    std::string value;
    for (int key = 0; key < VorbisKeyCount; ++key) {
        // A changed key without a value is skipped here and was already left out of kept, which is
        // how a tag gets removed.
        if (!changed_[key] || !valueFor(VorbisCommentKey(key), value)) continue;
        std::string name = vorbisCommentKey(VorbisCommentKey(key));
        name.pop_back(); // the '='
        addComment(list, name.c_str(), value);
    }
    for (const std::string& comment : kept) {
        // Splits at the first '=' only, so "A=B=C" becomes "A" and "B=C" and is joined again
        // unchanged. An entry with no '=' is dropped.
        const size_t equals = comment.find('=');
        if (equals == std::string::npos) continue;
        addComment(list, comment.substr(0, equals).c_str(), comment.substr(equals + 1));
    }

    if (OggCommentRewriter::write(rewriter.get(), &output) != 0) {
        // The replacement's own error is more precise when the output failed. Otherwise lastError
        // is set, as write stores a message on each failure of a non-null state.
        const std::string why =
            "cannot write the tags of " + toNarrowString(path_) + ": " +
            (output.error().empty() ? std::string(OggCommentRewriter::lastError(rewriter.get()))
                                    : output.error());
        logMessageNarrow(0, why.c_str());
        noticeFailure("orbiscan: " + why);
        return TagSaveWriteFailed;
    }
    rewriter.reset();
    source.reset();
    if (!output.commit()) {
        logMessageNarrow(0, output.error().c_str());
        return TagSaveWriteFailed;
    }
    // Old times are put back only on the file itself; a copy at another target keeps its new ones.
    if (target.empty() && keepTimestamp) time.restore();
    return TagSaved;
}

TagWriter* createOggDecoder(const std::wstring& path) {
    return new OggDecoder(path);
}

} // namespace Tonvale
