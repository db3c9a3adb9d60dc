#pragma once
// The recipes read from one recipe file, in name order, with the messages
// the last load gave. Loading never throws on bad content: every problem is
// one line in the error list, and a recipe keeps whatever could be read.

#include <memory>
#include <string>
#include <vector>

#include "mixing/recipe.h"

class AcousticDistance;
class TinyNode;

class RecipeBook {
public:
    RecipeBook();
    ~RecipeBook();
    RecipeBook(const RecipeBook&) = delete;
    RecipeBook& operator=(const RecipeBook&) = delete;

    // False when the file gives no tree (its recipes then stay as they were).
    bool load(const std::string& path);
    // Exact, case-sensitive; null when absent.
    Recipe* findRecipe(const std::wstring& name) const;
    std::vector<std::wstring> getRecipeNames() const;
    bool hasControls() const;
    void addError(const std::wstring& message);
    // "[" + recipe name + "] " + message.
    void addRecipeError(Recipe* recipe, const std::wstring& message);

    std::vector<std::unique_ptr<Recipe>> recipes;
    std::vector<std::wstring> errors;
    // How deep createSpice is nested while a recipe loads.
    int spiceDepth = 0;
};

// Spices nested deeper than this are refused.
constexpr int kSpiceDepthLimit = 32;

// The spice of a recipe element, initialized, or null (with an error line
// when it failed to initialize). The caller owns it until a recipe adopts it.
std::unique_ptr<Spice> createSpice(RecipeBook& book, Recipe* recipe, TinyNode* node);
// Exactly the element names that may make a spice (case-sensitive).
bool isSpiceElement(const std::string& name);
// Style weight 20 bound to the parameter "@style".
std::unique_ptr<AcousticDistance> makeDefaultDistance();

// The book's order: names by compareNames, ascending.
struct RecipeSorter {
    bool operator()(const std::unique_ptr<Recipe>& a, const std::unique_ptr<Recipe>& b) const;
};

// Numbers in recipe files read the same in every locale: the leading number
// of the text after white space, 0 when there is none.
double recipeNumber(const std::string& text);
// The leading integer, clamped to int; 0 when there is none.
int recipeInteger(const std::string& text);
// At least one digit and nothing else (no sign, no point).
bool isDigitsOnly(const std::string& text);
// Truncated toward zero into low..high; NaN gives 0.
int clampedCut(double value, int low, int high);
