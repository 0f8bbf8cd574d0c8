// lexer.h - effect source text to tokens, each with its line and column. Comments are skipped;
// "#define NAME tokens" lines define object-like macros, expanded where NAME appears later.
// Bytes outside printable ASCII (other than white space) are an error.
#pragma once

#include "compile_error.h"

#include <string>
#include <vector>

namespace plat::d3dx {

enum class Tok { End, Ident, Number, String, Punct };

struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier, punctuation or string contents
    double number = 0;
    bool integer = false; // a number written without a point or exponent
    SourcePos at;
};

// The whole source as tokens, ending with one Tok::End. Fails with a CompileError.
std::vector<Token> tokenize(const char* source, size_t length);

} // namespace plat::d3dx
