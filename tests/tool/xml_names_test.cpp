// File names holding a tab, a line feed or a carriage return: the tool's XML
// result and its catalog export still name the file once a parser reads them.

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/tool/library_fixtures.h"
#include "tests/tool/tool_run.h"
#include "tool/catalog_export.h"

namespace {

// The track elements' file attributes and the file elements' texts of a
// document, as a parser hands them over; ok is false when it is not
// well-formed.
struct NamedFiles {
    bool ok = false;
    std::set<std::string> trackFiles;
    std::set<std::string> fileTexts;
};

NamedFiles namedFiles(const std::string& document) {
    struct State {
        NamedFiles found;
        std::string text;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            s.text.clear();
            if (std::string(name) != "track") return;
            for (int i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == "file")
                    s.found.trackFiles.insert(attributes[i + 1]);
        },
        [](void* data, const XML_Char* name) {
            auto& s = *static_cast<State*>(data);
            if (std::string(name) == "file") s.found.fileTexts.insert(s.text);
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        static_cast<State*>(data)->text.append(text, static_cast<size_t>(length));
    });
    state.found.ok =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return state.found;
}

const char* const kNames[] = {"tab\there.wav", "line\nfeed.wav", "carriage\rreturn.wav",
                              "all\t\r\n three & \"more\".wav"};

} // namespace

TEST(OrbiscanXmlNames, TabLineFeedAndCarriageReturnInNamesReadBackAsThePaths) {
    ScratchFolder folder;
    std::vector<std::string> args{kTestKey, "-host", kNowhere, "-noanalysis", "-xml"};
    std::set<std::string> paths;
    for (const char* name : kNames) {
        const std::string path = folder / name;
        writeWave(path, 800);
        args.push_back(path);
        paths.insert(path);
    }
    ToolRun run = runOrbiscan(args);
    ASSERT_EQ(run.status, 0) << run.err;
    NamedFiles result = namedFiles(run.out);
    ASSERT_TRUE(result.ok) << run.out;
    EXPECT_EQ(result.trackFiles, paths) << run.out;
}

TEST(CatalogExportNames, TabLineFeedAndCarriageReturnInNamesReadBackAsThePaths) {
    Library library;
    std::set<std::string> paths;
    for (const char* name : kNames) {
        ASSERT_NE(library.add(name), nullptr) << name;
        paths.insert(library.folder / name);
    }
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(writeCatalogXML(file, library.engine, 0, std::wstring()));
    std::string catalog;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        catalog.append(buffer, n);
    fclose(file);
    NamedFiles exported = namedFiles(catalog);
    ASSERT_TRUE(exported.ok) << catalog;
    EXPECT_EQ(exported.fileTexts, paths) << catalog;
}
