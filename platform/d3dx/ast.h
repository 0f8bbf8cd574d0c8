// ast.h - the parsed effect: declarations, pixel-shader functions and techniques. Built by the
// parser, read by the shader lowering and by compile_effect.
#pragma once

#include "compile_error.h"

#include <memory>
#include <string>
#include <vector>

namespace plat::d3dx {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum Kind { Number, Name, Unary, Binary, Ternary, Call, Construct, Swizzle };
    Kind kind = Number;
    SourcePos at;
    std::string text; // name, operator, function or swizzle letters
    double number = 0;
    int dim = 0;      // Construct: the vector size
    std::vector<ExprPtr> args;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct Stmt {
    enum Kind { Block, Declare, Assign, If, For, Return, Evaluate };
    Kind kind = Block;
    SourcePos at;
    std::string name; // Declare, Assign: the variable
    std::string mask; // Assign: write mask letters, empty for the whole variable
    std::string op;   // Assign: "=", "+=", "-=", "*=", "/="
    int dim = 0;      // Declare: the type's size
    ExprPtr value;    // Declare (may be null), Assign, If/For condition, Return, Evaluate
    std::vector<StmtPtr> body; // Block; If: [then, else?]; For: [init, step, body]
};

struct Param {
    std::string name;
    int dim = 1;
    std::string semantic; // upper-cased, empty if none
    SourcePos at;
};

struct Function {
    std::string name;
    int returnDim = 4;
    std::string semantic;
    std::vector<Param> params;
    StmtPtr body;
    SourcePos at;
};

struct Global {
    std::string name;
    int dim = 1;
    float value[4] = {0, 0, 0, 0};
    bool constant = false; // static const: a literal, not settable
    SourcePos at;
};

struct TextureDecl {
    std::string name;
    SourcePos at;
};

struct StateAssignment {
    std::string name;     // as written
    std::string value;    // identifier value, or empty
    double number = 0;    // numeric value
    bool isNumber = false;
    std::string compileProfile; // PixelShader/VertexShader = compile <profile> <function>()
    std::string function;
    SourcePos at;
};

struct SamplerDecl {
    std::string name;
    int registerIndex = -1; // from ": register(sN)"
    bool hasStates = false;
    std::vector<StateAssignment> states;
    SourcePos at;
};

struct PassDecl {
    std::string name;
    std::vector<StateAssignment> states;
    SourcePos at;
};

struct TechniqueDecl {
    std::string name;
    std::vector<PassDecl> passes;
    SourcePos at;
};

struct EffectSource {
    std::vector<Global> globals;
    std::vector<TextureDecl> textures;
    std::vector<SamplerDecl> samplers;
    std::vector<Function> functions;
    std::vector<TechniqueDecl> techniques;
};

// Parses the whole source. Fails with a CompileError.
EffectSource parse_effect(const char* source, size_t length);

} // namespace plat::d3dx
