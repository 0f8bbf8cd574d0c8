// Lowering a pixel-shader function to tokens. Values are registers with a swizzle and a size
// (1 to 4); literals stay folded until an instruction needs them, then become Def constants.
// Temporaries are virtual while lowering and packed into kMaxTemps registers at the end.
#include "lower_shader.h"

#include "ps_tokens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace plat::d3dx {
namespace {

using namespace plat::ps;

// Marks a temporary that was given no physical register; the operand encoder writes register 0 for
// it.
constexpr uint32_t kNoReg = 0xFFFFFFFFu;

// A register read (file, index, a swizzle per component, and dim from 1 to 4) or, when literal is
// set, a folded constant held in lit, with file and index unused.
struct Value {
    uint32_t file = Temp;
    uint32_t index = 0;
    uint8_t swz[4] = {0, 1, 2, 3};
    int dim = 1;
    bool literal = false;
    float lit[4] = {0, 0, 0, 0};
};

// All four lanes are stored even when dim is smaller; source_of uses only the first dim of them.
Value literal(float x, float y, float z, float w, int dim)
{
    Value v;
    v.literal = true;
    v.dim = dim;
    v.lit[0] = x;
    v.lit[1] = y;
    v.lit[2] = z;
    v.lit[3] = w;
    return v;
}

// The double is narrowed to float and copied into every lane, so widening or swizzling it later
// reads the same value.
Value scalar_literal(double x)
{
    float f = static_cast<float>(x);
    return literal(f, f, f, f, 1);
}

// Unused operands keep this default, so every instruction encodes three source words.
struct Source { // an unused source reads constant 0
    uint32_t file = Const, index = 0;
    uint8_t swz[4] = {0, 1, 2, 3};
};

struct Ins {
    Op op;
    uint32_t dstFile, dst, mask;
    Source src[3];
    uint32_t sampler = 0;
};

// Reads the swizzle letters: positions into a value of size `dim`; empty on a bad swizzle.
std::vector<int> swizzle_letters(const std::string& s, int dim)
{
    std::vector<int> out;
    if (s.empty() || s.size() > 4)
        return {};
    const char* sets[2] = {"xyzw", "rgba"};
    for (const char* set : sets) {
        out.clear();
        for (char c : s) {
            // std::strchr also finds the terminator for '\0', so that character is excluded
            // explicitly.
            const char* p = std::strchr(set, c);
            if (!p || c == '\0')
                break;
            out.push_back(static_cast<int>(p - set));
        }
        // The letters must all come from one set: "zy" on a float3 gives {2, 1}, but "xg" matches
        // neither set and gives empty. A letter beyond the value's size, such as "w" on a float3,
        // also gives empty.
        if (out.size() == s.size()) {
            for (int k : out)
                if (k >= dim)
                    return {};
            return out;
        }
    }
    return {};
}

// Produces straight-line code only. Ifs, early returns and loops become 0/1 masks applied with
// Select, or are unrolled, so every instruction runs for every pixel.
class Lowering {
public:
    Lowering(const EffectSource& src, const ShaderBindings& b) : src_(src), b_(b) {}

    LoweredShader run(const Function& entry)
    {
        // The entry must return a float4 to the COLOR0 (or COLOR) output; its inputs may be only
        // COLOR0 and a TEXCOORD0 of up to two components.
        if (entry.returnDim != 4)
            fail(entry.at, "a pixel shader returns float4");
        if (entry.semantic != "COLOR0" && entry.semantic != "COLOR")
            fail(entry.at, "a pixel shader's result needs the COLOR0 semantic");
        Scope params;
        for (const Param& p : entry.params) {
            Value v;
            v.file = Input;
            if (p.semantic == "COLOR0" || p.semantic == "COLOR")
                v.index = kInputColour;
            else if (p.semantic == "TEXCOORD0" || p.semantic == "TEXCOORD")
                v.index = kInputTexcoord;
            else
                fail(p.at, "unsupported input semantic '" + p.semantic + "' (COLOR0 and TEXCOORD0 are accepted)");
            if (p.dim > (v.index == kInputTexcoord ? 2 : 4))
                fail(p.at, "TEXCOORD0 has two components");
            v.dim = p.dim;
            // Inputs are read-only registers: a parameter the code assigns gets a copy.
            Value copy = fresh(p.dim);
            move_into(copy, v);
            params.vars[p.name] = Var{copy, false, 0};
        }
        Value result = call(entry, std::move(params), entry.at);
        // The result reaches output register 0 through one full-mask Mov; write_result_in_place
        // later folds that Mov into the instruction that computes the result when it can.
        Ins out{};
        out.op = Mov;
        out.dstFile = Output;
        out.dst = 0;
        out.mask = 0xF;
        out.src[0] = source_of(result, 4);
        push(out);
        return encode();
    }

private:
    // A loop counter has no register: loopConstant is set and its current value is in constant, so
    // reads fold to literals.
    struct Var {
        Value value;
        bool loopConstant;
        double constant;
    };
    struct Scope {
        std::map<std::string, Var> vars;
    };
    // One frame per inlined call. firstScope limits name lookup to the callee's own scopes, so a
    // caller's locals are not visible inside it.
    struct Frame {
        const Function* function;
        Value result;
        std::optional<Value> live; // 1 where the pixel has not returned yet
        bool returned = false;     // every pixel has returned
        size_t firstScope;
    };
    // Counts nesting across expressions, statements, calls and loop-bound folding together, and
    // fails past kMaxLoweringDepth.
    struct Depth {
        explicit Depth(Lowering& l, SourcePos at) : l_(l)
        {
            if (++l_.depth_ > kMaxLoweringDepth)
                fail(at, "nesting too deep");
        }
        ~Depth() { --l_.depth_; }
        Lowering& l_;
    };

    // --- registers and instructions -----------------------------------------------------------

    Value fresh(int dim)
    {
        Value v;
        v.file = Temp;
        // Virtual temporaries are numbered upward and never reused; encode packs them into
        // physical registers.
        v.index = nextTemp_++;
        v.dim = dim;
        return v;
    }

    void push(const Ins& ins)
    {
        // Fails at at_, the position of the expression or statement being lowered.
        if (code_.size() >= kMaxGeneratedNodes)
            fail(at_, "shader too long");
        code_.push_back(ins);
    }

    uint32_t literal_register(const float v[4])
    {
        std::array<uint32_t, 4> key;
        // Literals are keyed by their bit patterns, so equal floats share one register, while 0.0
        // and -0.0 get different ones.
        std::memcpy(key.data(), v, 16);
        auto it = literals_.find(key);
        if (it != literals_.end())
            return it->second;
        // Literal registers are handed out downward from the top: the first gets kMaxConstants -
        // 1, the next kMaxConstants - 2. Lowering fails once the next one would fall below the
        // number of bound parameters, or after half the registers.
        uint32_t reg = kMaxConstants - 1 - static_cast<uint32_t>(literals_.size());
        if (reg < b_.constants.size() || literals_.size() >= kMaxConstants / 2)
            fail(at_, "too many constants");
        literals_[key] = reg;
        return reg;
    }

    // The operand reading `v` widened to `width` components (the last one repeated).
    Source source_of(const Value& v, int width)
    {
        (void)width;
        Source s;
        if (v.literal) {
            s.file = Const;
            float lanes[4];
            for (int k = 0; k < 4; ++k)
                lanes[k] = v.lit[std::min(k, v.dim - 1)];
            s.index = literal_register(lanes);
            for (int k = 0; k < 4; ++k)
                s.swz[k] = static_cast<uint8_t>(k);
            return s;
        }
        s.file = v.file;
        s.index = v.index;
        for (int k = 0; k < 4; ++k)
            s.swz[k] = v.swz[std::min(k, v.dim - 1)];
        return s;
    }

    Value emit(Op op, int dim, const Value& a, const Value* b = nullptr, const Value* c = nullptr)
    {
        Value d = fresh(dim);
        Ins ins{};
        ins.op = op;
        ins.dstFile = Temp;
        ins.dst = d.index;
        // The write mask covers the low dim components: dim 3 gives 0x7.
        ins.mask = (1u << dim) - 1;
        ins.src[0] = source_of(a, dim);
        if (b)
            ins.src[1] = source_of(*b, dim);
        if (c)
            ins.src[2] = source_of(*c, dim);
        push(ins);
        return d;
    }

    void move_into(const Value& var, const Value& v)
    {
        Ins ins{};
        ins.op = Mov;
        ins.dstFile = Temp;
        ins.dst = var.index;
        ins.mask = (1u << var.dim) - 1;
        ins.src[0] = source_of(v, var.dim);
        push(ins);
    }

    // --- sizes --------------------------------------------------------------------------------

    Value convert(Value v, int dim, SourcePos at)
    {
        // Three cases. A scalar is broadcast by copying its first swizzle entry (and lane) into
        // all four. A larger value is truncated to its leading components. A smaller non-scalar,
        // such as float2 to float4, is an error.
        if (v.dim == dim)
            return v;
        if (v.dim == 1) {
            for (int k = 1; k < 4; ++k)
                v.swz[k] = v.swz[0];
            if (v.literal)
                for (int k = 1; k < 4; ++k)
                    v.lit[k] = v.lit[0];
            v.dim = dim;
            return v;
        }
        if (v.dim > dim) { // truncation, as the language allows
            v.dim = dim;
            return v;
        }
        fail(at, "cannot convert float" + std::to_string(v.dim) + " to float" + std::to_string(dim));
    }

    // Scalars do not count; the result is the smallest non-scalar size, or 1 if all are scalars.
    // For {1, 4, 3} it is 3, so the float4 operand is truncated.
    static int common_dim(std::initializer_list<int> dims)
    {
        int d = 0;
        for (int x : dims)
            if (x > 1)
                d = d == 0 ? x : std::min(d, x);
        return d == 0 ? 1 : d;
    }

    // --- masks --------------------------------------------------------------------------------

    // The active pixels as a 0/1 scalar, or nothing when every pixel is active.
    std::optional<Value> active_mask()
    {
        std::optional<Value> m;
        // A single factor is returned as it is; each further factor costs one Mul. Since every
        // factor is 0 or 1, the product is 1 only where all of them are.
        auto combine = [&](const Value& v) { m = m ? emit(Mul, 1, *m, &v) : v; };
        for (const Value& c : conditions_)
            combine(c);
        for (const Frame& f : frames_)
            if (f.live)
                combine(*f.live);
        return m;
    }

    // var.mask = value for the active pixels.
    void assign(const Var& var, const std::vector<int>& components, Value v, SourcePos at)
    {
        v = convert(v, static_cast<int>(components.size()), at);
        Value src = v;
        uint32_t mask = 0;
        // Scatters the value to the destination components. Writing .zx with a value read as (p,
        // q) puts p at z and q at x, with mask 0x5.
        for (size_t k = 0; k < components.size(); ++k) {
            mask |= 1u << components[k];
            src.swz[components[k]] = v.swz[k];
            if (v.literal)
                src.lit[components[k]] = v.lit[k];
        }
        src.dim = 4;
        if (v.literal) { // lay the literal out by destination component
            for (size_t k = 0; k < components.size(); ++k)
                src.lit[components[k]] = v.lit[k];
        }
        std::optional<Value> m = active_mask();
        Ins ins{};
        ins.dstFile = Temp;
        ins.dst = var.value.index;
        ins.mask = mask;
        // With every pixel active this is a plain masked Mov. Otherwise Select keeps the old
        // register where the mask is 0; it takes its second operand where the first is set, as the
        // ternary lowering uses it.
        if (!m) {
            ins.op = Mov;
            ins.src[0] = source_of(src, 4);
        } else {
            ins.op = Select;
            Value mm = convert(*m, 4, at);
            ins.src[0] = source_of(mm, 4);
            ins.src[1] = source_of(src, 4);
            Value old = var.value;
            old.dim = 4;
            ins.src[2] = source_of(old, 4);
        }
        push(ins);
    }

    // --- names --------------------------------------------------------------------------------

    Var* find_var(const std::string& name)
    {
        // Searches from the innermost scope outward and stops at the current frame's first scope.
        size_t floor = frames_.empty() ? 0 : frames_.back().firstScope;
        for (size_t i = scopes_.size(); i-- > floor;) {
            auto it = scopes_[i].vars.find(name);
            if (it != scopes_[i].vars.end())
                return &it->second;
        }
        return nullptr;
    }

    const Global* find_global(const std::string& name) const
    {
        for (const Global& g : src_.globals)
            if (g.name == name)
                return &g;
        return nullptr;
    }

    Value name_value(const Expr& e)
    {
        if (Var* v = find_var(e.text)) {
            // A loop counter is read as a literal holding its value in the current unrolled
            // iteration.
            if (v->loopConstant)
                return scalar_literal(v->constant);
            return v->value;
        }
        if (const Global* g = find_global(e.text)) {
            // A constant global is folded into a literal; any other global reads the constant
            // register it was bound to.
            if (g->constant)
                return literal(g->value[0], g->value[1], g->value[2], g->value[3], g->dim);
            Value v;
            v.file = Const;
            v.index = b_.constants.at(g->name);
            v.dim = g->dim;
            return v;
        }
        if (b_.samplers.count(e.text))
            fail(e.at, "sampler '" + e.text + "' can only be read with tex2D");
        for (const TextureDecl& t : src_.textures)
            if (t.name == e.text)
                fail(e.at, "texture '" + e.text + "' can only be read through a sampler");
        fail(e.at, "undeclared identifier '" + e.text + "'");
    }

    // --- expressions --------------------------------------------------------------------------

    static bool both_literal(const Value& a, const Value& b) { return a.literal && b.literal; }

    Value arithmetic(const std::string& op, Value a, Value b, SourcePos at)
    {
        int dim = common_dim({a.dim, b.dim});
        a = convert(a, dim, at);
        b = convert(b, dim, at);
        // Only the four arithmetic operators fold when both sides are literals; comparisons of
        // literals still emit instructions.
        if (both_literal(a, b) && (op == "+" || op == "-" || op == "*" || op == "/")) {
            Value r = a;
            for (int k = 0; k < 4; ++k) {
                float x = a.lit[k], y = b.lit[k];
                r.lit[k] = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : x / y;
            }
            return r;
        }
        static const std::map<std::string, Op> ops = {{"+", Add}, {"-", Sub}, {"*", Mul}, {"/", Div},
                                                      {"<", Lt},  {"<=", Le}, {">", Gt},  {">=", Ge},
                                                      {"==", Eq}, {"!=", Ne}};
        // Each side is first turned into 0 or 1 with Ne 0; then Mul gives "and" and Max gives
        // "or". With a = 2 and b = 0, this gives 1 and 0, so && is 0 and || is 1.
        if (op == "&&" || op == "||") {
            Value zero = scalar_literal(0);
            Value x = emit(Ne, dim, a, &zero), y = emit(Ne, dim, b, &zero);
            return emit(op == "&&" ? Mul : Max, dim, x, &y);
        }
        auto it = ops.find(op);
        if (it == ops.end())
            fail(at, "unsupported operator '" + op + "'");
        return emit(it->second, dim, a, &b);
    }

    Value expr(const Expr& e)
    {
        Depth d(*this, e.at);
        // Records the position for errors raised later by push or the register allocator.
        at_ = e.at;
        switch (e.kind) {
        case Expr::Number:
            return scalar_literal(e.number);
        case Expr::Name:
            return name_value(e);
        case Expr::Unary: {
            Value a = expr(*e.args[0]);
            if (e.text == "+")
                return a;
            if (e.text == "-") {
                if (a.literal) {
                    for (float& f : a.lit)
                        f = -f;
                    return a;
                }
                return emit(Neg, a.dim, a);
            }
            // Any unary operator other than + and - is lowered as '!': Eq against 0 gives 1 where
            // the operand is 0.
            Value zero = scalar_literal(0);
            return emit(Eq, a.dim, a, &zero);
        }
        case Expr::Binary: {
            Value a = expr(*e.args[0]);
            Value b = expr(*e.args[1]);
            return arithmetic(e.text, a, b, e.at);
        }
        case Expr::Ternary: {
            Value c = expr(*e.args[0]);
            Value a = expr(*e.args[1]);
            Value b = expr(*e.args[2]);
            // The condition is broadcast to the common size, so a scalar condition selects every
            // component and a vector one selects per component.
            int dim = common_dim({c.dim, a.dim, b.dim});
            c = convert(c, dim, e.at);
            a = convert(a, dim, e.at);
            b = convert(b, dim, e.at);
            return emit(Select, dim, c, &a, &b);
        }
        case Expr::Swizzle: {
            Value v = expr(*e.args[0]);
            std::vector<int> comps = swizzle_letters(e.text, v.dim);
            if (comps.empty())
                fail(e.at, "invalid swizzle '." + e.text + "' on float" + std::to_string(v.dim));
            Value r = v;
            r.dim = static_cast<int>(comps.size());
            for (size_t k = 0; k < comps.size(); ++k) {
                // Swizzles compose: a value read as .zyxw and then swizzled .yx reads y then z.
                r.swz[k] = v.swz[comps[k]];
                r.lit[k] = v.lit[comps[k]];
            }
            return r;
        }
        case Expr::Construct:
            return construct(e);
        case Expr::Call:
            return call_expr(e);
        }
        fail(e.at, "unsupported expression");
    }

    Value construct(const Expr& e)
    {
        std::vector<Value> parts;
        int total = 0;
        for (const ExprPtr& a : e.args) {
            parts.push_back(expr(*a));
            total += parts.back().dim;
        }
        // A single scalar argument is broadcast, so float4(0.5) needs no other parts.
        if (parts.size() == 1 && parts[0].dim == 1)
            return convert(parts[0], e.dim, e.at);
        // Otherwise the sizes must add up exactly: float4(float2, float) has 3 components and
        // fails.
        if (total != e.dim)
            fail(e.at, "float" + std::to_string(e.dim) + " needs " + std::to_string(e.dim) + " components, got " +
                           std::to_string(total));
        bool allLiteral = std::all_of(parts.begin(), parts.end(), [](const Value& v) { return v.literal; });
        if (allLiteral) {
            Value r = literal(0, 0, 0, 0, e.dim);
            int k = 0;
            for (const Value& v : parts)
                for (int i = 0; i < v.dim; ++i)
                    r.lit[k++] = v.lit[i];
            return r;
        }
        Value r = fresh(e.dim);
        int k = 0;
        // Each part gets one Mov into consecutive components. float4(a.xy, b, c) writes masks 0x3,
        // 0x4 and 0x8, and the swizzle is shifted so each part lands at its offset.
        for (const Value& v : parts) {
            Ins ins{};
            ins.op = Mov;
            ins.dstFile = Temp;
            ins.dst = r.index;
            ins.mask = 0;
            Source s = source_of(v, 4);
            Source placed = s;
            for (int i = 0; i < v.dim; ++i) {
                ins.mask |= 1u << (k + i);
                placed.swz[k + i] = s.swz[i];
            }
            ins.src[0] = placed;
            push(ins);
            k += v.dim;
        }
        return r;
    }

    void arity(const Expr& e, size_t n)
    {
        if (e.args.size() != n)
            fail(e.at, "'" + e.text + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
    }

    Value dot(Value a, Value b, SourcePos at)
    {
        int dim = common_dim({a.dim, b.dim});
        a = convert(a, dim, at);
        b = convert(b, dim, at);
        // Indexed by size; a scalar "dot" is a Mul, and entry 0 is never used since sizes start at
        // 1.
        static const Op dots[5] = {Mul, Mul, Dp2, Dp3, Dp4};
        return emit(dots[dim], 1, a, &b);
    }

    Value call_expr(const Expr& e)
    {
        const std::string& f = e.text;
        if (f == "tex2D") {
            arity(e, 2);
            // The sampler must be named directly; an expression that yields a sampler is refused.
            if (e.args[0]->kind != Expr::Name || !b_.samplers.count(e.args[0]->text))
                fail(e.args[0]->at, "tex2D needs a sampler");
            uint32_t s = b_.samplers.at(e.args[0]->text);
            Value uv = expr(*e.args[1]);
            if (uv.dim < 2)
                fail(e.args[1]->at, "tex2D needs float2 coordinates");
            uv = convert(uv, 2, e.at);
            Value d = fresh(4);
            Ins ins{};
            ins.op = Tex;
            ins.dstFile = Temp;
            ins.dst = d.index;
            ins.mask = 0xF;
            ins.src[0] = source_of(uv, 4);
            ins.src[1].file = Sampler;
            ins.src[1].index = s;
            push(ins);
            // Each sampler is recorded once, in first-use order, which decides the order of
            // DclSampler records and of LoweredShader::samplers.
            if (std::find(samplersUsed_.begin(), samplersUsed_.end(), s) == samplersUsed_.end())
                samplersUsed_.push_back(s);
            return d;
        }
        static const std::map<std::string, Op> unary = {{"saturate", Sat}, {"abs", Abs},   {"floor", Floor},
                                                        {"frac", Frac},    {"sin", Sin},   {"cos", Cos},
                                                        {"sqrt", Sqrt},    {"rsqrt", Rsq}};
        if (auto it = unary.find(f); it != unary.end()) {
            arity(e, 1);
            Value a = expr(*e.args[0]);
            return emit(it->second, a.dim, a);
        }
        static const std::map<std::string, Op> binaryOps = {{"min", Min}, {"max", Max}, {"pow", Pow}};
        if (auto it = binaryOps.find(f); it != binaryOps.end()) {
            arity(e, 2);
            Value a = expr(*e.args[0]), b = expr(*e.args[1]);
            int dim = common_dim({a.dim, b.dim});
            a = convert(a, dim, e.at);
            b = convert(b, dim, e.at);
            return emit(it->second, dim, a, &b);
        }
        if (f == "dot") {
            arity(e, 2);
            Value a = expr(*e.args[0]), b = expr(*e.args[1]);
            return dot(a, b, e.at);
        }
        if (f == "length" || f == "normalize") {
            arity(e, 1);
            Value a = expr(*e.args[0]);
            Value squared = dot(a, a, e.at);
            if (f == "length")
                return emit(Sqrt, 1, squared);
            // normalize multiplies by rsqrt(dot(a, a)), broadcast back to a's size.
            Value inv = convert(emit(Rsq, 1, squared), a.dim, e.at);
            return emit(Mul, a.dim, a, &inv);
        }
        if (f == "lerp" || f == "clamp" || f == "smoothstep") {
            arity(e, 3);
            Value a = expr(*e.args[0]), b = expr(*e.args[1]), c = expr(*e.args[2]);
            int dim = common_dim({a.dim, b.dim, c.dim});
            a = convert(a, dim, e.at);
            b = convert(b, dim, e.at);
            c = convert(c, dim, e.at);
            if (f == "lerp")
                return emit(Lerp, dim, a, &b, &c);
            if (f == "clamp") {
                // Lowers clamp(x, lo, hi) as min(max(x, lo), hi).
                Value lo = emit(Max, dim, a, &b);
                return emit(Min, dim, lo, &c);
            }
            // smoothstep(a, b, x): t = saturate((x - a) / (b - a)); t * t * (3 - 2 t)
            Value num = emit(Sub, dim, c, &a), den = emit(Sub, dim, b, &a);
            Value q = emit(Div, dim, num, &den);
            Value t = emit(Sat, dim, q);
            Value two = scalar_literal(2), three = scalar_literal(3);
            Value twoT = emit(Mul, dim, convert(two, dim, e.at), &t);
            Value three_ = convert(three, dim, e.at);
            Value s = emit(Sub, dim, three_, &twoT);
            Value tt = emit(Mul, dim, t, &t);
            return emit(Mul, dim, tt, &s);
        }
        if (f == "step") {
            arity(e, 2);
            Value edge = expr(*e.args[0]), x = expr(*e.args[1]);
            int dim = common_dim({edge.dim, x.dim});
            edge = convert(edge, dim, e.at);
            x = convert(x, dim, e.at);
            // step(edge, x) is x >= edge, which gives 1 or 0 per component.
            return emit(Ge, dim, x, &edge);
        }
        // Matches helper functions by name alone, so the first function with that name is used
        // whatever the argument types.
        for (const Function& fn : src_.functions) {
            if (fn.name != f)
                continue;
            if (fn.params.size() != e.args.size())
                fail(e.at, "'" + f + "' takes " + std::to_string(fn.params.size()) + " arguments");
            Scope params;
            for (size_t i = 0; i < fn.params.size(); ++i) {
                if (!fn.params[i].semantic.empty())
                    fail(fn.params[i].at, "a helper function's parameters take no semantics");
                // Each argument is converted to its parameter's size and copied, so the callee's
                // writes never reach the caller's variables.
                Value a = convert(expr(*e.args[i]), fn.params[i].dim, e.args[i]->at);
                Value copy = fresh(fn.params[i].dim);
                move_into(copy, a);
                params.vars[fn.params[i].name] = Var{copy, false, 0};
            }
            return call(fn, std::move(params), e.at);
        }
        fail(e.at, "unknown function '" + f + "'");
    }

    // Inlines `fn` with its parameters bound; returns its result.
    Value call(const Function& fn, Scope params, SourcePos at)
    {
        Depth d(*this, at);
        for (const Frame& f : frames_)
            if (f.function == &fn)
                fail(at, "recursive call of '" + fn.name + "'");
        Frame frame;
        frame.function = &fn;
        frame.result = fresh(fn.returnDim);
        // The result starts at 0, so pixels that never reach a return read zero. simplify drops
        // this store when an unmasked return covers it.
        move_into(frame.result, scalar_literal(0));
        frame.firstScope = scopes_.size();
        // The callee starts with the call site's active pixels.
        std::optional<Value> callerMask = active_mask();
        std::vector<Value> outer = std::move(conditions_);
        conditions_.clear();
        if (callerMask)
            conditions_.push_back(*callerMask);
        // The caller's early-return state is set aside so a return inside the callee stops only
        // the callee's statements.
        const bool callerReturned = blockReturned_;
        blockReturned_ = false;
        frames_.push_back(frame);
        scopes_.push_back(std::move(params));
        statement(*fn.body);
        scopes_.pop_back();
        Value result = frames_.back().result;
        frames_.pop_back();
        blockReturned_ = callerReturned;
        conditions_ = std::move(outer);
        return result;
    }

    // --- statements ---------------------------------------------------------------------------

    // Whether the rest of the current block can be skipped (its pixels have all returned).
    bool stopped() const { return frames_.back().returned || blockReturned_; }

    void statement(const Stmt& s)
    {
        Depth d(*this, s.at);
        at_ = s.at;
        // Once every pixel has returned, later statements emit nothing.
        if (stopped())
            return;
        switch (s.kind) {
        case Stmt::Block: {
            scopes_.emplace_back();
            for (const StmtPtr& c : s.body) {
                statement(*c);
                if (stopped())
                    break;
            }
            scopes_.pop_back();
            return;
        }
        case Stmt::Declare: {
            // Only the innermost scope is checked, so a block may redeclare a name from an
            // enclosing scope and hide it.
            if (scopes_.back().vars.count(s.name))
                fail(s.at, "'" + s.name + "' is already declared");
            Var v{fresh(s.dim), false, 0};
            // A declaration without a value starts at 0.
            Value init = s.value ? expr(*s.value) : scalar_literal(0);
            move_into(v.value, convert(init, s.dim, s.at));
            scopes_.back().vars[s.name] = v;
            return;
        }
        case Stmt::Assign: {
            Var* v = find_var(s.name);
            if (!v) {
                if (find_global(s.name))
                    fail(s.at, "parameter '" + s.name + "' cannot be assigned in a shader");
                fail(s.at, "undeclared identifier '" + s.name + "'");
            }
            if (v->loopConstant)
                fail(s.at, "the loop variable '" + s.name + "' cannot be assigned in the loop");
            std::vector<int> comps;
            if (s.mask.empty()) {
                for (int k = 0; k < v->value.dim; ++k)
                    comps.push_back(k);
            } else {
                comps = swizzle_letters(s.mask, v->value.dim);
                std::vector<int> sorted = comps;
                std::sort(sorted.begin(), sorted.end());
                // A write mask must not repeat a component: ".xx" is refused even though its
                // letters are valid.
                if (comps.empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                    fail(s.at, "invalid write mask '." + s.mask + "'");
            }
            Value rhs = expr(*s.value);
            // A compound assignment reads the same components and applies the operator's first
            // character: "v.zx += 1" computes v.zx + 1 and writes it back under the same mask.
            if (s.op != "=") {
                Value current = v->value;
                current.dim = static_cast<int>(comps.size());
                for (size_t k = 0; k < comps.size(); ++k)
                    current.swz[k] = static_cast<uint8_t>(comps[k]);
                rhs = arithmetic(s.op.substr(0, 1), current, rhs, s.at);
            }
            assign(*v, comps, rhs, s.at);
            return;
        }
        case Stmt::If: {
            Value c = expr(*s.value);
            if (c.dim != 1)
                fail(s.value->at, "an if condition must be a scalar");
            // A literal condition picks its branch now, with no mask and no instructions for the
            // untaken side.
            if (c.literal) { // decided now
                const Stmt* taken = c.lit[0] != 0 ? s.body[0].get() : s.body.size() > 1 ? s.body[1].get() : nullptr;
                if (taken)
                    statement(*taken);
                return;
            }
            Value zero = scalar_literal(0), one = scalar_literal(1);
            // The condition becomes 0 or 1, and the else branch runs under 1 - cond.
            Value cond = emit(Ne, 1, c, &zero);
            branch(*s.body[0], cond);
            if (s.body.size() > 1) {
                Value otherwise = emit(Sub, 1, one, &cond);
                branch(*s.body[1], otherwise);
            }
            return;
        }
        case Stmt::For:
            unroll(s);
            return;
        case Stmt::Return: {
            Frame& f = frames_.back();
            Value v = convert(expr(*s.value), f.function->returnDim, s.value->at);
            std::vector<int> comps;
            for (int k = 0; k < f.function->returnDim; ++k)
                comps.push_back(k);
            std::optional<Value> m = active_mask();
            assign(Var{f.result, false, 0}, comps, v, s.at);
            // When every pixel is active, the whole function has returned and the rest of it is
            // skipped.
            if (!m) {
                f.returned = true;
                return;
            }
            // The live flag is created on the first masked return. Its initial 1 is inserted at
            // the frame's start, because code already emitted must also see every pixel as live.
            if (!f.live) {
                f.live = fresh(1);
                Ins ins{};
                ins.op = Mov;
                ins.dstFile = Temp;
                ins.dst = f.live->index;
                ins.mask = 1;
                ins.src[0] = source_of(scalar_literal(1), 4);
                // Set before this point: every pixel was live until now.
                code_.insert(code_.begin() + static_cast<long>(frameStart(f)), ins);
            }
            Value zero = scalar_literal(0);
            Value live = *f.live;
            Value mm = *m;
            // Pixels returning now drop out of the live flag, so later statements in the function
            // cannot overwrite their result.
            Value next = emit(Select, 1, mm, &zero, &live);
            move_into(*f.live, next);
            // Every pixel active in this block has just returned, so its remaining statements are
            // skipped; branch restores the flag afterwards.
            blockReturned_ = true;
            return;
        }
        case Stmt::Evaluate:
            expr(*s.value);
            return;
        }
    }

    // Where a frame's code starts: its live flag is initialised there.
    size_t frameStart(const Frame& f) const
    {
        // The result's initialising Mov is the frame's first instruction.
        for (size_t i = 0; i < code_.size(); ++i)
            if (code_[i].dstFile == Temp && code_[i].dst == f.result.index)
                return i;
        // Found by the first write to the result's temporary, which call() emits first. 0 is a
        // fallback if none is found.
        return 0;
    }

    void branch(const Stmt& body, const Value& cond)
    {
        conditions_.push_back(cond);
        // Each branch starts with a clear early-return flag, and the enclosing block's flag comes
        // back unchanged afterwards.
        bool saved = blockReturned_;
        blockReturned_ = false;
        statement(body);
        blockReturned_ = saved;
        conditions_.pop_back();
    }

    // Compile-time value of a loop bound expression: numbers, loop variables, static constants,
    // arithmetic and comparisons.
    double constant(const Expr& e)
    {
        Depth d(*this, e.at);
        switch (e.kind) {
        case Expr::Number:
            return e.number;
        case Expr::Name: {
            if (Var* v = find_var(e.text); v && v->loopConstant)
                return v->constant;
            if (const Global* g = find_global(e.text); g && g->constant && g->dim == 1)
                return g->value[0];
            break;
        }
        case Expr::Unary: {
            // Any unary operator other than - and ! leaves the value unchanged.
            double a = constant(*e.args[0]);
            return e.text == "-" ? -a : e.text == "!" ? (a == 0 ? 1 : 0) : a;
        }
        case Expr::Binary: {
            double a = constant(*e.args[0]), b = constant(*e.args[1]);
            const std::string& o = e.text;
            if (o == "+") return a + b;
            if (o == "-") return a - b;
            if (o == "*") return a * b;
            // Folds in double; dividing by zero gives 0 here, and comparisons give 1 or 0.
            if (o == "/") return b == 0 ? 0 : a / b;
            if (o == "<") return a < b;
            if (o == "<=") return a <= b;
            if (o == ">") return a > b;
            if (o == ">=") return a >= b;
            if (o == "==") return a == b;
            if (o == "!=") return a != b;
            if (o == "&&") return a != 0 && b != 0;
            if (o == "||") return a != 0 || b != 0;
            break;
        }
        default:
            break;
        }
        fail(e.at, "a loop needs constant bounds");
    }

    void unroll(const Stmt& s)
    {
        const Stmt& init = *s.body[0];
        const Stmt& step = *s.body[1];
        const Stmt& body = *s.body[2];
        // A loop has the form for (v = constant; condition; v op= constant), with no write masks
        // on the variable.
        if ((init.kind != Stmt::Declare && init.kind != Stmt::Assign) || !init.value || !init.mask.empty())
            fail(s.at, "a loop starts by setting its variable to a constant");
        if (step.kind != Stmt::Assign || step.name != init.name || !step.mask.empty())
            fail(step.at, "a loop steps its own variable");
        if (init.kind == Stmt::Assign && !find_var(init.name))
            fail(init.at, "undeclared identifier '" + init.name + "'");
        scopes_.emplace_back();
        // The counter lives in its own scope pushed below the body's scope. It is a loop constant,
        // so body reads fold and body writes are refused.
        Var& counter = scopes_.back().vars[init.name];
        counter = Var{Value{}, true, constant(*init.value)};
        Var* outer = nullptr;
        if (init.kind == Stmt::Assign) {
            // Counting in an outer variable: it holds the final value after the loop.
            scopes_.pop_back();
            outer = find_var(init.name);
            scopes_.emplace_back();
            scopes_.back().vars[init.name] = Var{Value{}, true, constant(*init.value)};
        }
        int iterations = 0;
        // The condition is folded again before each iteration; the loop also ends early once every
        // pixel has returned.
        while (!stopped() && constant(*s.value) != 0) {
            if (++iterations > kMaxLoopIterations)
                fail(s.at, "loop runs more than " + std::to_string(kMaxLoopIterations) + " times");
            // A shared cap across all loops, so nested loops cannot multiply the unrolled length
            // without bound.
            if (++totalIterations_ > kMaxGeneratedNodes)
                fail(s.at, "loops run too many times");
            statement(body);
            // The body's own block scope has been popped, so back() is the counter's scope again.
            Var& c = scopes_.back().vars[init.name];
            double delta = constant(*step.value);
            double v = c.constant;
            // "=" sets the counter to the step's value, as in i = i + 1; the last case divides,
            // giving 0 for a zero divisor.
            if (step.op == "=")
                v = delta;
            else if (step.op == "+=")
                v += delta;
            else if (step.op == "-=")
                v -= delta;
            else if (step.op == "*=")
                v *= delta;
            else
                v = delta == 0 ? 0 : v / delta;
            c.constant = v;
        }
        double last = scopes_.back().vars[init.name].constant;
        scopes_.pop_back();
        // For (i = 0; i < 3; i += 1) runs the body with i at 0, 1 and 2, then writes 3 into
        // component 0 of the outer i. An enclosing loop's counter is left as it was.
        if (outer && !outer->loopConstant)
            assign(*outer, std::vector<int>{0}, scalar_literal(last), s.at);
    }

    // --- the end: register packing and tokens -------------------------------------------------

    // The source components an instruction reads from operand k.
    static uint32_t components_read(const Ins& ins, int k)
    {
        // The components read follow the write mask through the swizzle: a Mov with mask 0x3 and
        // swizzle .zz reads only z (0x4).
        uint32_t mask = ins.mask;
        if (ins.op == Dp2 || ins.op == Dp3 || ins.op == Dp4)
            mask = ins.op == Dp2 ? 0x3 : ins.op == Dp3 ? 0x7 : 0xF;
        // Tex reads only the xy coordinates; its sampler operand holds no temporary.
        if (ins.op == Tex)
            mask = k == 0 ? 0x3 : 0;
        uint32_t used = 0;
        for (int c = 0; c < 4; ++c)
            if (mask & (1u << c))
                used |= 1u << ins.src[k].swz[c];
        return used;
    }
    // The number of operands that may read temporaries: Mov, Tex and the single-operand ops from
    // Abs to Sat in the enum take one, Select and Lerp take three, and the rest take two.
    static int sources_of(Op op) { return op == Mov || (op >= Abs && op <= Sat) || op == Tex ? 1 : op == Select || op == Lerp ? 3 : 2; }

    // Straight-line clean-up, each step linear in the code: stores overwritten before any read,
    // instructions whose result is never read, and copies (a register written once by a Mov from
    // an input, a constant or another register written once) replaced by what they copy.
    void simplify()
    {
        std::vector<bool> gone(code_.size(), false);
        // Each round can expose more work for the next one (a removed read can leave a write
        // unread), so up to four rounds run until nothing changes.
        for (int round = 0; round < 4; ++round) {
            // Writes per temporary and the components its readers use.
            std::vector<uint32_t> writes(nextTemp_, 0), readMask(nextTemp_, 0);
            for (size_t i = 0; i < code_.size(); ++i) {
                if (gone[i])
                    continue;
                const Ins& ins = code_[i];
                if (ins.dstFile == Temp)
                    ++writes[ins.dst];
                for (int k = 0; k < sources_of(ins.op); ++k)
                    if (ins.src[k].file == Temp)
                        readMask[ins.src[k].index] |= components_read(ins, k);
            }
            bool changed = false;
            // Results nobody reads.
            for (size_t i = 0; i < code_.size(); ++i)
                if (!gone[i] && code_[i].dstFile == Temp && readMask[code_[i].dst] == 0) {
                    gone[i] = true;
                    changed = true;
                }
            // A store wholly overwritten before any read (the zero a result starts with).
            std::vector<size_t> pending(nextTemp_, SIZE_MAX);
            for (size_t i = 0; i < code_.size(); ++i) {
                if (gone[i])
                    continue;
                const Ins& ins = code_[i];
                for (int k = 0; k < sources_of(ins.op); ++k)
                    if (ins.src[k].file == Temp)
                        pending[ins.src[k].index] = SIZE_MAX;
                if (ins.dstFile != Temp)
                    continue;
                size_t prev = pending[ins.dst];
                // A write is dropped only if the next write to the same temporary covers all of
                // its components with no read in between. Example: the result's starting zero
                // (mask 0xF) followed by an unmasked return (mask 0xF).
                if (prev != SIZE_MAX && (code_[prev].mask & ~ins.mask) == 0) {
                    gone[prev] = true;
                    changed = true;
                }
                pending[ins.dst] = i;
            }
            // Copies.
            std::vector<bool> singleWrite(nextTemp_);
            for (uint32_t t = 0; t < nextTemp_; ++t)
                singleWrite[t] = writes[t] == 1;
            std::vector<std::optional<Source>> replace(nextTemp_);
            for (size_t i = 0; i < code_.size(); ++i) {
                if (gone[i])
                    continue;
                Ins& ins = code_[i];
                for (int k = 0; k < sources_of(ins.op); ++k) {
                    Source& src = ins.src[k];
                    if (src.file == Temp && replace[src.index]) {
                        const Source& with = *replace[src.index];
                        Source next = with;
                        // The copy's swizzle is composed into the reader's: after Mov t = c5.zyxw,
                        // a read of t.xxyy becomes c5.zzyy.
                        for (int c = 0; c < 4; ++c)
                            next.swz[c] = with.swz[src.swz[c]];
                        src = next;
                        changed = true;
                    }
                }
                // A Mov is folded away only when it is its temporary's sole write, its readers use
                // only the components it writes, and its own source is not a temporary written
                // more than once.
                if (ins.op == Mov && ins.dstFile == Temp && singleWrite[ins.dst] &&
                    (readMask[ins.dst] & ~ins.mask) == 0 &&
                    (ins.src[0].file != Temp || singleWrite[ins.src[0].index])) {
                    replace[ins.dst] = ins.src[0];
                    gone[i] = true;
                    changed = true;
                }
            }
            if (!changed)
                break;
        }
        std::vector<Ins> kept;
        for (size_t i = 0; i < code_.size(); ++i)
            if (!gone[i])
                kept.push_back(code_[i]);
        code_ = std::move(kept);
        write_result_in_place();
    }

    // While the output is written by one Mov from a register that nothing else reads, the
    // instructions that build that register write the output directly.
    void write_result_in_place()
    {
        // Each round can fold one more Mov into the output, following a chain of copies; a round
        // ends the work as soon as its conditions fail.
        for (int round = 0; round < 8; ++round) {
            size_t outputWrites = 0, last = 0;
            for (size_t i = 0; i < code_.size(); ++i)
                if (code_[i].dstFile == Output) {
                    ++outputWrites;
                    last = i;
                }
            if (outputWrites != 1)
                return;
            const Ins& mov = code_[last];
            if (mov.op != Mov || mov.src[0].file != Temp)
                return;
            for (int c = 0; c < 4; ++c)
                if ((mov.mask & (1u << c)) && mov.src[0].swz[c] != c)
                    return;
            const uint32_t t = mov.src[0].index;
            for (size_t i = 0; i < code_.size(); ++i) {
                const Ins& ins = code_[i];
                for (int k = 0; k < sources_of(ins.op); ++k)
                    if (i != last && ins.src[k].file == Temp && ins.src[k].index == t)
                        return; // read elsewhere
                // Every write to the temporary must come before the output Mov and stay inside its
                // mask, or retargeting would change the output.
                if (ins.dstFile == Temp && ins.dst == t && (i > last || (ins.mask & ~mov.mask) != 0))
                    return;
            }
            const uint32_t mask = mov.mask;
            code_.erase(code_.begin() + static_cast<long>(last));
            for (Ins& ins : code_)
                if (ins.dstFile == Temp && ins.dst == t) {
                    ins.dstFile = Output;
                    ins.dst = 0;
                    ins.mask &= mask;
                }
        }
    }

    LoweredShader encode()
    {
        simplify();
        // Each virtual temporary lives from its first write to its last use (straight-line code).
        std::vector<size_t> first(nextTemp_, SIZE_MAX), last(nextTemp_, 0);
        auto touch = [&](uint32_t file, uint32_t t, size_t i) {
            if (file != Temp)
                return;
            first[t] = std::min(first[t], i);
            last[t] = std::max(last[t], i);
        };
        for (size_t i = 0; i < code_.size(); ++i) {
            touch(code_[i].dstFile, code_[i].dst, i);
            for (const Source& s : code_[i].src)
                touch(s.file, s.index, i);
        }
        std::vector<uint32_t> phys(nextTemp_, kNoReg);
        std::vector<bool> busy(kMaxTemps, false);
        std::vector<std::vector<uint32_t>> endsAt(code_.size());
        for (uint32_t t = 0; t < nextTemp_; ++t)
            if (first[t] != SIZE_MAX)
                endsAt[last[t]].push_back(t);
        // Linear scan: a temporary takes the lowest free register at its first write, and
        // registers are freed after their last use. A register freed at instruction i can be
        // reused from instruction i + 1.
        for (size_t i = 0; i < code_.size(); ++i) {
            Ins& ins = code_[i];
            if (ins.dstFile == Temp && first[ins.dst] == i) {
                auto freeReg = std::find(busy.begin(), busy.end(), false);
                if (freeReg == busy.end())
                    fail(at_, "shader needs too many registers");
                *freeReg = true;
                phys[ins.dst] = static_cast<uint32_t>(freeReg - busy.begin());
            }
            for (uint32_t t : endsAt[i])
                busy[phys[t]] = false;
        }
        // Each literal counts once against the limit here, although it is written as two Def
        // records.
        if (code_.size() + literals_.size() + samplersUsed_.size() > kMaxInstructions)
            fail(at_, "shader too long");

        LoweredShader out;
        std::vector<uint32_t>& w = out.tokens;
        w.push_back(kVersion);
        // Every record is five words: opcode, destination, then three source operands.
        auto put = [&](uint32_t op, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
            w.insert(w.end(), {op, dst, a, b, c});
        };
        // Literals come out in the order of their bit-pattern keys, not by register.
        for (const auto& [bits, reg] : literals_) {
            // A Def carries up to three floats: x, y, z in one, w in a second.
            put(Def, operand(Const, reg, kIdentitySwizzle, 0x7), bits[0], bits[1], bits[2]);
            put(Def, operand(Const, reg, kIdentitySwizzle, 0x8), bits[3], 0, 0);
        }
        for (uint32_t s : samplersUsed_)
            put(DclSampler, operand(Sampler, s), b_.samplerStage.count(s) ? b_.samplerStage.at(s) : 0, 0, 0);
        auto word = [&](const Source& s) {
            uint32_t index = s.file == Temp ? (phys[s.index] == kNoReg ? 0 : phys[s.index]) : s.index;
            // Two bits per component: the identity swizzle (0, 1, 2, 3) packs to 0xE4.
            uint32_t swz = s.swz[0] | s.swz[1] << 2 | s.swz[2] << 4 | s.swz[3] << 6;
            return operand(static_cast<File>(s.file), index, swz, 0);
        };
        for (const Ins& ins : code_) {
            uint32_t dstIndex = ins.dstFile == Temp ? phys[ins.dst] : ins.dst;
            put(ins.op, operand(static_cast<File>(ins.dstFile), dstIndex, kIdentitySwizzle, ins.mask), word(ins.src[0]),
                word(ins.src[1]), word(ins.src[2]));
        }
        w.push_back(kEnd);
        out.samplers = samplersUsed_;
        return out;
    }

    const EffectSource& src_;
    const ShaderBindings& b_;
    std::vector<Ins> code_;
    uint32_t nextTemp_ = 0;
    std::map<std::array<uint32_t, 4>, uint32_t> literals_;
    std::vector<Scope> scopes_;
    std::vector<Frame> frames_;
    std::vector<Value> conditions_;
    std::vector<uint32_t> samplersUsed_;
    bool blockReturned_ = false;
    int depth_ = 0;
    size_t totalIterations_ = 0;
    SourcePos at_;
};

} // namespace

// Each call lowers with a new Lowering, so temporaries, literals and recorded samplers are never
// shared between shaders.
LoweredShader lower_pixel_shader(const EffectSource& source, const Function& entry, const ShaderBindings& bindings)
{
    return Lowering(source, bindings).run(entry);
}

} // namespace plat::d3dx
