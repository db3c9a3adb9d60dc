/*
 * Fills the alias and power-word maps and adds expression columns from a text file, one line at a
 * time. loadPowerWords takes the parser mutex, empties both maps and then passes each line to
 * readLine, which tells the forms apart and sends typed words to defineWord. That parses the
 * definition at once and stores the tree, as long as the trees together stay within a shared node
 * limit.
 */
#include "expression/power_words.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "expression/expression_columns.h"
#include "expression/expression_tokens.h"
#include "expression/parse_expression.h"
#include "expression/word_table.h"
#include "foundation/platform_layer.h"

namespace {

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Also drops the line end that fgets leaves on a line; text of nothing but white space becomes
// empty.
std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isWhite(text[begin]))
        ++begin;
    while (end > begin && isWhite(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool isWordStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

struct TypePrefix {
    const char* prefix;
    int token;
};

const TypePrefix typePrefixes[] = {
    {"adj", TokenAdjective}, {"noun", TokenNoun},  {"num", TokenNumber},
    {"str", TokenString},    {"mor", TokenEither},
};

// Each word may be as large as a parse's node budget; this caps them all
// together, so a long file cannot take memory without bound.
constexpr int64_t kPowerWordsNodeLimit = 500000;

// Sum of the sizes of the trees in powerWords(). It changes only under the parser mutex and must
// go back to zero whenever the map is cleared.
int64_t storedNodes = 0;

void defineWord(const std::string& word, const std::string& definition) {
    int token = 0;
    std::string text = definition;
    for (const TypePrefix& type : typePrefixes) {
        const size_t length = std::strlen(type.prefix);
        // A prefix counts only with white space after it: "num 5" gives a number word with the
        // text "5", while "number" is left whole as an expression.
        if (definition.size() > length &&
            strncasecmp(definition.c_str(), type.prefix, length) == 0 &&
            isWhite(definition[length])) {
            token = type.token;
            text = trimmed(definition.substr(length));
            break;
        }
    }
    // parseExpression locks the mutex that loadPowerWords already holds, which works because it is
    // recursive.
    std::unique_ptr<Expression> expression(parseExpression(text.c_str(), 0));
    if (!expression) return;
    if (token == 0) {
        token = expression->resultType();
        if (token == TokenBoolean) token = TokenAdjective;
    }
    auto& words = powerWords();
    auto earlier = words.find(word);
    // A redefined word gives back its old nodes first: with 499990 stored, replacing 30 nodes by
    // 35 makes 499995 and fits.
    const int64_t replaced =
        earlier != words.end() && earlier->second && earlier->second->expression
            ? earlier->second->expression->size
            : 0;
    if (storedNodes - replaced + expression->size > kPowerWordsNodeLimit) return;
    // Must come before the move below, which leaves expression null.
    storedNodes += expression->size - replaced;
    auto entry = std::make_unique<PowerWord>();
    entry->expression = std::move(expression);
    entry->token = token;
    words[word] = std::move(entry);
}

void readLine(std::string line) {
    if (!line.empty() && line[0] == '[') {
        const size_t close = line.find(']');
        if (close != std::string::npos) {
            const std::string name = line.substr(1, close - 1);
            std::string rest = line.substr(close + 1);
            bool numeric = false;
            if (!rest.empty() && rest[0] == '#') {
                numeric = true;
                rest.erase(0, 1);
            }
            addExpressionColumn(name.c_str(), rest.c_str(), numeric);
            line.resize(close); // what is left begins with "[": no word
        }
    }
    // A colon wins over an equals sign: "x: a = b" is the typed word x with the definition "a =
    // b".
    size_t split = line.find(':');
    const bool typed = split != std::string::npos;
    if (!typed) split = line.find('=');
    if (split == std::string::npos) return;
    const std::string word = trimmed(line.substr(0, split));
    const std::string text = trimmed(line.substr(split + 1));
    if (word.empty() || text.empty() || !isWordStart(word[0])) return;
    if (typed)
        defineWord(word, text);
    else
        expressionAliases()[word] = text;
}

} // namespace

bool loadPowerWords(const std::wstring& path) {
    // Parses on other threads must not see the maps half replaced.
    Lock lock(expressionParserMutex(), kParserLockId);
    powerWords().clear();
    expressionAliases().clear();
    storedNodes = 0;
    std::FILE* file = wfopen(path.c_str(), L"r");
    if (!file) return false;
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, file)) {
        try {
            readLine(buffer);
        } catch (...) {
            // A line that cannot be taken (memory) is skipped like a bad one.
        }
    }
    std::fclose(file);
    return true;
}

bool loadDefaultPowerWords() {
    return loadPowerWords(L"powerwords.txt");
}
