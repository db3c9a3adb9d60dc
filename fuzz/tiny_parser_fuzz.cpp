// Parses arbitrary bytes with a small schema that captures, keeps text and
// nests itself; the reader must never crash or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tiny_parser.h"

namespace {

// Touches the nodes and their value lists so that a bad pointer in the tree shows up. Nodes below
// the root wait in a vector rather than in recursive calls, so deep nesting does not use up the
// call stack.
size_t walk(const TinyNode* node) {
    size_t total = node->name.size();
    for (const auto& value : node->values)
        total += value.first.size() + value.second.size();
    std::vector<const TinyNode*> pending;
    for (const auto& child : node->children)
        pending.push_back(child.get());
    while (!pending.empty()) {
        const TinyNode* next = pending.back();
        pending.pop_back();
        total += next->values.size();
        for (const auto& child : next->children)
            pending.push_back(child.get());
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TinyContext root;
    root.valueNames = {"version", "a", "id"};
    // The first byte is also part of the parsed text: a leading '<' (0x3C) leaves this off, a tab
    // (0x09) turns it on.
    root.keepText = size > 0 && (data[0] & 1) != 0;
    TinyContext* item = new TinyContext;
    item->valueNames = {"id", "t", "a"};
    item->keepText = true;
    // The children maps hold plain pointers, so item can contain itself; root.owned is what frees
    // it.
    item->children["b"] = item;
    item->children["x"] = nullptr;
    root.owned.emplace_back(item);
    root.children["b"] = item;
    root.children["c"] = &root;

    std::string error;
    std::unique_ptr<TinyNode> tree(
        TinyParser::parseBuffer(&root, reinterpret_cast<const char*>(data), size, error));
    if (tree) {
        // volatile keeps the compiler from dropping the walk as unused.
        volatile size_t total = walk(tree.get());
        (void)total;
        tree->get("id");
        std::vector<TinyNode*> list;
        tree->getChildren("b", list);
    }
    return 0;
}
