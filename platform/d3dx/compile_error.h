// compile_error.h - how the compiler's stages report the first error: thrown inside the
// compiler and caught by compile_effect, which turns it into "line:column: message" text.
// Nothing is thrown out of the library.
#pragma once

#include <string>

namespace plat::d3dx {

struct SourcePos {
    int line = 1, column = 1;
};

struct CompileError {
    SourcePos at;
    std::string message;
};

[[noreturn]] inline void fail(SourcePos at, std::string message)
{
    throw CompileError{at, std::move(message)};
}

// Bounds that keep hostile text to bounded time and memory.
inline constexpr size_t kMaxSourceBytes = 1u << 20;
inline constexpr size_t kMaxTokens = 1u << 18;
inline constexpr int kMaxNesting = 128;         // parser: blocks and expressions
inline constexpr int kMaxLoweringDepth = 512;   // lowering: expressions, statements and inlined calls
inline constexpr int kMaxChain = 256;           // operators in one expression without parentheses
inline constexpr int kMaxMacroDepth = 16;
inline constexpr int kMaxLoopIterations = 1024; // per loop, after unrolling
inline constexpr size_t kMaxGeneratedNodes = 1u << 16;

} // namespace plat::d3dx
