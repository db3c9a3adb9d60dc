#pragma once
// Recipes for the mix tests, read from recipe-file text, and a mix engine
// with its context over a test library.

#include <fstream>
#include <memory>
#include <string>

#include "mixing/mix_engine.h"
#include "mixing/recipe_book.h"
#include "tests/mixing/mix_test_library.h"
#include "tests/platform/scratch_folder.h"

namespace mixtest {

// A book loaded from the text of one recipe file.
struct LoadedBook {
    explicit LoadedBook(const std::string& text) {
        std::ofstream(folder / "recipes.xml") << text;
        loaded = book.load(folder / "recipes.xml");
    }
    // The first recipe of the book.
    Recipe& recipe() { return *book.recipes.at(0); }

    ScratchFolder folder;
    RecipeBook book;
    bool loaded = false;
};

// One recipe element with the body given, named "R".
inline std::string recipeText(const std::string& body, const std::string& attributes = "") {
    return "<recipes><recipe name=\"R\" " + attributes + ">" + body + "</recipe></recipes>";
}

// A mix engine over the library with the recipe's context and seeds.
struct RecipeMix {
    RecipeMix(MixLibrary& library, Recipe& recipe, const std::vector<MusicData*>& seeds)
        : engine(&library.engine) {
        mix.addEngine(engine);
        mix.createContext(&recipe);
        mix.setContextSeeds(seeds);
        recipe.prepareMix(mix, engine, 1, seeds);
    }
    Engine* engine;
    MixEngine mix;
};

} // namespace mixtest
