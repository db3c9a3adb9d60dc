#pragma once
// Reads an XML document into a small element tree. What is kept is decided by
// a schema of TinyContext records built by the caller; everything the schema
// does not name is passed over. Names and texts are UTF-8 as expat gives them.
// No external entity or DTD is ever loaded.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TinyNode;

// One element kind of a schema; its user fills the fields directly.
class TinyContext {
public:
    TinyContext() = default;
    ~TinyContext() = default;
    TinyContext(const TinyContext&) = delete;
    TinyContext& operator=(const TinyContext&) = delete;

    // Attributes with these names are kept in the element's node, and the text
    // of child elements with these names is captured into it.
    std::vector<std::string> valueNames;
    // Contexts deleted with this one (list a child context here to have it so).
    std::vector<std::unique_ptr<TinyContext>> owned;
    // The element's own text is kept under the key " ".
    bool keepText = false;
    // Child elements that open a node of their own; not owned through this map.
    std::map<std::string, TinyContext*> children;
    // Error text of the last parse on this context.
    std::string error;

    // TinyParser::parseBuffer with this context as the schema and error as the
    // error text.
    TinyNode* parse(const std::string& text);
    TinyNode* parse(const char* data, size_t length);
};

// One kept element; it owns its subtree.
class TinyNode {
public:
    explicit TinyNode(const std::string& name) : name(name) {}
    ~TinyNode();
    TinyNode(const TinyNode&) = delete;
    TinyNode& operator=(const TinyNode&) = delete;

    // The stored value; an absent name is stored with the empty value.
    std::string get(std::string name);
    // The first child of that name, or null.
    TinyNode* getChild(const std::string& name) const;
    // Appends the children of that name to list; the list's size afterwards.
    int getChildren(const std::string& name, std::vector<TinyNode*>& list) const;

    std::string name;
    std::map<std::string, std::string> values;
    std::vector<std::unique_ptr<TinyNode>> children;
};

// The state of one parse. The entry points clear error first and return a new
// tree that the caller deletes, or null with error set.
class TinyParser {
public:
    static TinyNode* parseFile(TinyContext* context, const std::string& path, std::string& error);
    static TinyNode* parseBuffer(TinyContext* context, const char* data, size_t length,
                                 std::string& error);
    static TinyNode* parseBuffer(TinyContext* context, const std::string& text, std::string& error);

    explicit TinyParser(TinyContext* root);
    ~TinyParser();
    TinyParser(const TinyParser&) = delete;
    TinyParser& operator=(const TinyParser&) = delete;

    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* text, int length);

    // Hands the tree over to the caller.
    TinyNode* release();

private:
    TinyContext* rootContext;
    TinyContext* context = nullptr;
    TinyNode* node = nullptr;
    std::unique_ptr<TinyNode> rootNode;
    int depth = 0;
    int contextDepth = 0;
    bool capturing = false;
    std::string captureName;
    std::vector<TinyContext*> contextStack;
    std::vector<TinyNode*> nodeStack;
    std::vector<int> depthStack;

    TinyContext emptyContext; // stands in for a null schema
};
