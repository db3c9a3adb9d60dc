/* The grammar of the expression language: LALR(1), one tree per parse. */
%code requires {
#include "expression/expression.h"
#include "expression/expression_lexer.h"

struct ExpressionParse {
    ExpressionScanner scanner;
    Expression* result = nullptr;
    int status = 0; // bit 0: a syntax error was reported
    size_t joinedBytes = 0; // text that joined literals copied
};
}

%code {
#include <memory>
#include <string>

// The state and value stacks start at 200 entries and stop at 10000.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

#include "expression/expression_context.h"
#include "expression/expression_tokens.h"
#include "expression/operator_expressions.h"
#include "expression/reference_expressions.h"
#include "expression/word_table.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"

namespace {

int yylex(YYSTYPE* value, ExpressionParse& parse) {
    Expression* node = nullptr;
    const int token = scanExpressionToken(parse.scanner, node);
    value->node = node;
    return token;
}

void yyerror(ExpressionParse& parse, const char*) {
    parse.status |= 1;
    parse.scanner.cutOff();
}

// A node deeper than the limit fails the parse; the caller aborts.
Expression* checked(ExpressionParse& parse, Expression* node) {
    if (node && node->depth > kMaxExpressionDepth) {
        delete node;
        yyerror(parse, nullptr);
        return nullptr;
    }
    return node;
}

template <typename T> Expression* binary(Expression* a, Expression* b, int surcharge = 0) {
    Expression* node = new T(a, b);
    node->weight += surcharge;
    return node;
}

std::string constantText(Expression* node) {
    if (!node) return std::string();
    ExpressionContext empty(nullptr, static_cast<Tonvale::Song*>(nullptr));
    return node->evaluateString(empty);
}

// Constant parts join in place: the text so far grows by the next part, so
// a run of literals costs its length once. What the joins copy counts
// against the parse's node budget, as copies of power words do.
Expression* joinTexts(ExpressionParse& parse, Expression* a, Expression* b) {
    if (!(a && b && a->isConstant(0) && b->isConstant(0)))
        return binary<StrCatExpression>(a, b, 2);
    std::unique_ptr<Expression> owner(a);
    std::unique_ptr<Expression> part(b);
    auto* joined = dynamic_cast<StringExpression*>(a);
    if (!joined) {
        joined = new StringExpression(constantText(a));
        owner.reset(joined);
    }
    std::string held;
    const std::string* tail = b->constantText();
    if (!tail) {
        held = constantText(b);
        tail = &held;
    }
    const int64_t before = textCost(parse.joinedBytes);
    parse.joinedBytes += tail->size() + 1;
    parse.scanner.nodesCloned += textCost(parse.joinedBytes) - before;
    if (parse.scanner.nodesCloned > kParseNodeBudget) {
        yyerror(parse, nullptr);
        return nullptr;
    }
    joined->text += ' ';
    joined->text += *tail;
    joined->size = 1 + textCost(joined->text.size());
    return owner.release();
}

std::wstring nameOf(Expression* node) {
    std::wstring name = toWideString(constantText(node));
    delete node;
    return name;
}

int acousticIndex(Expression* node) {
    int32_t index = kInvalidInt32;
    if (node) {
        ExpressionContext empty(nullptr, static_cast<Tonvale::Song*>(nullptr));
        index = toInt32(node->evaluate(empty));
    }
    delete node;
    return index;
}

} // namespace

#define BUILD(target, node)                                                                       \
    do {                                                                                          \
        target = checked(parse, (node));                                                          \
        if (!target) YYABORT;                                                                     \
    } while (0)
}

%define api.pure full
%define api.prefix {expr}
%param {ExpressionParse& parse}
%expect 0

%union {
    Expression* node;
}

%token WITH 257 WITHOUT 258 STRLEN 259 ABS 260 OVERLAP 261 AND 262 OR 263 NOT 264
%token FILTER 265 PLAYLIST 266 SEED 267 IS 268 GE 269 LE 270 NE 271
%token <node> BOOLEAN 272 NUMBER 273 STRING 274
%token CONTAINS 275
%token <node> EITHER 276
%token CASECONTAINS 277
%token <node> ADJECTIVE 278 NOUN 279
%token BY 280 ENDSWITH 281 STARTSWITH 282 DAY 283 HOUR 284 MINUTE 285 WEEK 286
%token DAYS 287 HOURS 288 MINUTES 289 WEEKS 290 FIELD 291 PARAM 292 LISTSIZE 293 ACOUSTIC 294

%type <node> condition numeric text either adjectives description phrase

%destructor { delete $$; } <node>

%left WITH WITHOUT
%left AND OR
%precedence NOT
%nonassoc '>' '<' GE LE '=' NE IS CONTAINS CASECONTAINS STARTSWITH ENDSWITH
%left '+' '-'
%left '*' '/' '%'

%start start

%%

start
    : condition { parse.result = $1; }
    | numeric { parse.result = $1; }
    | text { parse.result = $1; }
    | either { parse.result = $1; }
    ;

condition
    : numeric '>' numeric { BUILD($$, binary<GTExpression>($1, $3)); }
    | either '>' numeric { BUILD($$, binary<GTExpression>($1, $3)); }
    | numeric '>' either { BUILD($$, binary<GTExpression>($1, $3)); }
    | either '>' either { BUILD($$, binary<GTExpression>($1, $3)); }
    | '(' condition ')' { $$ = $2; }
    | numeric NE numeric { BUILD($$, binary<NotEqExpression>($1, $3)); }
    | either NE numeric { BUILD($$, binary<NotEqExpression>($1, $3)); }
    | numeric NE either { BUILD($$, binary<NotEqExpression>($1, $3)); }
    | either NE either { BUILD($$, binary<NotEqExpression>($1, $3)); }
    | numeric '<' numeric { BUILD($$, binary<LTExpression>($1, $3)); }
    | either '<' numeric { BUILD($$, binary<LTExpression>($1, $3)); }
    | numeric '<' either { BUILD($$, binary<LTExpression>($1, $3)); }
    | either '<' either { BUILD($$, binary<LTExpression>($1, $3)); }
    | numeric GE numeric { BUILD($$, binary<GEExpression>($1, $3)); }
    | either GE numeric { BUILD($$, binary<GEExpression>($1, $3)); }
    | numeric GE either { BUILD($$, binary<GEExpression>($1, $3)); }
    | either GE either { BUILD($$, binary<GEExpression>($1, $3)); }
    | numeric LE numeric { BUILD($$, binary<LEExpression>($1, $3)); }
    | either LE numeric { BUILD($$, binary<LEExpression>($1, $3)); }
    | numeric LE either { BUILD($$, binary<LEExpression>($1, $3)); }
    | either LE either { BUILD($$, binary<LEExpression>($1, $3)); }
    | numeric '=' numeric { BUILD($$, binary<EqExpression>($1, $3)); }
    | either '=' numeric { BUILD($$, binary<EqExpression>($1, $3)); }
    | numeric '=' either { BUILD($$, binary<EqExpression>($1, $3)); }
    | either '=' either { BUILD($$, binary<EqExpression>($1, $3)); }
    | numeric IS numeric { BUILD($$, binary<EqExpression>($1, $3)); }
    | either IS numeric { BUILD($$, binary<EqExpression>($1, $3)); }
    | numeric IS either { BUILD($$, binary<EqExpression>($1, $3)); }
    | either IS either { BUILD($$, binary<StreqExpression>($1, $3)); }
    | numeric IS NOT numeric { BUILD($$, binary<NotEqExpression>($1, $4)); }
    | either IS NOT numeric { BUILD($$, binary<NotEqExpression>($1, $4)); }
    | numeric IS NOT either { BUILD($$, binary<NotEqExpression>($1, $4)); }
    | either IS NOT either { BUILD($$, binary<StrneExpression>($1, $4)); }
    | BOOLEAN { $$ = $1; }
    | condition AND condition { BUILD($$, makeAnd($1, $3)); }
    | condition OR condition { BUILD($$, makeOr($1, $3)); }
    | NOT condition { BUILD($$, new NotExpression($2)); }
    | text '=' text { BUILD($$, binary<StreqExpression>($1, $3)); }
    | either '=' text { BUILD($$, binary<StreqExpression>($1, $3)); }
    | text '=' either { BUILD($$, binary<StreqExpression>($1, $3)); }
    | text IS text { BUILD($$, binary<StreqExpression>($1, $3)); }
    | either IS text { BUILD($$, binary<StreqExpression>($1, $3)); }
    | text IS either { BUILD($$, binary<StreqExpression>($1, $3)); }
    | text IS NOT text { BUILD($$, binary<StrneExpression>($1, $4)); }
    | either IS NOT text { BUILD($$, binary<StrneExpression>($1, $4)); }
    | text IS NOT either { BUILD($$, binary<StrneExpression>($1, $4)); }
    | text NE text { BUILD($$, binary<StrneExpression>($1, $3)); }
    | either NE text { BUILD($$, binary<StrneExpression>($1, $3)); }
    | text NE either { BUILD($$, binary<StrneExpression>($1, $3)); }
    | text CONTAINS text { BUILD($$, binary<IContainsExpression>($1, $3, 3)); }
    | either CONTAINS text { BUILD($$, binary<IContainsExpression>($1, $3, 3)); }
    | text CONTAINS either { BUILD($$, binary<IContainsExpression>($1, $3, 3)); }
    | either CONTAINS either { BUILD($$, binary<IContainsExpression>($1, $3, 3)); }
    | text CASECONTAINS text { BUILD($$, binary<ContainsExpression>($1, $3, 3)); }
    | either CASECONTAINS text { BUILD($$, binary<ContainsExpression>($1, $3, 3)); }
    | text CASECONTAINS either { BUILD($$, binary<ContainsExpression>($1, $3, 3)); }
    | either CASECONTAINS either { BUILD($$, binary<ContainsExpression>($1, $3, 3)); }
    | text STARTSWITH text { BUILD($$, binary<StartsWithExpression>($1, $3, 3)); }
    | either STARTSWITH text { BUILD($$, binary<StartsWithExpression>($1, $3, 3)); }
    | text STARTSWITH either { BUILD($$, binary<StartsWithExpression>($1, $3, 3)); }
    | either STARTSWITH either { BUILD($$, binary<StartsWithExpression>($1, $3, 3)); }
    | text ENDSWITH text { BUILD($$, binary<EndsWithExpression>($1, $3, 3)); }
    | either ENDSWITH text { BUILD($$, binary<EndsWithExpression>($1, $3, 3)); }
    | text ENDSWITH either { BUILD($$, binary<EndsWithExpression>($1, $3, 3)); }
    | either ENDSWITH either { BUILD($$, binary<EndsWithExpression>($1, $3, 3)); }
    | phrase { $$ = $1; }
    | SEED phrase { BUILD($$, new SeedExpression($2)); }
    | condition WITH condition { BUILD($$, makeAnd($1, $3)); }
    | condition WITHOUT condition { BUILD($$, makeAnd($1, new NotExpression($3))); }
    | FILTER text { $$ = new FilterExpression(nameOf($2)); }
    | PLAYLIST text { $$ = new PlaylistExpression(nameOf($2)); }
    ;

either
    : EITHER { $$ = $1; }
    | FIELD text { BUILD($$, new UserFieldExpression($2)); }
    | PARAM text { BUILD($$, new ParamExpression($2)); }
    | SEED EITHER { BUILD($$, new SeedExpression($2)); }
    | SEED text { BUILD($$, new SeedExpression($2)); }
    | SEED FIELD text { BUILD($$, new SeedExpression(new UserFieldExpression($3))); }
    ;

text
    : STRING { $$ = $1; }
    | text STRING { BUILD($$, joinTexts(parse, $1, $2)); }
    ;

numeric
    : '(' numeric ')' { $$ = $2; }
    | numeric '+' numeric { BUILD($$, binary<PlusExpression>($1, $3)); }
    | either '+' numeric { BUILD($$, binary<PlusExpression>($1, $3)); }
    | numeric '+' either { BUILD($$, binary<PlusExpression>($1, $3)); }
    | either '+' either { BUILD($$, binary<PlusExpression>($1, $3)); }
    | numeric '-' numeric { BUILD($$, binary<MinusExpression>($1, $3)); }
    | either '-' numeric { BUILD($$, binary<MinusExpression>($1, $3)); }
    | numeric '-' either { BUILD($$, binary<MinusExpression>($1, $3)); }
    | either '-' either { BUILD($$, binary<MinusExpression>($1, $3)); }
    | numeric '%' numeric { BUILD($$, binary<ModExpression>($1, $3)); }
    | either '%' numeric { BUILD($$, binary<ModExpression>($1, $3)); }
    | numeric '%' either { BUILD($$, binary<ModExpression>($1, $3)); }
    | either '%' either { BUILD($$, binary<ModExpression>($1, $3)); }
    | numeric '*' numeric { BUILD($$, binary<MultExpression>($1, $3)); }
    | either '*' numeric { BUILD($$, binary<MultExpression>($1, $3)); }
    | numeric '*' either { BUILD($$, binary<MultExpression>($1, $3)); }
    | either '*' either { BUILD($$, binary<MultExpression>($1, $3)); }
    | numeric '/' numeric { BUILD($$, binary<DivExpression>($1, $3)); }
    | either '/' numeric { BUILD($$, binary<DivExpression>($1, $3)); }
    | numeric '/' either { BUILD($$, binary<DivExpression>($1, $3)); }
    | either '/' either { BUILD($$, binary<DivExpression>($1, $3)); }
    | ACOUSTIC NUMBER { $$ = new AcousticParamExpression(acousticIndex($2)); }
    | LISTSIZE { $$ = new ListSizeExpression(); }
    | NUMBER { $$ = $1; }
    | NUMBER MINUTE { BUILD($$, binary<MultExpression>($1, new NumberExpression(60))); }
    | NUMBER MINUTES { BUILD($$, binary<MultExpression>($1, new NumberExpression(60))); }
    | NUMBER HOUR { BUILD($$, binary<MultExpression>($1, new NumberExpression(3600))); }
    | NUMBER HOURS { BUILD($$, binary<MultExpression>($1, new NumberExpression(3600))); }
    | NUMBER DAY { BUILD($$, binary<MultExpression>($1, new NumberExpression(86400))); }
    | NUMBER DAYS { BUILD($$, binary<MultExpression>($1, new NumberExpression(86400))); }
    | NUMBER WEEK { BUILD($$, binary<MultExpression>($1, new NumberExpression(604800))); }
    | NUMBER WEEKS { BUILD($$, binary<MultExpression>($1, new NumberExpression(604800))); }
    | ABS '(' numeric ')' { BUILD($$, new AbsExpression($3)); }
    | ABS '(' either ')' { BUILD($$, new AbsExpression($3)); }
    | OVERLAP '(' either ',' either ')' { BUILD($$, binary<OverlapExpression>($3, $5, 10)); }
    | OVERLAP '(' either ',' text ')' { BUILD($$, binary<OverlapExpression>($3, $5, 10)); }
    | OVERLAP '(' text ',' either ')' { BUILD($$, binary<OverlapExpression>($3, $5, 10)); }
    | OVERLAP '(' text ',' text ')' { BUILD($$, binary<OverlapExpression>($3, $5, 10)); }
    | '|' numeric '|' { BUILD($$, new AbsExpression($2)); }
    | '|' either '|' { BUILD($$, new AbsExpression($2)); }
    | STRLEN '(' text ')' { BUILD($$, new StrlenExpression($3)); }
    | STRLEN '(' either ')' { BUILD($$, new StrlenExpression($3)); }
    | SEED NUMBER { BUILD($$, new SeedExpression($2)); }
    ;

adjectives
    : ADJECTIVE { $$ = $1; }
    | adjectives ADJECTIVE { BUILD($$, makeAnd($1, $2)); }
    ;

description
    : adjectives { $$ = $1; }
    | adjectives NOUN { BUILD($$, makeAnd($1, $2)); }
    | NOUN { $$ = $1; }
    ;

phrase
    : description { $$ = $1; }
    | description NOT BY text { BUILD($$, makeAnd($1, new NotExpression(byArtist($4)))); }
    | description BY text { BUILD($$, makeAnd($1, byArtist($3))); }
    ;

%%

// The value types and power-word types are fixed numbers of the system.
static_assert(int(BOOLEAN) == 272 && int(NUMBER) == 273 && int(STRING) == 274, "value types");
static_assert(int(EITHER) == 276 && int(ADJECTIVE) == 278 && int(NOUN) == 279, "word types");

// The scanner's numbers are the grammar's.
constexpr bool sameTokens() {
    const int grammar[] = {WITH, WITHOUT, STRLEN, ABS, OVERLAP, AND, OR, NOT, FILTER, PLAYLIST, SEED, IS, GE, LE, NE, BOOLEAN, NUMBER, STRING, CONTAINS, EITHER, CASECONTAINS, ADJECTIVE, NOUN, BY, ENDSWITH, STARTSWITH, DAY, HOUR, MINUTE, WEEK, DAYS, HOURS, MINUTES, WEEKS, FIELD, PARAM, LISTSIZE, ACOUSTIC};
    const int scanner[] = {TokenWith, TokenWithout, TokenStrlen, TokenAbs, TokenOverlap, TokenAnd, TokenOr, TokenNot, TokenFilter, TokenPlaylist, TokenSeed, TokenIs, TokenGE, TokenLE, TokenNE, TokenBoolean, TokenNumber, TokenString, TokenContains, TokenEither, TokenCaseContains, TokenAdjective, TokenNoun, TokenBy, TokenEndsWith, TokenStartsWith, TokenDay, TokenHour, TokenMinute, TokenWeek, TokenDays, TokenHours, TokenMinutes, TokenWeeks, TokenField, TokenParam, TokenListSize, TokenAcoustic};
    for (unsigned k = 0; k < sizeof grammar / sizeof grammar[0]; ++k)
        if (grammar[k] != scanner[k]) return false;
    return true;
}
static_assert(sameTokens(), "scanner and grammar token numbers differ");

int runExpressionParser(ExpressionParse& parse) { return exprparse(parse); }
