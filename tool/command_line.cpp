#include "tool/command_line.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "audiofiles/file_format.h"
#include "audiofiles/flac_format.h"
#include "audiofiles/library_format_lookup.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_decoder.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"
#include "foundation/failure_notices.h"
#include "foundation/log_file.h"
#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "library/cache/cache_failure.h"
#include "library/files/engine_adding.h"
#include "library/files/songs_from_tags.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/records/localized_string.h"
#include "services/client_key.h"
#include "services/helper_process.h"
#include "services/server_address.h"
#include "services/server_messages.h"
#include "services/transport.h"
#include "tool/cache_lock.h"
#include "tool/catalog_export.h"
#include "tool/interruption.h"
#include "tool/output_paths.h"
#include "tool/result_output.h"
#include "tool/scheduler_bridge.h"
#include "tool/tool_settings.h"

int toolArgumentCount = 0;
char** toolArguments = nullptr;

namespace {

const char* const kVersion = "1.1";
const char* const kKeyAddress = "https://velidex.example/keys";

void printUsage(FILE* out) {
    std::fputs("Usage: orbiscan vdx-key [options] [file1] [file2] [...]\n"
               "Options:\n",
               out);
    std::fprintf(out, " vdx-key                Get a Velidex key from %s\n", kKeyAddress);
    std::fputs(" -archive               Archive tags when songs are identified\n"
               " -tqlib=[cache.tqlib]   Save cache in [cache.tqlib] after processing\n"
               " -r                     Process files recursively\n"
               " -rmd=#                 Return metadata (xml format only, #=1 or 2)\n"
               " -v                     Print version and exit\n"
               " -xml                   XML format\n",
               out);
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isKeyForm(const char* key) {
    if (std::strlen(key) != 32) return false;
    for (const char* c = key; *c != '\0'; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

// Returns -1 to go on, else the exit status.
int firstPass(int argc, char** argv, bool& banner) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-v") == 0) {
            std::printf("%s\n", kVersion);
            return 0;
        } else if (std::strcmp(arg, "-aac=on") == 0) {
            aacWriteAllowed = true;
        } else if (std::strcmp(arg, "-aac=off") == 0) {
            aacWriteAllowed = false;
        } else if (std::strcmp(arg, "-host") == 0) {
            disableServerFallback();
            if (i + 1 < argc) {
                const std::string problem = serverAddressProblem(argv[i + 1]);
                if (!problem.empty()) {
                    std::fprintf(stderr, "orbiscan: -host %s: %s\n", argv[i + 1], problem.c_str());
                    return 1;
                }
                setServerAddress(argv[++i]);
            }
        } else if (std::strcmp(arg, "-xml") == 0) {
            banner = false;
            // Messages go to standard error from here on: the output is a document.
            xmlOutput = true;
        } else if (startsWith(arg, "-rmd=")) {
            banner = false;
            xmlOutput = true;
        }
    }
    // The second pass decides the output mode; the first only routes messages.
    return -1;
}

// Collects the file arguments; -1 to go on, else the exit status.
int secondPass(int argc, char** argv, std::vector<const char*>& files, bool& xml) {
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "-aac=on") == 0 ||
            std::strcmp(arg, "-aac=off") == 0 || startsWith(arg, "-fs=")) {
            continue;
        } else if (std::strcmp(arg, "-host") == 0) {
            ++i;
        } else if (std::strcmp(arg, "-xml") == 0) {
            xml = true;
        } else if (startsWith(arg, "-rmd=")) {
            xml = true;
            metadataLookup = true;
            metadataLevel = std::atoi(arg + 5);
        } else if (std::strcmp(arg, "-archive") == 0) {
            setArchiveMode(1);
        } else if (std::strcmp(arg, "-logex") == 0) {
            logExceptions = true;
            verboseJobs = true;
            logFilePath = L"log.txt";
        } else if (startsWith(arg, "-tqlib=")) {
            cachePath = arg + 7;
        } else if (startsWith(arg, "-tqxml=")) {
            exportPath = arg + 7;
        } else if (std::strcmp(arg, "-r") == 0) {
            recursive = true;
        } else if (std::strcmp(arg, "-nopath") == 0) {
            noPath = true;
        } else if (std::strcmp(arg, "-noanalysis") == 0) {
            setAnalysisEnabled(false);
        } else if (std::strcmp(arg, "-noarchive") == 0 || std::strcmp(arg, "-noarchivedata") == 0) {
            Tonvale::useArchivedAnalysis = false;
        } else if (std::strcmp(arg, "-nosha") == 0 || std::strcmp(arg, "-nosha1") == 0) {
            setFileDigestLookupEnabled(false);
        } else if (std::strcmp(arg, "-data") == 0) {
            writeData = true;
        } else if (arg[0] == '-') {
            std::fprintf(messageStream(), "Unknown option: %s\n", arg);
            return 1;
        } else {
            files.push_back(arg);
        }
    }
    return -1;
}

// The reason behind one of the specified messages, on a line of its own on
// standard error, so that the specified lines stay as they are.
void sayWhy(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "orbiscan: %s: %s\n", what.c_str(), why.c_str());
}

void setUpEngine() {
    setFailureNoticeStream(stderr);
    installInterruptionHandlers();
    installHelperCallbacks();
    std::wstring resources = getResourcesDirectory();
    initTempDirectory();
    Tonvale::setQuickTimeHandlesMP3(true);
    Tonvale::registerQuickTimeFormat(resources.c_str());
    Tonvale::setAACTagWritePermission(&isAACWriteAllowed);
    Tonvale::setAACSafeSave(true);
    Tonvale::registerWaveFormat();
    Tonvale::registerFLACFormat();
    Tonvale::registerOggFormat();
    // The library finds its formats through the registry only once it is linked.
    Tonvale::connectLibraryFormatLookup();
}

// Why the cache path cannot be used, or empty when it can: only a regular
// file (or a link to one) is read, and a name that stat cannot follow but
// that exists (a link loop, a dangling link) is refused, so that the save
// never puts a regular file in a link's place.
std::string cachePathProblem(bool& exists) {
    struct stat record;
    exists = ::stat(cachePath.c_str(), &record) == 0;
    if (exists) {
        int fd = openRegularFile(cachePath.c_str());
        if (fd < 0) return regularFileFailure();
        ::close(fd);
        return std::string();
    }
    const int error = errno;
    if (error == ENOENT && ::lstat(cachePath.c_str(), &record) == 0)
        return "it is a symbolic link to a missing file; it is left as it is";
    if (error != ENOENT) return std::strerror(error);
    return std::string();
}

// Null, after its message, when the cache exists and cannot be read.
std::unique_ptr<Tonvale::Engine> openLibrary(bool& failed) {
    failed = false;
    std::wstring path = toWideString(cachePath);
    bool exists = false;
    const std::string problem = cachePath.empty() ? std::string() : cachePathProblem(exists);
    if (!problem.empty()) {
        std::fprintf(messageStream(), "Unable to read cache file: %s\n", cachePath.c_str());
        sayWhy(cachePath, problem);
        failed = true;
        return nullptr;
    }
    if (exists) {
        std::unique_ptr<Tonvale::Engine> engine =
            Tonvale::Engine::loadCache(path.c_str(), false, false, nullptr, nullptr);
        if (!engine) {
            std::fprintf(messageStream(), "Unable to read cache file: %s\n", cachePath.c_str());
            if (!Tonvale::cacheLoadFailure().empty())
                sayWhy(cachePath, Tonvale::cacheLoadFailure());
            failed = true;
        }
        return engine;
    }
    auto engine = std::make_unique<Tonvale::Engine>(nullptr, false, true);
    engine->setAlbumsByFolder(false);
    if (!cachePath.empty()) engine->setCachePath(path.c_str());
    return engine;
}

// The current folder of any length; empty, with errno set, when it is gone.
std::string currentFolder() {
    std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    return folder ? std::string(folder.get()) : std::string();
}

// Drops "." pieces and repeated or trailing slashes, so that "./a.mp3" and
// "a.mp3" name one song. ".." stays: below a symbolic link it is not lexical.
std::wstring withoutDotPieces(const std::wstring& path) {
    std::wstring out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring piece = path.substr(start, end - start);
        if (!piece.empty() && piece != L".") {
            if (!out.empty() || path[0] == L'/') out += L'/';
            out += piece;
        }
        start = end + 1;
    }
    if (out.empty()) out = path[0] == L'/' ? L"/" : L".";
    return out;
}

// Says in words why a file argument gave no song.
void reportUnaddedFile(const char* argument, const std::wstring& path) {
    std::string why;
    int fd = openRegularFile(argument);
    if (fd < 0)
        why = regularFileFailure();
    else if (Tonvale::FileFormat::findFormatForPath(path.c_str()) == nullptr)
        why = "not an audio file of a known format (MP3, AAC/MP4, FLAC, Ogg Vorbis, WAVE)";
    else
        why = "its tags or audio properties could not be read";
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "Unable to add %s: %s\n", argument, why.c_str());
}

int runGuarded(void*) {
    try {
        return runCommandLine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbiscan: the run stopped on an unexpected error: %s\n", e.what());
    } catch (const char* text) {
        std::fprintf(stderr, "orbiscan: the run stopped on an unexpected error: %s\n", text);
    } catch (...) {
        std::fputs("orbiscan: the run stopped on an unexpected error\n", stderr);
    }
    std::fflush(stdout);
    return 1;
}

// The tool supplies no texts: every localized string reads as empty.
wchar_t* noLocalizedText(int) {
    return nullptr;
}

void useUtf8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace

bool isAACWriteAllowed() {
    return aacWriteAllowed;
}

void addCommandLinePath(Tonvale::Engine& engine, const char* argument) {
    std::wstring entry = toWideString(argument);
    if (argument[0] != '/') {
        std::string folder = currentFolder();
        if (folder.empty()) {
            std::fprintf(messageStream(), "Unable to find the current folder for %s: %s\n",
                         argument, std::strerror(errno));
            return;
        }
        std::wstring base = toWideString(folder) + L"/orbiscan";
        bool wasRelative = false;
        entry = resolveRelativePath(base, entry, wasRelative);
    }
    entry = withoutDotPieces(entry);
    struct stat record;
    if (::stat(argument, &record) != 0) {
        const int error = errno;
        std::fprintf(messageStream(), "No such file: %s\n", argument);
        // A missing name needs no more words; a folder that may not be
        // searched, a link loop or a name too long do.
        if (error != ENOENT) sayWhy(argument, std::strerror(error));
        return;
    }
    if (Tonvale::isDirectory(entry.c_str())) {
        if (!recursive) {
            std::fputs("Pass -r to recursively add all songs in a folder\n", messageStream());
            return;
        }
        Tonvale::addPath(engine, entry.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    if (!Tonvale::addPath(engine, entry.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr) &&
        engine.findSongByPath(entry.c_str()) == nullptr)
        reportUnaddedFile(argument, entry);
}

int runCommandLine() {
    int argc = toolArgumentCount;
    char** argv = toolArguments;
    clientApplicationName = L"orbiscan";
    setHelperDirectoryFromPath(argc > 0 ? argv[0] : "");

    bool banner = true;
    int status = firstPass(argc, argv, banner);
    if (status >= 0) return status;
    if (banner) {
        std::printf("Orbiscan Version %s - 18 July 2007\n", kVersion);
        std::puts("Tonvale identifier tool; the identification service is reached with your key.");
    }
    if (argc > 1) {
        const char* key = argv[1];
        if (!isKeyForm(key)) {
            // The key is a secret: its text is never echoed.
            std::fprintf(messageStream(),
                         "Incorrect Velidex key: [redacted] (%zu characters; 32 hexadecimal "
                         "digits expected)\n",
                         std::strlen(key));
            return 1;
        }
        setClientKey(key, 1);
        serviceKey = key;
    }

    setUpEngine();
    setLocalizedStringHook(&noLocalizedText);

    std::vector<const char*> files;
    bool xml = false;
    if (argc > 2) {
        status = secondPass(argc, argv, files, xml);
        if (status >= 0) return status;
    }
    xmlOutput = xml;
    setVerboseStream(messageStream());
    if (files.empty()) {
        printUsage(messageStream());
        return 0;
    }
    setToolLookupSwitches();
    if (!cachePath.empty() && !lockCache(cachePath)) return 1;
    bool cacheFailed = false;
    std::unique_ptr<Tonvale::Engine> engine = openLibrary(cacheFailed);
    if (cacheFailed) return 1;

    if (recursive && !xmlOutput) std::puts("Checking files to be processed...");
    for (const char* file : files)
        addCommandLinePath(*engine, file);
    if (!outputPathsAreSafe(*engine, cachePath, writeData ? exportPath : std::string())) return 1;

    // The results go to a stream of their own; in XML mode standard output
    // then points at standard error, so that a stray line of any layer cannot
    // land inside the document.
    FILE* results = stdout;
    if (xmlOutput) {
        std::fflush(stdout);
        int documentFd = ::dup(STDOUT_FILENO);
        FILE* document = documentFd >= 0 ? ::fdopen(documentFd, "w") : nullptr;
        if (document != nullptr && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
            results = document;
            watchResultsDescriptor(documentFd);
        } else if (document != nullptr) {
            std::fclose(document);
        } else if (documentFd >= 0) {
            ::close(documentFd);
        }
    }

    std::vector<Tonvale::Song*> pending;
    printSongCount(results, static_cast<int>(engine->songs.size()));
    printKnownSongs(results, *engine, pending);
    std::fflush(results);

    processPendingSongs(*engine, pending);

    printPendingSongs(results, pending, isAnalysisEnabled());
    printDocumentEnd(results);
    reportFailedSongs(stderr, pending);
    reportFurtherFailures();

    // The catalog export runs before the final save, so that what it marks
    // in the library is saved with it.
    int result = 0;
    if (writeData && !exportPath.empty()) result = exportCatalogFile(exportPath, *engine, stderr);
    const bool cacheSaved = !cachePath.empty() && engine->flush(true, nullptr);
    if (!cachePath.empty() && !cacheSaved) {
        std::fprintf(stderr, "Unable to save cache file: %s\n", cachePath.c_str());
        if (!Tonvale::cacheSaveFailure().empty()) sayWhy(cachePath, Tonvale::cacheSaveFailure());
        result = 1;
    }
    bool written = std::fflush(results) == 0 && !std::ferror(results);
    if (results != stdout && std::fclose(results) != 0) written = false;
    if (!written && !resultsReaderGone(errno)) {
        std::fprintf(stderr, "orbiscan: writing the results to standard output failed: %s\n",
                     std::strerror(errno));
        result = 1;
    }
    // The library is never deleted: the process ends with it.
    engine.release();
    if (const int signal = interruptionSignal()) {
        // The results' reader went away: nobody is left to tell.
        if (signal == SIGPIPE) return 128 + signal;
        const char* cache = cachePath.empty() ? "no cache file was given"
                            : cacheSaved      ? "the cache was saved"
                                              : "the cache was not saved";
        std::fprintf(stderr, "orbiscan: the run was interrupted by %s; %s\n",
                     interruptionSignalName(signal), cache);
        return 128 + signal;
    }
    return result;
}

int orbiscanMain(int argc, char** argv) {
    useUtf8Locale();
    initPathSettings();
    toolArgumentCount = argc;
    toolArguments = argv;
    int status = runInAutoreleasePool(&runGuarded, nullptr);
    destroyCachePathSetting();
    destroyExportPathSetting();
    return status;
}
