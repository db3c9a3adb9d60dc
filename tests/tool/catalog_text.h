/*
 * Writes an engine's catalog out as a string and parses XML text into a tree, so that a test can
 * look at the document element by element. The export goes through an unnamed temporary file
 * because the writer takes a FILE*. Parsing is done by expat, whose callbacks build the tree while
 * a stack tracks the elements still open. The two halves meet only in the string that passes from
 * one to the other.
 */
#pragma once
// The catalog export of a library as text, and a document read back into a
// tree of elements.

#include <expat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/model/engine.h"
#include "tool/catalog_export.h"

// A parsed element: its name, attributes, text and children in order.
struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<XmlNode>> children;

    // The first match among the direct children, not deeper ones; the pointer is borrowed and dies
    // with the tree.
    const XmlNode* child(const std::string& wanted) const {
        for (const auto& c : children)
            if (c->name == wanted) return c.get();
        return nullptr;
    }
    // The marker keeps an absent element apart from an empty one, whose text is "".
    std::string textOf(const std::string& wanted) const {
        const XmlNode* c = child(wanted);
        return c ? c->text : "<missing>";
    }
    std::vector<const XmlNode*> all(const std::string& wanted) const {
        std::vector<const XmlNode*> found;
        for (const auto& c : children)
            if (c->name == wanted) found.push_back(c.get());
        return found;
    }
};

// The document's root, null when it is not well-formed.
inline std::unique_ptr<XmlNode> parseXml(const std::string& text) {
    struct State {
        std::unique_ptr<XmlNode> root;
        // The path from the root to the current element. Raw pointers stay valid because moving a
        // unique_ptr never moves its node.
        std::vector<XmlNode*> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            auto node = std::make_unique<XmlNode>();
            node->name = name;
            // Expat hands over names and values alternately, ended by a null.
            for (int i = 0; attributes[i]; i += 2)
                node->attributes[attributes[i]] = attributes[i + 1];
            XmlNode* raw = node.get();
            if (s.open.empty())
                s.root = std::move(node);
            else
                s.open.back()->children.push_back(std::move(node));
            s.open.push_back(raw);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    // Expat may deliver one run of text in several calls, hence the append; "a<b/>c" gives the
    // parent "ac".
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<State*>(data);
        s.open.back()->text.append(text, static_cast<size_t>(length));
    });
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // A failed parse drops whatever part of the tree was built.
    return ok ? std::move(state.root) : nullptr;
}

inline std::string exportText(Tonvale::Engine& engine, int flags = 0, bool* complete = nullptr) {
    FILE* file = tmpfile();
    bool done = writeCatalogXML(file, engine, flags, std::wstring());
    if (complete) *complete = done;
    std::string text;
    // Writing left the position at the end; without this the loop would read nothing.
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}
