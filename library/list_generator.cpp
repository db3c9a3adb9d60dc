/*
 * Keeps the one process-wide generator in a function-local static, which starts null and is made
 * on first use.
 */
#include "library/list_generator.h"

namespace {

std::unique_ptr<ListGenerator>& current() {
    static std::unique_ptr<ListGenerator> generator;
    return generator;
}

} // namespace

ListGenerator* currentListGenerator() {
    return current().get();
}

void setCurrentListGenerator(std::unique_ptr<ListGenerator> generator) {
    current() = std::move(generator);
}
