/*
 * Asks a web catalog for artists, albums and songs and turns its replies into records that the
 * caller's list owns. A search joins the words of the query, sends one request per index and
 * parses each body with a schema built for that index; a look-up does the same for a single known
 * entry. Fetching and reading are separate steps, so the readers need only a body. What one index
 * passes to the next is the best first-entry popularity, which decides whose samples are decoded.
 */
#include "services/catalog_search.h"

#include <cctype>
#include <climits>
#include <memory>

#include "foundation/base64.h"
#include "foundation/tiny_parser.h"
#include "foundation/url_encoding.h"
#include "library/records/engine_listener.h"
#include "services/http_client.h"
#include "services/server_messages.h"
#include "services/service_settings.h"

namespace {

constexpr size_t maxSampleSongs = 4;

const char* indexName(int kind) {
    switch (kind) {
    case QMTData::Artist:
        return "artists";
    case QMTData::Album:
        return "albums";
    case QMTData::Song:
        return "songs";
    default:
        return nullptr;
    }
}

const char* elementName(int kind) {
    return kind == QMTData::Artist ? "artist" : kind == QMTData::Album ? "album" : "song";
}

// The reply body of a request that counts (status 200), or false.
bool fetchCatalog(const std::string& indexPart, std::string& body) {
    const std::string text = catalogRequestText(indexPart);
    int length = 0, status = 0;
    std::unique_ptr<char[]> reply(sendHTTPRequest("GET", catalogHost, catalogPort, text.c_str(),
                                                  static_cast<int>(text.size()), nullptr, 0, length,
                                                  status, 0));
    if (!reply || status != 200) return false;
    body.assign(reply.get(), size_t(length));
    return true;
}

// The schema of one reply. Contexts are owned by root.
struct CatalogSchema {
    TinyContext root;

    static TinyContext* child(TinyContext& parent, const char* name,
                              std::vector<std::string> values) {
        std::unique_ptr<TinyContext> context(new TinyContext());
        context->valueNames = std::move(values);
        TinyContext* kept = context.get();
        parent.children[name] = kept;
        parent.owned.push_back(std::move(context));
        return kept;
    }

    // A search of that index.
    explicit CatalogSchema(int kind) {
        if (kind == QMTData::Song) {
            child(root, "song", {"id", "name", "data", "artist", "pop", "popularity"});
            return;
        }
        TinyContext* entry = child(root, elementName(kind), {"id", "name", "pop", "popularity"});
        child(*entry, "song", {"id", "name", "data"});
        if (kind == QMTData::Album) child(*entry, "artist", {"name"});
    }
    // The look-up of one entry of that kind: the root is the entry.
    CatalogSchema(int kind, bool) {
        // The unnamed bool only picks this overload; its value is never read. No id is listed
        // because the caller already has it.
        if (kind == QMTData::Song) {
            root.valueNames = {"name", "data"};
            return;
        }
        root.valueNames = {"name"};
        child(root, "song", {"name", "data"});
    }
};

void addItem(QMTData& record, const std::string& payload) {
    if (Tonvale::VirtualData* item = catalogItemFromPayload(payload)) record.items.push_back(item);
}

// The items of up to four "song" children, or of the node's own "data".
void addItems(QMTData& record, TinyNode& node, int kind) {
    if (kind == QMTData::Song) {
        addItem(record, node.get("data"));
        return;
    }
    // The limit counts children, not decoded items: of five songs whose first has unusable data,
    // the second to fourth give three items.
    std::vector<TinyNode*> songs;
    node.getChildren("song", songs);
    for (size_t i = 0; i < songs.size() && i < maxSampleSongs; ++i)
        addItem(record, songs[i]->get("data"));
}

} // namespace

QMTData::~QMTData() {
    for (Tonvale::VirtualData* item : items)
        delete item;
}

// A run of white space counts as one gap, and leading or trailing space adds nothing: "  blue
// train " gives "blue AND train". A joined text must not be joined again, since its AND would
// count as a word.
std::string joinSearchWords(const std::string& query) {
    std::string joined;
    size_t at = 0;
    while (at < query.size()) {
        while (at < query.size() && isspace(static_cast<unsigned char>(query[at])))
            ++at;
        const size_t start = at;
        while (at < query.size() && !isspace(static_cast<unsigned char>(query[at])))
            ++at;
        if (at == start) break;
        if (!joined.empty()) joined += " AND ";
        joined.append(query, start, at - start);
    }
    return joined;
}

std::string catalogRequestText(const std::string& indexPart) {
    return "/qmt.jsp?cvr=" + std::to_string(getClientVersion()) + "&cid=" + catalogClientId +
           indexPart + " HTTP/1.0\r\nHost: " + catalogHost + "\r\nUser-Agent: Arvelo Mixer\r\n";
}

int32_t parseCatalogPopularity(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        // Clamping to 2147483648 after each digit keeps the next multiplication far inside 64
        // bits, however long the text is. The limit is one above INT32_MAX so that an overflow
        // still shows: 2147483648 becomes INT32_MAX, and with a minus sign INT32_MIN.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) return value > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

Tonvale::VirtualData* catalogItemFromPayload(const std::string& base64Text) {
    // The service may wrap or indent the text of a "data" element.
    std::string copy;
    copy.reserve(base64Text.size());
    for (char c : base64Text)
        if (!isspace(static_cast<unsigned char>(c))) copy += c;
    if (copy.empty()) return nullptr;
    int length = 0;
    std::unique_ptr<unsigned char[]> bytes(
        base64Decode(&copy[0], static_cast<int>(copy.size()), length));
    if (!bytes) return nullptr;
    int offset;
    // 70 bytes are read from the start; 76 or 146 are accepted only with 1 or 2 as the first byte,
    // and the values then begin after six bytes. Any other shape gives null, and addItem then adds
    // nothing.
    if (length == 70) {
        offset = 0;
    } else if ((length == 76 || length == 146) && (bytes[0] == 1 || bytes[0] == 2)) {
        offset = 6;
    } else {
        return nullptr;
    }
    Tonvale::VirtualData* item = new Tonvale::VirtualData();
    // Each value is two bytes, high byte first, and signed: 0x01 0x02 gives 258 and 0xFF 0xFE
    // gives -2.
    for (int i = 0; i < Tonvale::analysisValueCount; ++i)
        item->analysis[i] = static_cast<int16_t>((bytes[size_t(offset + 2 * i)] << 8) |
                                                 bytes[size_t(offset + 2 * i + 1)]);
    return item;
}

// A body that cannot be parsed adds nothing and leaves best alone. Because best is raised here,
// the order of the calls matters: first entries of 40, 40 and 39 let the first two indexes carry
// samples, as a tie passes, but not the third. With best starting at 0, a negative popularity gets
// none.
void readCatalogSearchReply(int kind, const std::string& body, QMTDataList& results,
                            int32_t& best) {
    CatalogSchema schema(kind);
    std::unique_ptr<TinyNode> root(schema.root.parse(body));
    if (!root) return;
    std::vector<TinyNode*> elements;
    root->getChildren(elementName(kind), elements);
    for (size_t i = 0; i < elements.size(); ++i) {
        TinyNode& element = *elements[i];
        std::unique_ptr<QMTData> record(new QMTData());
        record->kind = kind;
        record->name = element.get("name");
        std::string artist;
        if (kind == QMTData::Album) {
            if (TinyNode* child = element.getChild("artist")) artist = child->get("name");
        } else if (kind == QMTData::Song) {
            artist = element.get("artist");
        }
        if (!artist.empty()) record->name += " by " + artist;
        record->id = element.get("id");
        std::string popularity = element.get("popularity");
        if (popularity.empty()) popularity = element.get("pop");
        record->popularity = parseCatalogPopularity(popularity);
        // Only the first entry of an index may carry samples, and only
        // while no earlier index had a more popular first entry.
        if (i == 0 && record->popularity >= best) {
            addItems(*record, element, kind);
            best = record->popularity;
        }
        // The pointer is released only after push_back has succeeded, so an exception while the
        // list grows still frees the record.
        results.push_back(record.get());
        record.release();
    }
}

// The result also counts what the list held before the call, so true does not prove that this
// search found anything. A failed index is passed over; cancelling is checked after each one, and
// records already read stay.
bool searchCatalog(std::string& query, QMTDataList& results, Tonvale::EngineListener* listener,
                   void* listenerContext) {
    query = joinSearchWords(query);
    int32_t best = 0;
    for (int kind : {QMTData::Artist, QMTData::Album, QMTData::Song}) {
        std::string indexPart =
            std::string("&index=") + indexName(kind) + "&q=" + urlEncode(query) + "&withid&withpop";
        if (kind != QMTData::Artist) indexPart += "&withartist";
        std::string body;
        if (fetchCatalog(indexPart, body)) readCatalogSearchReply(kind, body, results, best);
        if (listener && listener->isCancelled(listenerContext)) break;
    }
    return !results.empty();
}

// The root of the reply is the entry itself, and the id is copied from the entry asked for.
// Popularity keeps its default of 0, and samples are added without comparing it.
void readCatalogEntryReply(const QMTData& entry, const std::string& body, QMTDataList& results) {
    CatalogSchema schema(entry.kind, true);
    std::unique_ptr<TinyNode> root(schema.root.parse(body));
    if (!root) return;
    std::unique_ptr<QMTData> record(new QMTData());
    record->kind = entry.kind;
    record->name = root->get("name");
    record->id = entry.id;
    addItems(*record, *root, entry.kind);
    results.push_back(record.get());
    record.release();
}

bool lookupCatalogEntry(const QMTData& entry, QMTDataList& results) {
    const char* index = indexName(entry.kind);
    if (!index) return !results.empty();
    std::string body;
    if (fetchCatalog(std::string("&index=") + index + "&id=" + urlEncode(entry.id), body))
        readCatalogEntryReply(entry, body, results);
    return !results.empty();
}

void deleteQMTDataList(QMTDataList& results) {
    for (QMTData* record : results)
        delete record;
    // Swapping with an empty temporary drops the dangling pointers and gives back the list's
    // memory as well, which clear() need not do.
    QMTDataList().swap(results);
}
