// Tessalin: reads and writes the tags of one MP4 file for the MP4 tag reader.
//   Tessalin -out OUTPUT -readtags FILE
//   Tessalin -writetags [-ts] FILE key=value...
//   Tessalin -image FILE OUTPUT
//   Tessalin -writeimage [-ts] FILE IMAGE
//   Tessalin -clearimages [-ts] FILE
// Exit status 0 on success, 1 on failure, 64 for a wrong command line. Every
// change is made on a sibling copy that is renamed over the file once it is
// complete and reads back as MP4; "-ts" then puts the old modification time
// back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include "audiofiles/tag_helper_output.h"
#include "foundation/file_replacement.h"

namespace {

using Tonvale::appendTagHelperLine;

const int usageStatus = 64;

// Our key, the MP4 item it lives in.
const std::map<std::string, std::string>& textItems() {
    // Octal 251 is the byte 0xA9 that starts many MP4 item names. An octal escape ends after three
    // digits, while a hex one would swallow the "a" of "alb". Names that start with "----" are
    // free-form items. The map is sorted, so readTags writes these keys in alphabetical order.
    static const std::map<std::string, std::string> items = {
        {"name", "\251nam"},
        {"artist", "\251ART"},
        {"album", "\251alb"},
        {"genre", "\251gen"},
        {"composer", "\251wrt"},
        {"year", "\251day"},
        {"orchestra", "aART"},
        {"conductor", "----:com.apple.iTunes:CONDUCTOR"},
        {"lyricist", "----:com.apple.iTunes:LYRICIST"},
        {"custom:analysis", "----:com.apple.iTunes:ANALYSIS"},
        {"custom:fingerprint", "----:com.apple.iTunes:FINGERPRINT"},
    };
    return items;
}

TagLib::String utf8(const std::string& text) {
    // Without the explicit encoding TagLib takes the bytes for Latin-1 and would garble accented
    // names.
    return TagLib::String(text, TagLib::String::UTF8);
}

std::string itemText(const TagLib::MP4::Item& item) {
    const TagLib::StringList list = item.toStringList();
    if (list.isEmpty()) return std::string();
    // Several values become one text: "A" and "B" give "A / B". The true asks for UTF-8 instead of
    // Latin-1.
    return list.toString(" / ").to8Bit(true);
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link. The mode 0600 applies only
    // when the file is created; an existing one keeps its mode and is emptied.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from the first byte not yet
    // written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A result of 0 counts as a failure too, or the loop could spin without progress.
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides as well.
    return ::close(fd) == 0;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Collects all lines in memory and writes the output last, so an unreadable FILE leaves OUTPUT as
// it was.
int readTags(const std::string& output, const std::string& path) {
    // The true loads the audio properties that the seconds and bitrate lines need.
    TagLib::MP4::File file(path.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || file.tag() == nullptr) return 1;
    TagLib::MP4::Tag* tag = file.tag();
    std::string out;
    for (const auto& entry : textItems()) {
        if (!tag->contains(entry.second)) continue;
        const std::string value = itemText(tag->item(entry.second));
        if (!value.empty()) appendTagHelperLine(out, entry.first, value);
    }
    if (tag->contains("trkn")) {
        const TagLib::MP4::Item::IntPair track = tag->item("trkn").toIntPair();
        // The pair (3, 12) is written as "3/12" and (3, 0) as "3"; without a positive track number
        // there is no line at all.
        if (track.first > 0) {
            std::string text = std::to_string(track.first);
            if (track.second > 0) text += "/" + std::to_string(track.second);
            appendTagHelperLine(out, "track", text);
        }
    }
    if (const TagLib::MP4::Properties* properties = file.audioProperties()) {
        appendTagHelperLine(out, "seconds", std::to_string(properties->lengthInSeconds()));
        // TagLib reports kilobits per second; 128 is written as 128000.
        appendTagHelperLine(out, "bitrate", std::to_string(properties->bitrate() * 1000));
    }
    // The item can exist and hold no picture, so its presence alone is not enough.
    if (tag->contains("covr") && !tag->item("covr").toCoverArtList().isEmpty())
        appendTagHelperLine(out, "image", "yes");
    if (file.readOnly()) appendTagHelperLine(out, "readonly", "yes");
    return writeWholeFile(output, out) ? 0 : 1;
}

// Copies the file beside itself, lets change edit the copy, checks that the
// copy reads back, and renames it over the file.
int changeFile(const std::string& path, bool keepTime,
               const std::function<bool(TagLib::MP4::Tag&)>& change) {
    // Taken before anything opens the file, because these times are the ones put back at the end.
    // Each failure up to the commit returns with the original file unchanged.
    struct stat before;
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return 1;
    const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return 1;
    FileReplacement replacement(path);
    const bool copied = replacement.open() && replacement.copyFrom(input, 0, before.st_size);
    ::close(input);
    if (!copied) {
        std::fprintf(stderr, "Tessalin: %s\n", replacement.error().c_str());
        return 1;
    }
    {
        // The block closes the edited copy before it is opened again for the check and renamed.
        TagLib::MP4::File copy(replacement.temporaryPath().c_str(), false);
        if (!copy.isValid() || copy.tag() == nullptr || copy.readOnly()) return 1;
        if (!change(*copy.tag())) return 1;
        if (!copy.save()) return 1;
    }
    {
        // Opened afresh, so the test sees what save left on disk and not the state held in memory.
        TagLib::MP4::File check(replacement.temporaryPath().c_str(), false);
        if (!check.isValid()) return 1;
    }
    if (!replacement.commit()) {
        std::fprintf(stderr, "Tessalin: %s\n", replacement.error().c_str());
        return 1;
    }
    // Has to follow the commit: the renamed copy brings its own times. The access time is restored
    // along with the modification time.
    if (keepTime) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return 0;
}

// The number at text's start, 0 when none; MP4 keeps track numbers in 16 bits.
int trackNumber(const char* text) {
    // strtoll stops at the first character that is no digit, so "3/12" gives 3 and "abc" gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    // A number too large counts as none instead of being cut to 16 bits: 65535 stays, 65536
    // becomes 0.
    return value > 0 && value <= 65535 ? static_cast<int>(value) : 0;
}

// Replaces number and total together: "3/12" stores (3, 12), "5" stores (5, 0) and drops an
// earlier total, "/12" stores (0, 12), and an empty value removes the item.
void setTrack(TagLib::MP4::Tag& tag, const std::string& value) {
    const int number = trackNumber(value.c_str());
    const size_t slash = value.find('/');
    // For "3/" this points at the terminating zero, which reads as 0.
    const int total = slash == std::string::npos ? 0 : trackNumber(value.c_str() + slash + 1);
    if (number <= 0 && total <= 0)
        tag.removeItem("trkn");
    else
        tag.setItem("trkn", TagLib::MP4::Item(number, total));
}

int writeTags(const std::string& path, bool keepTime, const std::vector<std::string>& pairs) {
    // All pairs are checked before the copy is made, so one malformed argument changes nothing.
    for (const std::string& pair : pairs)
        if (pair.find('=') == std::string::npos) return usageStatus;
    return changeFile(path, keepTime, [&](TagLib::MP4::Tag& tag) {
        for (const std::string& pair : pairs) {
            // Only the first equals sign separates: "name=a=b" sets the name to "a=b".
            const size_t equals = pair.find('=');
            const std::string key = pair.substr(0, equals);
            const std::string value = pair.substr(equals + 1);
            if (key == "track") {
                setTrack(tag, value);
                continue;
            }
            const auto item = textItems().find(key);
            // An unknown key does not fail the run; the other pairs are still applied.
            if (item == textItems().end()) continue; // not ours to keep
            if (value.empty())
                tag.removeItem(item->second);
            else
                tag.setItem(item->second, TagLib::StringList(utf8(value)));
        }
        return true;
    });
}

int fetchImage(const std::string& path, const std::string& output) {
    TagLib::MP4::File file(path.c_str(), false);
    if (!file.isValid() || file.tag() == nullptr || !file.tag()->contains("covr")) return 1;
    const TagLib::MP4::CoverArtList pictures = file.tag()->item("covr").toCoverArtList();
    if (pictures.isEmpty()) return 1;
    // Only the first picture is fetched, even when the file holds several.
    const TagLib::ByteVector data = pictures.front().data();
    // The size is passed along because image data contains zero bytes, at which a plain C string
    // would end.
    return writeWholeFile(output, std::string(data.data(), data.size())) ? 0 : 1;
}

TagLib::MP4::CoverArt::Format imageFormat(const std::string& bytes) {
    // compare shortens its range to the bytes present, so data shorter than a signature just fails
    // to match. Whatever matches none of the three is labelled JPEG.
    if (bytes.compare(0, 4, "\x89PNG") == 0) return TagLib::MP4::CoverArt::PNG;
    if (bytes.compare(0, 3, "GIF") == 0) return TagLib::MP4::CoverArt::GIF;
    if (bytes.compare(0, 2, "BM") == 0) return TagLib::MP4::CoverArt::BMP;
    return TagLib::MP4::CoverArt::JPEG;
}

int storeImage(const std::string& path, bool keepTime, const std::string& image) {
    std::string bytes;
    // The image is read before the copy starts; an empty or unreadable one ends the run with the
    // file untouched.
    if (!readWholeFile(image, bytes) || bytes.empty()) return 1;
    return changeFile(path, keepTime, [&](TagLib::MP4::Tag& tag) {
        TagLib::MP4::CoverArtList pictures;
        pictures.append(TagLib::MP4::CoverArt(imageFormat(bytes),
                                              TagLib::ByteVector(bytes.data(), bytes.size())));
        // The one-element list replaces every picture the file had.
        tag.setItem("covr", TagLib::MP4::Item(pictures));
        return true;
    });
}

// Succeeds as well when there is no picture to remove; the file is still replaced by its copy.
int clearImages(const std::string& path, bool keepTime) {
    return changeFile(path, keepTime, [](TagLib::MP4::Tag& tag) {
        tag.removeItem("covr");
        return true;
    });
}

int usage() {
    std::fprintf(stderr, "usage: Tessalin -out OUTPUT -readtags FILE\n"
                         "       Tessalin -writetags [-ts] FILE key=value...\n"
                         "       Tessalin -image FILE OUTPUT\n"
                         "       Tessalin -writeimage [-ts] FILE IMAGE\n"
                         "       Tessalin -clearimages [-ts] FILE\n");
    return usageStatus;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // Exceptions derived from std::exception end here and become status 1 with a message.
    try {
        const std::string verb = args[0];
        if (verb == "-out") {
            if (args.size() != 4 || args[2] != "-readtags") return usage();
            return readTags(args[1], args[3]);
        }
        if (verb == "-image") {
            if (args.size() != 3) return usage();
            return fetchImage(args[1], args[2]);
        }
        size_t at = 1;
        // The option counts only directly after the verb; further back it is taken as an ordinary
        // argument.
        const bool keepTime = args.size() > at && args[at] == "-ts";
        if (keepTime) ++at;
        if (args.size() <= at) return usage();
        // From here on "at" is the index of the first argument after the path, which the count
        // checks below rely on.
        const std::string path = args[at++];
        if (verb == "-writetags")
            return writeTags(path, keepTime,
                             std::vector<std::string>(args.begin() + long(at), args.end()));
        if (verb == "-writeimage") {
            if (args.size() != at + 1) return usage();
            return storeImage(path, keepTime, args[at]);
        }
        if (verb == "-clearimages") {
            if (args.size() != at) return usage();
            return clearImages(path, keepTime);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Tessalin: %s\n", error.what());
        return 1;
    }
    // Reached when a path was given but the verb is none of the known ones.
    return usage();
}
