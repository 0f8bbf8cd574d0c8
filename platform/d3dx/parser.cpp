// The recursive-descent parser of the effect language (see docs/effects.md). Depth is counted
// for blocks and expressions, so hostile nesting ends in an error, not a deep stack.
#include "ast.h"
#include "lexer.h"

#include <algorithm>
#include <cctype>

namespace plat::d3dx {
namespace {

// Returns an uppercased copy; each char goes through unsigned char before std::toupper so bytes
// above 127 are not passed as negative values. semantic() stores its result through this, so ":
// color" and ": COLOR" yield the same text.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// float, float1..4, half/int/bool as their float forms; 0 when `name` is no value type.
int type_dim(const std::string& name)
{
    // float1, int and bool all count as one component, so `int i = 3;` declares a one-wide value
    // exactly like `float i = 3;`.
    if (name == "float" || name == "float1" || name == "int" || name == "bool")
        return 1;
    if (name == "float2")
        return 2;
    if (name == "float3")
        return 3;
    if (name == "float4")
        return 4;
    return 0;
}

// Single-use cursor over the token list: i_ only moves forward, except where simple_statement()
// rewinds to a saved index. cur() indexes t_ directly, so the list must end with a Tok::End token;
// take() and at_end() never move past it, and the t_[i_ + 1] lookaheads are only made while cur()
// is an identifier.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    // out_ is moved out, so run() gives a meaningful result only once per Parser.
    EffectSource run()
    {
        while (!at_end())
            top_level();
        return std::move(out_);
    }

private:
    // RAII nesting counter taken by block, statement, expression, binary and unary; the destructor
    // gives the level back on every exit from the scope. One source level can cost several counts:
    // each "(" in an expression passes through expression, binary and unary again, so "((x))"
    // reaches a depth of 9.
    struct Depth {
        explicit Depth(Parser& p) : p_(p)
        {
            if (++p_.depth_ > kMaxNesting)
                fail(p_.cur().at, "nesting too deep");
        }
        ~Depth() { --p_.depth_; }
        Parser& p_;
    };

    const Token& cur() const { return t_[i_]; }
    bool at_end() const { return cur().kind == Tok::End; }
    bool is(const char* punct) const { return cur().kind == Tok::Punct && cur().text == punct; }
    bool is_word(const char* word) const { return cur().kind == Tok::Ident && cur().text == word; }
    // At End the token is returned without advancing, so repeated takes at the end keep yielding
    // the End token instead of reading past the list.
    Token take()
    {
        Token t = cur();
        if (!at_end())
            ++i_;
        return t;
    }
    bool accept(const char* punct)
    {
        if (!is(punct))
            return false;
        ++i_;
        return true;
    }
    void expect(const char* punct)
    {
        if (!accept(punct))
            fail(cur().at, std::string("expected '") + punct + "'" + found());
    }
    // Suffix for error messages naming what was found instead; numbers are shown as "number"
    // rather than by their text.
    std::string found() const
    {
        if (at_end())
            return " but the source ended";
        return " before '" + (cur().kind == Tok::Number ? std::string("number") : cur().text) + "'";
    }
    std::string identifier(const char* what)
    {
        if (cur().kind != Tok::Ident)
            fail(cur().at, std::string("expected ") + what + found());
        return take().text;
    }

    // "< ... >" annotations: read and ignored.
    void skip_annotations()
    {
        if (!is("<"))
            return;
        SourcePos at = take().at;
        while (!is(">")) {
            if (at_end())
                fail(at, "unterminated annotation");
            take();
        }
        take();
    }

    // Empty when no ':' follows, so callers store an empty semantic for undecorated names.
    std::string semantic()
    {
        if (!accept(":"))
            return {};
        return upper(identifier("a semantic"));
    }

    // Order matters: stray semicolons, then techniques, then storage words, then the type decides
    // texture, sampler, function or global. Only static and const are remembered; uniform, extern
    // and shared are read and dropped, as are all of them before a texture or sampler.
    void top_level()
    {
        if (accept(";"))
            return;
        if (is_word("technique")) {
            technique();
            return;
        }
        SourcePos at = cur().at;
        bool isStatic = false, isConst = false;
        while (is_word("uniform") || is_word("static") || is_word("const") || is_word("extern") || is_word("shared")) {
            if (cur().text == "static")
                isStatic = true;
            if (cur().text == "const")
                isConst = true;
            take();
        }
        std::string type = identifier("a declaration");
        // Texture type names are matched exactly in these four spellings; any other casing falls
        // through to type_dim and fails as an unknown type.
        if (type == "texture" || type == "texture2D" || type == "Texture2D" || type == "Texture") {
            TextureDecl d;
            d.at = cur().at;
            d.name = identifier("a texture name");
            semantic();
            skip_annotations();
            expect(";");
            declare(d.name, d.at);
            out_.textures.push_back(d);
            return;
        }
        if (type == "sampler" || type == "sampler2D") {
            sampler();
            return;
        }
        int dim = type_dim(type);
        if (dim == 0) {
            if (type == "VertexShader" || type == "PixelShader")
                fail(at, "shader variables are not supported");
            fail(at, "unknown type '" + type + "'");
        }
        SourcePos nameAt = cur().at;
        std::string name = identifier("a name");
        // A value type followed by a name and "(" is a function; its return width comes from the
        // type already read.
        if (is("(")) {
            function(dim, name, nameAt);
            return;
        }
        Global g;
        g.name = name;
        g.dim = dim;
        g.at = nameAt;
        // Both words are needed: `static float x` or `const float x` alone leaves the global
        // non-constant.
        g.constant = isStatic && isConst;
        semantic();
        skip_annotations();
        if (accept("="))
            initialiser(g);
        expect(";");
        // Textures, samplers and globals share names_, so a texture and a global cannot both be
        // called "x"; functions are checked separately, against out_.functions.
        declare(g.name, g.at);
        out_.globals.push_back(g);
    }

    void declare(const std::string& name, SourcePos at)
    {
        if (std::find(names_.begin(), names_.end(), name) != names_.end())
            fail(at, "'" + name + "' is already declared");
        names_.push_back(name);
    }

    // Any run of signs is folded, each '-' flipping the result: "- - 2" gives 2 and "-+-3" gives
    // 3. Signs before true or false are consumed but do not apply, since those return before
    // `negative` is used.
    double signed_number()
    {
        bool negative = false;
        while (is("-") || is("+"))
            negative ^= take().text == "-";
        if (is_word("true") || is_word("false"))
            return take().text == "true" ? 1.0 : 0.0;
        if (cur().kind != Tok::Number)
            fail(cur().at, "expected a number" + found());
        double v = take().number;
        return negative ? -v : v;
    }

    // "= 0.5", "= {1, 0, 0, 1}" or "= float4(1, 0, 0, 1)"; a single value fills every component.
    void initialiser(Global& g)
    {
        std::vector<double> values;
        SourcePos at = cur().at;
        bool list = false;
        if (accept("{")) {
            list = true;
        } else if (cur().kind == Tok::Ident && type_dim(cur().text) != 0 && t_[i_ + 1].kind == Tok::Punct &&
                   t_[i_ + 1].text == "(") {
            take();
            take();
        } else {
            values.push_back(signed_number());
        }
        if (values.empty()) {
            do {
                // Checked before each push, so a fifth value fails even for a float4.
                if (values.size() >= 4)
                    fail(at, "too many values for '" + g.name + "'");
                values.push_back(signed_number());
            } while (accept(","));
            expect(list ? "}" : ")");
        }
        if (values.size() != 1 && static_cast<int>(values.size()) != g.dim)
            fail(at, "'" + g.name + "' needs " + std::to_string(g.dim) + " values");
        for (int k = 0; k < 4; ++k)
            g.value[k] = static_cast<float>(values.size() == 1 ? values[0] : k < g.dim ? values[k] : 0.0);
    }

    StateAssignment state_assignment()
    {
        StateAssignment a;
        a.at = cur().at;
        a.name = identifier("a state name");
        // The && short-circuits, so a non-number index fails without consuming a token; "[0]" is
        // accepted and dropped.
        if (accept("[")) { // an index is accepted only as [0]
            if (cur().kind != Tok::Number || take().number != 0)
                fail(a.at, "only index 0 is supported");
            expect("]");
        }
        expect("=");
        // Right-hand forms, tried in order: compile profile function(), <texture>, (texture), a
        // bare identifier, and otherwise a signed number stored with isNumber set.
        if (is_word("compile")) {
            take();
            a.compileProfile = identifier("a shader profile");
            a.function = identifier("a function name");
            expect("(");
            if (!is(")"))
                fail(cur().at, "shader arguments are not supported");
            expect(")");
        } else if (accept("<")) {
            a.value = identifier("a texture name");
            expect(">");
        } else if (accept("(")) {
            a.value = identifier("a texture name");
            expect(")");
        } else if (cur().kind == Tok::Ident) {
            a.value = take().text;
        } else {
            a.number = signed_number();
            a.isNumber = true;
        }
        expect(";");
        return a;
    }

    void sampler()
    {
        SamplerDecl s;
        s.at = cur().at;
        s.name = identifier("a sampler name");
        if (accept(":")) {
            SourcePos at = cur().at;
            std::string word = identifier("register");
            if (word != "register")
                fail(at, "expected register(sN)");
            expect("(");
            SourcePos regAt = cur().at;
            std::string reg = identifier("a sampler register");
            int index = -1;
            // Two or three characters, 's' or 'S' then digits only, so std::stoi sees at most two
            // digits; "s16" parses to 16 and is then rejected by the range check.
            if (reg.size() >= 2 && reg.size() <= 3 && (reg[0] == 's' || reg[0] == 'S') &&
                std::all_of(reg.begin() + 1, reg.end(), [](char c) { return c >= '0' && c <= '9'; }))
                index = std::stoi(reg.substr(1));
            if (index < 0 || index >= 16)
                fail(regAt, "expected a sampler register s0 to s15");
            s.registerIndex = index;
            expect(")");
        }
        skip_annotations();
        if (accept("=")) {
            SourcePos at = cur().at;
            // The argument is only the wording of the error; any other identifier here fails.
            if (identifier("sampler_state") != "sampler_state")
                fail(at, "expected sampler_state");
            expect("{");
            s.hasStates = true;
            while (!accept("}")) {
                if (at_end())
                    fail(at, "unterminated sampler_state");
                // The size is checked before each push, so up to 65 states are kept.
                if (s.states.size() > 64)
                    fail(cur().at, "too many sampler states");
                s.states.push_back(state_assignment());
            }
        }
        expect(";");
        declare(s.name, s.at);
        out_.samplers.push_back(std::move(s));
    }

    // A technique's name is optional and is not added to names_, so two techniques may share one.
    // Inside the braces only "pass" blocks are accepted.
    void technique()
    {
        TechniqueDecl t;
        t.at = take().at;
        if (cur().kind == Tok::Ident)
            t.name = take().text;
        skip_annotations();
        expect("{");
        while (!accept("}")) {
            SourcePos at = cur().at;
            if (identifier("pass") != "pass")
                fail(at, "expected 'pass'");
            PassDecl p;
            p.at = at;
            if (cur().kind == Tok::Ident)
                p.name = take().text;
            skip_annotations();
            expect("{");
            while (!accept("}")) {
                if (at_end())
                    fail(at, "unterminated pass");
                if (p.states.size() > 64)
                    fail(cur().at, "too many states in a pass");
                p.states.push_back(state_assignment());
            }
            // Checked after the pass is read and before it is kept, so at most 64 passes are kept.
            if (t.passes.size() >= 64)
                fail(at, "too many passes");
            t.passes.push_back(std::move(p));
        }
        out_.techniques.push_back(std::move(t));
    }

    // Only in, uniform and const may precede a parameter type; any other word there is read as the
    // type and fails unless type_dim knows it.
    void function(int dim, const std::string& name, SourcePos at)
    {
        Function f;
        f.name = name;
        f.returnDim = dim;
        f.at = at;
        expect("(");
        if (!is(")")) {
            do {
                while (is_word("in") || is_word("uniform") || is_word("const"))
                    take();
                Param p;
                p.at = cur().at;
                std::string type = identifier("a parameter type");
                p.dim = type_dim(type);
                if (p.dim == 0)
                    fail(p.at, "unsupported parameter type '" + type + "'");
                p.name = identifier("a parameter name");
                p.semantic = semantic();
                // Checked before each push, so a function has at most 16 parameters.
                if (f.params.size() >= 16)
                    fail(p.at, "too many parameters");
                f.params.push_back(p);
            } while (accept(","));
        }
        expect(")");
        f.semantic = semantic();
        if (!is("{"))
            fail(cur().at, "expected '{'" + found());
        // Duplicates are checked against functions already finished, before the body is parsed.
        for (const Function& g : out_.functions)
            if (g.name == name)
                fail(at, "function '" + name + "' is already defined");
        f.body = block();
        out_.functions.push_back(std::move(f));
    }

    // --- statements ---------------------------------------------------------------------------

    StmtPtr block()
    {
        Depth d(*this);
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Block;
        s->at = cur().at;
        expect("{");
        while (!accept("}")) {
            if (at_end())
                fail(s->at, "unterminated block");
            s->body.push_back(statement());
        }
        return s;
    }

    // Layout of body: If has then and an optional else; For has init, step and the loop statement,
    // with the condition in value. The nested statement() takes any "else" first, so an else binds
    // to the nearest if.
    StmtPtr statement()
    {
        Depth d(*this);
        if (is("{"))
            return block();
        auto s = std::make_unique<Stmt>();
        s->at = cur().at;
        if (accept(";")) {
            s->kind = Stmt::Block;
            return s;
        }
        if (is_word("if")) {
            take();
            s->kind = Stmt::If;
            expect("(");
            s->value = expression();
            expect(")");
            s->body.push_back(statement());
            if (is_word("else")) {
                take();
                s->body.push_back(statement());
            }
            return s;
        }
        if (is_word("for")) {
            take();
            s->kind = Stmt::For;
            expect("(");
            // All three for-clauses are required: an empty clause reaches primary() and fails as
            // "expected an expression".
            s->body.push_back(simple_statement());
            expect(";");
            s->value = expression();
            expect(";");
            s->body.push_back(simple_statement());
            expect(")");
            s->body.push_back(statement());
            return s;
        }
        if (is_word("return")) {
            take();
            s->kind = Stmt::Return;
            // A return always needs a value; "return;" fails in primary().
            s->value = expression();
            expect(";");
            return s;
        }
        if (is_word("while") || is_word("do") || is_word("break") || is_word("continue") || is_word("switch") ||
            is_word("discard"))
            fail(s->at, "'" + cur().text + "' is not supported");
        StmtPtr simple = simple_statement();
        expect(";");
        return simple;
    }

    // A declaration, an assignment (=, +=, -=, *=, /=, ++, --) or an expression.
    StmtPtr simple_statement()
    {
        auto s = std::make_unique<Stmt>();
        s->at = cur().at;
        while (is_word("const") || is_word("static"))
            take();
        if (cur().kind == Tok::Ident && type_dim(cur().text) != 0 && t_[i_ + 1].kind == Tok::Ident) {
            s->kind = Stmt::Declare;
            s->dim = type_dim(take().text);
            s->name = take().text;
            if (accept("="))
                s->value = expression();
            return s;
        }
        if (cur().kind == Tok::Ident && t_[i_ + 1].kind == Tok::Punct) {
            size_t save = i_;
            std::string name = take().text;
            std::string mask;
            if (accept(".")) {
                if (cur().kind != Tok::Ident) {
                    i_ = save;
                } else {
                    mask = take().text;
                }
            }
            if (i_ != save && cur().kind == Tok::Punct &&
                (is("=") || is("+=") || is("-=") || is("*=") || is("/=") || is("++") || is("--"))) {
                s->kind = Stmt::Assign;
                s->name = name;
                s->mask = mask;
                std::string op = take().text;
                if (op == "++" || op == "--") {
                    s->op = op == "++" ? "+=" : "-=";
                    auto one = std::make_unique<Expr>();
                    one->at = s->at;
                    one->number = 1;
                    s->value = std::move(one);
                } else {
                    s->op = op;
                    s->value = expression();
                }
                return s;
            }
            i_ = save;
        }
        s->kind = Stmt::Evaluate;
        s->value = expression();
        return s;
    }

    // --- expressions --------------------------------------------------------------------------

    ExprPtr make(Expr::Kind kind, SourcePos at, std::string text)
    {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->at = at;
        e->text = std::move(text);
        return e;
    }

    // The condition is binary(0) and both branches are full expressions, so "a ? b : c ? d : e"
    // groups as a ? b : (c ? d : e).
    ExprPtr expression()
    {
        Depth d(*this);
        ExprPtr c = binary(0);
        if (is("?")) {
            auto e = make(Expr::Ternary, take().at, "?");
            e->args.push_back(std::move(c));
            e->args.push_back(expression());
            expect(":");
            e->args.push_back(expression());
            return e;
        }
        return c;
    }

    // 0 means "not a binary operator", which ends the loop in binary(); ",", ")", ";", "?" and ":"
    // all end a chain this way.
    static int precedence(const std::string& op)
    {
        if (op == "||")
            return 1;
        if (op == "&&")
            return 2;
        if (op == "==" || op == "!=")
            return 3;
        if (op == "<" || op == ">" || op == "<=" || op == ">=")
            return 4;
        if (op == "+" || op == "-")
            return 5;
        if (op == "*" || op == "/")
            return 6;
        return 0;
    }

    // Precedence climbing: the right operand is parsed with binary(p), which continues only for
    // strictly tighter operators, so equal precedence groups left. "a - b - c": binary(5) stops at
    // the second "-", giving (a - b), and the loop then adds c. The chain counter caps flat
    // sequences like "a+b+c+…", which stay at one depth level.
    ExprPtr binary(int minPrecedence)
    {
        Depth d(*this);
        ExprPtr left = unary();
        int chain = 0;
        while (cur().kind == Tok::Punct) {
            int p = precedence(cur().text);
            if (p == 0 || p <= minPrecedence)
                break;
            Token op = take();
            if (++chain > kMaxChain)
                fail(op.at, "expression too long");
            auto e = make(Expr::Binary, op.at, op.text);
            e->args.push_back(std::move(left));
            e->args.push_back(binary(p));
            left = std::move(e);
        }
        return left;
    }

    // Swizzles bind tighter than prefix operators, since postfix() wraps the primary inside unary:
    // "-v.x" is -(v.x). Each prefix costs a Depth level, so a long run of "-" hits the nesting
    // limit.
    ExprPtr unary()
    {
        Depth d(*this);
        if (is("-") || is("!") || is("+")) {
            Token op = take();
            auto e = make(Expr::Unary, op.at, op.text);
            e->args.push_back(unary());
            return e;
        }
        return postfix(primary());
    }

    // Swizzles chain outward: "v.xy.x" becomes Swizzle x of Swizzle xy of v. The swizzle text is
    // not checked here.
    ExprPtr postfix(ExprPtr e)
    {
        while (is(".")) {
            SourcePos at = take().at;
            auto s = make(Expr::Swizzle, at, identifier("a swizzle"));
            s->args.push_back(std::move(e));
            e = std::move(s);
        }
        return e;
    }

    // Parentheses make no node of their own. A call on a value-type name is a Construct carrying
    // its width (float3(…) has dim 3), while any other name gives a Call with dim 0.
    ExprPtr primary()
    {
        const Token& t = cur();
        if (t.kind == Tok::Number) {
            auto e = make(Expr::Number, t.at, "");
            e->number = take().number;
            return e;
        }
        if (accept("(")) {
            ExprPtr e = expression();
            expect(")");
            return e;
        }
        if (t.kind == Tok::Ident) {
            Token name = take();
            if (name.text == "true" || name.text == "false") {
                auto e = make(Expr::Number, name.at, "");
                e->number = name.text == "true" ? 1 : 0;
                return e;
            }
            if (accept("(")) {
                int dim = type_dim(name.text);
                auto e = make(dim ? Expr::Construct : Expr::Call, name.at, name.text);
                e->dim = dim;
                if (!is(")")) {
                    do {
                        // Checked before each push, so at most 16 arguments are kept.
                        if (e->args.size() >= 16)
                            fail(cur().at, "too many arguments");
                        e->args.push_back(expression());
                    } while (accept(","));
                }
                expect(")");
                return e;
            }
            return make(Expr::Name, name.at, name.text);
        }
        fail(t.at, "expected an expression" + found());
    }

    // The token list, with the End token last, that cur() and the lookaheads index into.
    std::vector<Token> t_;
    size_t i_ = 0;
    // Current nesting count kept by Depth; it returns to its earlier value when each scope ends.
    int depth_ = 0;
    EffectSource out_;
    // Names of textures, samplers and globals, in declaration order, for duplicate checks.
    std::vector<std::string> names_;
};

} // namespace

// Tokenizes the whole source first, then parses it in one pass with a temporary Parser; errors are
// reported through fail().
EffectSource parse_effect(const char* source, size_t length)
{
    return Parser(tokenize(source, length)).run();
}

} // namespace plat::d3dx
