// File names holding a tab, a line feed or a carriage return: the tool's XML
// result and its catalog export still name the file once a parser reads them.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/tool/catalog_text.h"
#include "tests/tool/library_fixtures.h"
#include "tests/tool/tool_run.h"

namespace {

// A conforming parser turns a raw tab or line end in an attribute into a space, and a raw carriage
// return in element text into a line feed. So a name reads back whole only when the writers put
// such characters out as character references; the last name adds characters that XML reserves.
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
    std::unique_ptr<XmlNode> root = parseXml(run.out);
    ASSERT_TRUE(root) << run.out;
    std::set<std::string> named;
    for (const XmlNode* track : root->all("track"))
        named.insert(track->attributes.at("file"));
    // Both sides are sets, so the order of the tracks does not matter; a damaged name shows as one
    // path missing and another too many.
    EXPECT_EQ(named, paths) << run.out;
}

TEST(CatalogExportNames, TabLineFeedAndCarriageReturnInNamesReadBackAsThePaths) {
    Library library;
    std::set<std::string> paths;
    for (const char* name : kNames) {
        ASSERT_NE(library.add(name), nullptr) << name;
        paths.insert(library.folder / name);
    }
    const std::string catalog = exportText(library.engine);
    std::unique_ptr<XmlNode> root = parseXml(catalog);
    ASSERT_TRUE(root) << catalog;
    std::set<std::string> named;
    // Here the path is element text, not an attribute, so the raw carriage return is the one at
    // risk.
    for (const XmlNode* song : root->all("song"))
        named.insert(song->textOf("file"));
    EXPECT_EQ(named, paths) << catalog;
}
