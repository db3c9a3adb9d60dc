/*
 * Builds a tree of TinyNode objects from XML while expat reads it. The parse functions feed data
 * to an Expat wrapper, whose callbacks forward start tags, end tags and text to a TinyParser. That
 * parser keeps a current schema context and a current node, and saves both on parallel stacks when
 * it enters a kept child element. On success release passes the tree to the caller; on failure the
 * parser's destructor frees the partial tree.
 */
#include "foundation/tiny_parser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

constexpr size_t filePiece = 1024;

bool isValueName(const TinyContext* context, const char* name) {
    const std::vector<std::string>& names = context->valueNames;
    return std::find(names.begin(), names.end(), name) != names.end();
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<TinyParser*>(user)->startElement(name, attributes);
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
    static_cast<TinyParser*>(user)->endElement(name);
}

void XMLCALL onText(void* user, const XML_Char* text, int length) {
    static_cast<TinyParser*>(user)->characters(text, length);
}

// An expat parser that reads no DTD and loads no external entity.
class Expat {
public:
    // Creation can fail and leave handle null, so callers check it before they call feed.
    explicit Expat(TinyParser* parser) : handle(XML_ParserCreate(nullptr)) {
        if (handle == nullptr) return;
        XML_SetUserData(handle, parser);
        XML_SetElementHandler(handle, onStart, onEnd);
        XML_SetCharacterDataHandler(handle, onText);
        XML_SetParamEntityParsing(handle, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Expat() {
        if (handle != nullptr) XML_ParserFree(handle);
    }
    Expat(const Expat&) = delete;
    Expat& operator=(const Expat&) = delete;

    bool feed(const char* data, size_t length, bool final) {
        // XML_Parse takes an int length, so a huge buffer goes in several calls.
        const size_t most = INT_MAX / 2;
        // The body runs once even for zero bytes, because expat learns that the document is
        // complete only from a call with the final flag.
        do {
            size_t now = std::min(length, most);
            // Only the last piece may carry the flag: 2500000000 bytes go in three calls and just
            // the third one ends the document.
            bool last = final && now == length;
            if (XML_Parse(handle, data, static_cast<int>(now), last) != XML_STATUS_OK) return false;
            data += now;
            length -= now;
        } while (length > 0);
        return true;
    }

    std::string errorText() const {
        const XML_LChar* message = XML_ErrorString(XML_GetErrorCode(handle));
        char line[64];
        snprintf(line, sizeof line, " at line %lu",
                 static_cast<unsigned long>(XML_GetCurrentLineNumber(handle)));
        return std::string(message != nullptr ? message : "unknown error") + line;
    }

    XML_Parser handle;
};

} // namespace

TinyNode* TinyContext::parse(const std::string& text) {
    return TinyParser::parseBuffer(this, text, error);
}

TinyNode* TinyContext::parse(const char* data, size_t length) {
    return TinyParser::parseBuffer(this, data, length, error);
}

TinyNode::~TinyNode() {
    // Unlinks the subtree level by level, so a deeply nested tree cannot
    // exhaust the stack through recursive destructors.
    std::vector<std::unique_ptr<TinyNode>> pending = std::move(children);
    // Each pass moves the children of one node into pending before that node dies.
    while (!pending.empty()) {
        std::unique_ptr<TinyNode> next = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<TinyNode>& child : next->children)
            pending.push_back(std::move(child));
        // Moving left null pointers behind. If they stayed, the destructor of next would take them
        // for children and dereference null.
        next->children.clear();
    }
}

std::string TinyNode::get(std::string name) {
    // The map's index operator inserts a missing name, which is why this method cannot be const.
    return values[name];
}

TinyNode* TinyNode::getChild(const std::string& name) const {
    for (const std::unique_ptr<TinyNode>& child : children)
        if (child->name == name) return child.get();
    return nullptr;
}

int TinyNode::getChildren(const std::string& name, std::vector<TinyNode*>& list) const {
    for (const std::unique_ptr<TinyNode>& child : children)
        if (child->name == name) list.push_back(child.get());
    return static_cast<int>(list.size());
}

// The empty context names nothing, so a null schema yields a root node without values or children.
TinyParser::TinyParser(TinyContext* root) : rootContext(root != nullptr ? root : &emptyContext) {}

TinyParser::~TinyParser() = default;

TinyNode* TinyParser::release() {
    return rootNode.release();
}

void TinyParser::startElement(const char* name, const char** attributes) {
    ++depth;
    bool readAttributes = false;
    // The document element opens the root node whatever its name is, and its attributes are
    // filtered by the root context.
    if (!rootNode) {
        rootNode.reset(new TinyNode(name));
        node = rootNode.get();
        context = rootContext;
        contextDepth = depth;
        readAttributes = true;
    }
    // context is null once the document element has closed.
    if (context == nullptr) return;
    // Value names are tested before child contexts, so a name listed in both is captured as text.
    // An element in neither list changes nothing here, and its descendants are still matched
    // against the current context: a listed title inside an unlisted wrapper is stored in the node
    // around the wrapper.
    if (isValueName(context, name)) {
        capturing = true;
        captureName = name;
    } else {
        auto found = context->children.find(name);
        if (found != context->children.end() && found->second != nullptr) {
            node->children.emplace_back(new TinyNode(name));
            // The three stacks grow and shrink together. They hold the state of the enclosing
            // element, so they are filled before the current values are replaced.
            contextStack.push_back(context);
            nodeStack.push_back(node);
            depthStack.push_back(contextDepth);
            context = found->second;
            // The raw pointer stays valid when the children vector grows, since only the owning
            // pointers move, not the nodes.
            node = node->children.back().get();
            contextDepth = depth;
            readAttributes = true;
        }
    }
    if (!readAttributes || attributes == nullptr) return;
    for (const char** pair = attributes; pair[0] != nullptr && pair[1] != nullptr; pair += 2) {
        // context is already that of the newly opened element here, so its own valueNames decide
        // which attributes are kept.
        if (isValueName(context, pair[0])) node->values[pair[0]] = pair[1];
    }
}

void TinyParser::endElement(const char*) {
    capturing = false;
    // contextDepth is the depth at which the current node's element opened, so end tags of value
    // elements and unlisted elements do not close the node. The comparison needs the depth from
    // before the decrement below.
    if (depth == contextDepth) {
        if (contextStack.empty()) {
            context = nullptr;
            contextDepth = 0;
        } else {
            context = contextStack.back();
            node = nodeStack.back();
            contextDepth = depthStack.back();
            contextStack.pop_back();
            nodeStack.pop_back();
            depthStack.pop_back();
        }
    }
    --depth;
}

void TinyParser::characters(const char* text, int length) {
    if (length < 1 || node == nullptr) return;
    if (capturing) {
        // expat may deliver one text in several calls, so pieces are appended. Repeated value
        // elements under one node therefore join up: a and then b give "ab".
        node->values[captureName].append(text, static_cast<size_t>(length));
    } else if (context != nullptr && context->keepText) {
        node->values[" "].append(text, static_cast<size_t>(length));
    }
}

TinyNode* TinyParser::parseFile(TinyContext* context, const std::string& path, std::string& error) {
    error.clear();
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "File does not exist: " + path;
        return nullptr;
    }
    TinyParser parser(context);
    // Declared after parser, so expat is freed first and never outlives the object its callbacks
    // point to.
    Expat expat(&parser);
    bool ok = expat.handle != nullptr;
    if (ok) {
        char piece[filePiece];
        for (;;) {
            size_t count = fread(piece, 1, sizeof piece, file);
            // A short read marks the end. A file of exactly 2048 bytes takes a third read of 0
            // bytes, which sends the final flag.
            bool final = count < sizeof piece;
            if (!expat.feed(piece, count, final)) {
                ok = false;
                break;
            }
            if (final) break;
        }
    }
    fclose(file);
    if (!ok) {
        // The error text is read from the expat handle, so it has to be fetched before expat is
        // destroyed on return.
        error = expat.handle != nullptr ? expat.errorText() : "out of memory";
        return nullptr;
    }
    return parser.release();
}

TinyNode* TinyParser::parseBuffer(TinyContext* context, const char* data, size_t length,
                                  std::string& error) {
    error.clear();
    TinyParser parser(context);
    Expat expat(&parser);
    if (expat.handle == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // Null data is parsed as an empty document, which expat rejects, so the caller gets null with
    // an error text.
    if (data == nullptr) length = 0;
    if (!expat.feed(data, length, true)) {
        error = expat.errorText();
        return nullptr;
    }
    return parser.release();
}

TinyNode* TinyParser::parseBuffer(TinyContext* context, const std::string& text,
                                  std::string& error) {
    return parseBuffer(context, text.data(), text.size(), error);
}
