/*
 * Reads a FLAC file's Vorbis comments, duration and bit rate when the object is built, and writes
 * changed tags back on request. Both directions use libFLAC's metadata chain, fed by callbacks
 * over a plain file descriptor. A successful read sets read_, which a save requires before it does
 * anything else. The save loads a fresh chain, edits the comment block in memory and stops there
 * if none of its bytes differ; otherwise it builds a replacement file and commits it. The
 * constructor and savePendingChanges catch exceptions and log them.
 */
#include "audiofiles/flac_comments.h"

#include <FLAC/metadata.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/failure_notices.h"
#include "foundation/file_replacement.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"

namespace Tonvale {

namespace {

// libFLAC's I/O on a plain descriptor, so the chain can be read from the
// original and written into the replacement.
struct Descriptor {
    int fd = -1;
    // Set when a read returns zero bytes and cleared by a seek, as stdio's end-of-file flag would
    // be.
    bool ended = false;
};

// Works like fread: it loops over short reads and returns whole items, not bytes. With size 4,
// count 3 and 10 bytes left, got reaches 10, the next read returns 0 and sets ended, and the
// result is 2. A read error stops the loop without setting ended.
size_t readBytes(void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    auto* d = static_cast<Descriptor*>(handle);
    const size_t want = size * count;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(d->fd, static_cast<char*>(buffer) + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) d->ended = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    return size == 0 ? 0 : got / size;
}

size_t writeBytes(const void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    auto* d = static_cast<Descriptor*>(handle);
    const size_t want = size * count;
    size_t put = 0;
    while (put < want) {
        const ssize_t n = ::write(d->fd, static_cast<const char*>(buffer) + put, want - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    return size == 0 ? 0 : put / size;
}

int seekTo(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    auto* d = static_cast<Descriptor*>(handle);
    if (::lseek(d->fd, static_cast<off_t>(offset), whence) < 0) return -1;
    d->ended = false;
    return 0;
}

FLAC__int64 tellPosition(FLAC__IOHandle handle) {
    return ::lseek(static_cast<Descriptor*>(handle)->fd, 0, SEEK_CUR);
}

int atEnd(FLAC__IOHandle handle) {
    return static_cast<Descriptor*>(handle)->ended ? 1 : 0;
}

// The order is libFLAC's: read, write, seek, tell, eof, close. Close is null because the chain
// does not own the descriptors; OpenFile closes the original's.
const FLAC__IOCallbacks descriptorCallbacks = {readBytes,    writeBytes, seekTo,
                                               tellPosition, atEnd,      nullptr};

struct ChainDeleter {
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* iterator) const {
        FLAC__metadata_iterator_delete(iterator);
    }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;

// Closes the descriptor on every way out of a read or save. Two copies would close the same number
// twice.
class OpenFile {
public:
    explicit OpenFile(const std::wstring& path) : fd_(openRegularFile(path.c_str())) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

const char* entryBytes(const FLAC__StreamMetadata_VorbisComment_Entry& entry) {
    return reinterpret_cast<const char*>(entry.entry);
}

// Which key of the save an entry carries; -1 for one a save leaves alone.
// "ENSEMBLE=" is written from the orchestra but never appended.
int savedKey(const FLAC__StreamMetadata_VorbisComment_Entry& entry) {
    const char* bytes = entryBytes(entry);
    if (bytes == nullptr) return -1;
    for (int key = 0; key < VorbisKeyCount; ++key)
        if (startsWithKey(bytes, entry.length, vorbisCommentKey(VorbisCommentKey(key)))) return key;
    if (startsWithKey(bytes, entry.length, "ENSEMBLE=")) return VorbisOrchestra;
    return -1;
}

// Sets the entry at index to text (or appends it when index is past the end);
// false when libFLAC cannot, changed when the bytes differ.
bool setCommentEntry(FLAC__StreamMetadata* block, unsigned index, const std::string& text,
                     bool& changed) {
    // The entry only borrows text's bytes. The true passed below makes libFLAC copy them, so text
    // may go away after the call.
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    entry.length = static_cast<FLAC__uint32>(text.size());
    entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()));
    const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
    if (index >= comments.num_comments) {
        changed = true;
        return FLAC__metadata_object_vorbiscomment_insert_comment(block, comments.num_comments,
                                                                  entry, true);
    }
    const FLAC__StreamMetadata_VorbisComment_Entry& old = comments.comments[index];
    // Equal bytes leave changed alone, so a save that sets the values already present writes no
    // file.
    if (old.length == entry.length && std::memcmp(old.entry, entry.entry, entry.length) == 0)
        return true;
    changed = true;
    return FLAC__metadata_object_vorbiscomment_set_comment(block, index, entry, true);
}

} // namespace

FLACDecoder::FLACDecoder(const std::wstring& path) : VorbisCommentTags(FLACTagWriterKind, path) {
    try {
        readFile();
    } catch (...) {
        logTrappedException(L"FLACDecoder::FLACDecoder");
    }
}

void FLACDecoder::readFile() {
    OpenFile file(path_);
    if (file.fd() < 0) return;
    Chain chain(FLAC__metadata_chain_new());
    if (!chain) return;
    Descriptor input{file.fd()};
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &input, descriptorCallbacks)) return;
    // Declared after chain so that it is destroyed first: it points into the chain's blocks.
    Iterator iterator(FLAC__metadata_iterator_new());
    if (!iterator) return;
    FLAC__metadata_iterator_init(iterator.get(), chain.get());
    unsigned sampleRate = 0;
    FLAC__uint64 totalSamples = 0;
    int64_t metadataBytes = 4; // "fLaC"
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator.get());
        if (block == nullptr) continue;
        // Each block has a 4-byte header before its length bytes. With a 34-byte STREAMINFO alone
        // the sum is 4 + 4 + 34 = 42, where the audio begins.
        metadataBytes += 4 + block->length;
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
            sampleRate = block->data.stream_info.sample_rate;
            totalSamples = block->data.stream_info.total_samples;
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
            for (unsigned i = 0; i < comments.num_comments; ++i) {
                const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
                if (entry.entry != nullptr)
                    readComment(entryBytes(entry), entry.length, /*ensembleIsOrchestra=*/true);
            }
        }
    } while (FLAC__metadata_iterator_next(iterator.get()));
    // Set before the stream facts are checked, so a file without a usable sample rate can still
    // have its tags saved.
    read_ = true;

    if (sampleRate == 0) return;
    duration_ = clampToInt32(static_cast<int64_t>(totalSamples / sampleRate));
    // The bit rate of the audio alone over its exact length: a picture in the
    // metadata is not sound, and whole seconds would double a short file's.
    struct stat status;
    if (totalSamples > 0 && fstat(file.fd(), &status) == 0 && status.st_size > metadataBytes) {
        // 66150 samples at 44100 Hz are 1.5 seconds. With 187500 bytes of audio that is 1500000
        // bits / 1.5 = 1000000 per second; dividing by duration_, which is 1, would give 1500000.
        const double seconds = double(totalSamples) / sampleRate;
        bitRate_ = toInt32(double(status.st_size - metadataBytes) * 8.0 / seconds);
        if (bitRate_ < 0) bitRate_ = 0;
    }
}

int FLACDecoder::savePendingChanges(bool keepTimestamp) {
    try {
        return save(keepTimestamp);
    } catch (...) {
        logTrappedException(L"FLACDecoder::savePendingChanges");
        return TagSaveReadFailed;
    }
}

int FLACDecoder::save(bool keepTimestamp) {
    if (!read_) return TagSaveReadFailed;
    FileTime time(path_);
    OpenFile file(path_);
    if (file.fd() < 0) return TagSaveReadFailed;
    // The chain of the first read was not kept. Reading again applies the edits to the blocks the
    // file holds now, and carries over the ones no setter touched.
    Chain chain(FLAC__metadata_chain_new());
    if (!chain) return TagSaveWriteFailed;
    Descriptor input{file.fd()};
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &input, descriptorCallbacks))
        return TagSaveReadFailed;
    Iterator iterator(FLAC__metadata_iterator_new());
    if (!iterator) return TagSaveWriteFailed;
    FLAC__metadata_iterator_init(iterator.get(), chain.get());

    FLAC__StreamMetadata* block = nullptr;
    do {
        FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(iterator.get());
        if (b != nullptr && b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            block = b;
            break;
        }
    } while (FLAC__metadata_iterator_next(iterator.get()));
    if (block == nullptr) {
        // A file without comments gets its block right after STREAMINFO.
        FLAC__metadata_iterator_init(iterator.get(), chain.get());
        block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (block == nullptr) return TagSaveWriteFailed;
        // On success the chain owns the new block and frees it with itself; on failure it still
        // belongs to this function.
        if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), block)) {
            FLAC__metadata_object_delete(block);
            return TagSaveWriteFailed;
        }
    }

    // Only the comments of keys a setter changed are touched. A changed text
    // key sets every comment it has to the new value; a changed payload is
    // one comment that replaces all the file's ones. An empty value removes.
    std::string values[VorbisKeyCount];
    bool pending[VorbisKeyCount];
    // valueFor stands first so that it runs for every key: the loop below reads values[key]
    // whatever pending says. pending marks keys that may need a comment appended.
    for (int key = 0; key < VorbisKeyCount; ++key)
        pending[key] = valueFor(VorbisCommentKey(key), values[key]) && changed_[key];
    bool payloadSet[VorbisKeyCount] = {};

    bool changed = false;
    std::vector<unsigned> removals;
    for (unsigned i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry =
            block->data.vorbis_comment.comments[i];
        const int key = savedKey(entry);
        if (key < 0 || !changed_[key]) continue;
        // The file has a comment for this key, so none is appended later, even if this one is
        // about to be removed.
        pending[key] = false;
        const bool payload = key == VorbisAnalysis || key == VorbisFingerprint;
        // Removals are only noted here, since deleting now would shift the comments under i. Of
        // three comments with a changed fingerprint key, the first takes the new value and the
        // other two are listed.
        if (values[key].empty() || (payload && payloadSet[key])) {
            removals.push_back(i);
            continue;
        }
        payloadSet[key] = true;
        // ENSEMBLE= keeps its own key.
        const char* name =
            key == VorbisOrchestra && startsWithKey(entryBytes(entry), entry.length, "ENSEMBLE=")
                ? "ENSEMBLE="
                : vorbisCommentKey(VorbisCommentKey(key));
        if (!setCommentEntry(block, i, name + values[key], changed)) return TagSaveWriteFailed;
    }
    // From the end, so the positions still to remove stay where they were.
    for (auto i = removals.rbegin(); i != removals.rend(); ++i) {
        if (!FLAC__metadata_object_vorbiscomment_delete_comment(block, *i))
            return TagSaveWriteFailed;
        changed = true;
    }
    // Appends the keys the loop did not meet. num_comments is read again for each, as the block
    // grows.
    for (int key = 0; key < VorbisKeyCount; ++key) {
        if (!pending[key]) continue;
        if (!setCommentEntry(block, block->data.vorbis_comment.num_comments,
                             vorbisCommentKey(VorbisCommentKey(key)) + values[key], changed))
            return TagSaveWriteFailed;
    }
    if (!changed) return TagSaved;

    // The new version is made whole beside the original and renamed over
    // it: small edits are written into a copy, larger ones by libFLAC into
    // the replacement directly.
    FileReplacement replacement(toNarrowString(path_));
    if (!replacement.open()) {
        logMessageNarrow(0, replacement.error().c_str());
        return TagSaveWriteFailed;
    }
    Descriptor output{replacement.descriptor()};
    bool written;
    // The true lets libFLAC absorb a size change in the file's padding, and must be the same in
    // the write call. The answer picks that call: libFLAC refuses either one when the other is
    // needed.
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true)) {
        // Reading the chain moved this descriptor, and libFLAC copies the start of the file from
        // wherever it stands.
        if (::lseek(file.fd(), 0, SEEK_SET) < 0) return TagSaveWriteFailed;
        written = FLAC__metadata_chain_write_with_callbacks_and_tempfile(
            chain.get(), true, &input, descriptorCallbacks, &output, descriptorCallbacks);
    } else {
        struct stat status;
        // Each step runs only if the one before succeeded, so the chain is not written into a
        // partial copy. libFLAC then rewrites just the metadata there, and the audio keeps its
        // offset.
        written = fstat(file.fd(), &status) == 0 &&
                  replacement.copyFrom(file.fd(), 0, status.st_size) &&
                  ::lseek(output.fd, 0, SEEK_SET) == 0 &&
                  FLAC__metadata_chain_write_with_callbacks(chain.get(), true, &output,
                                                            descriptorCallbacks);
    }
    if (!written || !replacement.commit()) {
        std::string why = replacement.error();
        if (why.empty())
            why = std::string("cannot write the tags of ") + toNarrowString(path_) + ": " +
                  FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain.get())];
        logMessageNarrow(0, why.c_str());
        noticeFailure("orbiscan: " + why);
        return TagSaveWriteFailed;
    }
    // Done after the commit, because the rename puts a new file with its own time at the path.
    if (keepTimestamp) time.restore();
    return TagSaved;
}

TagWriter* createFLACDecoder(const std::wstring& path) {
    return new FLACDecoder(path);
}

} // namespace Tonvale
