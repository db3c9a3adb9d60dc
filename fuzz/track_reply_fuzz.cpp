// Reads arbitrary bytes as a track service reply, the way the tool takes it:
// the HTTP reply parsed, the track element cut out, and the fragment checked
// before it may stand in the tool's document. A fragment the check accepts
// must make a well-formed document around it, and any text through the
// library-text filter must too.

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/http_client.h"
#include "services/track_lookup.h"
#include "tool/xml_text.h"

namespace {

void requireWellFormed(const std::string& document) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    bool ok =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    // Any library text, filtered, stands in an attribute and in content.
    const std::string filtered = xmlDocumentText(reply);
    requireWellFormed("<a b=\"" + filtered + "\">" + filtered + "</a>");
    int status = 0;
    const std::string body = parseHTTPResponse(reply, status);
    for (const std::string* text : {&reply, &body}) {
        const std::string content = extractTrackElement(*text);
        if (!isWellFormedFragment(content)) continue;
        requireWellFormed("<orbiscan songs=\"1\">\n  <track file=\"f\" orbin=\"o\">\n    " +
                          content + "\n  </track>\n</orbiscan>\n");
    }
    return 0;
}
