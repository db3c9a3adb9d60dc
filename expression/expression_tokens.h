#pragma once
// Token numbers of the expression language. They are fixed values of the
// system: 272, 273, 274 and 276 are also the value types of nodes, and 273,
// 274, 276, 278 and 279 the types of power words. The grammar pins its own
// numbers to these.

enum ExpressionToken {
    TokenEnd = 0,
    TokenWith = 257,
    TokenWithout = 258,
    TokenStrlen = 259,
    TokenAbs = 260,
    TokenOverlap = 261,
    TokenAnd = 262,
    TokenOr = 263,
    TokenNot = 264,
    TokenFilter = 265,
    TokenPlaylist = 266,
    TokenSeed = 267,
    TokenIs = 268,
    TokenGE = 269,
    TokenLE = 270,
    TokenNE = 271,
    TokenBoolean = 272,
    TokenNumber = 273,
    TokenString = 274,
    TokenContains = 275,
    TokenEither = 276,
    TokenCaseContains = 277,
    TokenAdjective = 278,
    TokenNoun = 279,
    TokenBy = 280,
    TokenEndsWith = 281,
    TokenStartsWith = 282,
    TokenDay = 283,
    TokenHour = 284,
    TokenMinute = 285,
    TokenWeek = 286,
    TokenDays = 287,
    TokenHours = 288,
    TokenMinutes = 289,
    TokenWeeks = 290,
    TokenField = 291,
    TokenParam = 292,
    TokenListSize = 293,
    TokenAcoustic = 294,
    // No rule of the grammar takes it: the scanner hands it out to fail a
    // parse that went over its node budget.
    TokenRefused = 1
};
