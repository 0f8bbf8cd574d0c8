// Decoding and checking pixel-shader tokens into a lane program (no device needed: the fuzz
// target links this file alone).
#include "shade_lanes.h"

#include <algorithm>
#include <cstring>

namespace plat::d3d9 {

using namespace plat::ps;

namespace {

// Walking back from the output, the components no later instruction reads are not computed, and
// an instruction left with none goes.
void drop_dead_components(ShaderProgram& p)
{
    // Constants are not tracked: only rows below kSlotConstants can be written. All four oC0 rows
    // start live.
    std::vector<bool> live(kSlotConstants, false);
    for (uint32_t c = 0; c < 4; ++c)
        live[kSlotOutput + c] = true;
    std::vector<LaneOp> kept;
    for (size_t i = p.ops.size(); i-- > 0;) {
        LaneOp op = p.ops[i];
        uint32_t mask = 0;
        // A component survives only if a later instruction, or the output stage, reads its row.
        for (uint32_t c = 0; c < 4; ++c)
            if ((op.mask & (1u << c)) && live[op.dst[c]])
                mask |= 1u << c;
        if (!mask)
            continue;
        op.mask = static_cast<uint8_t>(mask);
        // The destination rows are marked dead before the sources are marked live, so an
        // instruction that reads its own destination keeps that row live for earlier writers.
        for (uint32_t c = 0; c < 4; ++c)
            if (mask & (1u << c))
                live[op.dst[c]] = false;
        // With the narrowed mask: a dot product still reads all its source components for any
        // result component, and a texture read needs only x and y of its coordinate.
        each_source_row(op, mask, [&](uint16_t row) {
            if (row < kSlotConstants)
                live[row] = true;
        });
        kept.push_back(op);
    }
    // kept was filled back to front, so it is reversed into program order.
    p.ops.assign(kept.rbegin(), kept.rend());

    // A move into an output component that is its last write, from a row nothing after it
    // writes: the output stage reads that row instead.
    std::vector<bool> writtenLater(kSlotConstants, false);
    bool outputFinal[4] = {};
    // A second backward walk; the first write to an output component it meets is that component's
    // last write. Earlier writes to it were already dropped above, because nothing reads oC0 and
    // its row went dead at the last write.
    for (size_t i = p.ops.size(); i-- > 0;) {
        LaneOp& op = p.ops[i];
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(op.mask & (1u << c)))
                continue;
            const uint16_t dst = op.dst[c];
            if (dst >= kSlotOutput && dst < kSlotOutput + 4 && !outputFinal[dst - kSlotOutput]) {
                outputFinal[dst - kSlotOutput] = true;
                const uint16_t from = op.src[0][c];
                // For example, a final mov oC0.x, r1.y with no later write to r1.y makes the
                // output stage read r1.y's row. A later write to that row would change what is
                // read, so such a move stays.
                if (op.op == Mov && (from >= kSlotConstants || !writtenLater[from])) {
                    p.outputRows[dst - kSlotOutput] = from;
                    op.mask = static_cast<uint8_t>(op.mask & ~(1u << c));
                }
            }
        }
        // Updated after the checks, so for instruction i it counts only the writes of instructions
        // after i.
        for (uint32_t c = 0; c < 4; ++c)
            writtenLater[op.dst[c]] = writtenLater[op.dst[c]] || (op.mask & (1u << c)) != 0;
    }
    // Instructions whose every component went to outputRows now write nothing.
    std::erase_if(p.ops, [](const LaneOp& op) { return op.mask == 0; });
    auto reads = [&](uint16_t row) {
        if (row >= kSlotInputs && row < kSlotInputs + 4)
            p.readsColour = true;
        if (row >= kSlotInputs + 4 && row < kSlotInputs + 8)
            p.readsTexcoord = true;
    };
    // Computed after dropping, so a span loads v0 or v1 only if a surviving instruction or the
    // output stage reads it.
    for (const LaneOp& op : p.ops)
        each_source_row(op, op.mask, reads);
    for (uint16_t row : p.outputRows) // a dropped move straight from an input
        reads(row);
}

// Whether the fixed-point lanes can run every instruction: colour arithmetic only, texture reads
// at the texture coordinate as given, no row read before the program writes it (the lane file
// would hold another program's bits), texture coordinates read only by the texture reads.
bool fixed_ops(const ShaderProgram& p)
{
    std::vector<bool> written(kSlotConstants, false);
    // Only the colour rows count as written from the start; texture coordinate rows never do, so
    // any arithmetic that reads v1 fails the check below.
    for (uint32_t r = kSlotInputs; r < kSlotInputs + 4; ++r)
        written[r] = true;
    for (const LaneOp& op : p.ops) {
        switch (op.op) {
        case Mov: case Add: case Sub: case Mul: case Min: case Max: case Abs: case Neg: case Sat:
        case Dp2: case Dp3: case Dp4: case Lerp:
            break;
        case Tex:
            // The coordinate must be v1.x and v1.y exactly as given; any other swizzle or register
            // fails.
            if (op.src[0][0] != kSlotInputs + 4 || op.src[0][1] != kSlotInputs + 5)
                return false;
            break;
        default:
            return false;
        }
        bool ok = true;
        // A texture read's coordinate rows are exempt; constants always pass.
        if (op.op != Tex)
            each_source_row(op, op.mask, [&](uint16_t row) { ok = ok && (row >= kSlotConstants || written[row]); });
        if (!ok)
            return false;
        for (uint32_t c = 0; c < 4; ++c)
            if (op.mask & (1u << c))
                written[op.dst[c]] = true;
    }
    // A redirected output row must also be written, unless it is a constant.
    for (uint16_t row : p.outputRows)
        if (row < kSlotConstants && !written[row])
            return false;
    return true;
}

} // namespace

bool decode_shader(const uint32_t* w, ShaderProgram& out)
{
    // Reset first, so a failure leaves no part of an earlier program.
    out = ShaderProgram{};
    if (!w || w[0] != kVersion)
        return false;
    size_t n = 1;
    // The end token must fall on an instruction boundary; the check before each step keeps every
    // read index below kMaxWords.
    while (w[n] != kEnd) {
        if (n + kWordsPerInstruction >= kMaxWords)
            return false;
        n += kWordsPerInstruction;
    }
    // Copied with the end token, as GetFunction returns it.
    out.tokens.assign(w, w + n + 1);
    // Def and sampler declarations count toward the instruction limit too.
    if ((n - 1) / kWordsPerInstruction > kMaxInstructions)
        return false;

    // Lane-file constants are numbered in the order their registers are first met, by a Def or a
    // read, and a register gets one slot however often it appears.
    auto constant_slot = [&](uint32_t reg) -> uint16_t {
        auto it = std::find(out.constantRegs.begin(), out.constantRegs.end(), reg);
        size_t k = static_cast<size_t>(it - out.constantRegs.begin());
        if (it == out.constantRegs.end()) {
            out.constantRegs.push_back(reg);
            out.defValues.push_back({0, 0, 0, 0});
            out.defMask.push_back(0);
        }
        return static_cast<uint16_t>(kSlotConstants + 4 * k);
    };
    // A source operand: the four lane-file rows it reads, by swizzle.
    auto source = [&](uint32_t word, uint16_t rows[4]) -> bool {
        uint32_t index = operand_index(word), base;
        switch (operand_file(word)) {
        case Temp:
            if (index >= kMaxTemps)
                return false;
            base = kSlotTemps + 4 * index;
            break;
        case Const:
            if (index >= kMaxConstants)
                return false;
            base = constant_slot(index);
            break;
        case Input:
            if (index > kInputTexcoord)
                return false;
            base = kSlotInputs + 4 * index;
            break;
        default:
            return false;
        }
        const uint32_t swz = operand_swizzle(word);
        // Two swizzle bits per result component pick the source component: bits 2c and 2c+1 equal
        // to 3 make component c read the register's w row.
        for (int c = 0; c < 4; ++c)
            rows[c] = static_cast<uint16_t>(base + ((swz >> (2 * c)) & 3u));
        return true;
    };

    bool declared[kMaxSamplers] = {};
    for (size_t i = 1; i < n; i += kWordsPerInstruction) {
        const uint32_t op = w[i], dst = w[i + 1];
        const uint32_t mask = operand_mask(dst);
        if (op == Def) {
            if (operand_file(dst) != Const || operand_index(dst) >= kMaxConstants || mask == 0)
                return false;
            uint16_t slot = constant_slot(operand_index(dst));
            size_t k = (slot - kSlotConstants) / 4;
            // The Def values are the three words after the destination, taken in order for the set
            // mask bits, so a Def sets at most three components; a fourth fails.
            int word = 0;
            for (int c = 0; c < 4; ++c)
                if (mask & (1u << c)) {
                    if (word >= 3)
                        return false;
                    // The word's bits are copied as a float.
                    std::memcpy(&out.defValues[k][c], &w[i + 2 + word++], 4);
                    out.defMask[k] |= static_cast<uint8_t>(1u << c);
                }
            continue;
        }
        if (op == DclSampler) {
            // The stage value must be below 8.
            if (operand_file(dst) != Sampler || operand_index(dst) >= kMaxSamplers || w[i + 2] >= 8)
                return false;
            // A repeated declaration keeps the first stage. A texture read accepts only samplers
            // declared earlier in the stream.
            if (!declared[operand_index(dst)])
                out.samplers.push_back({operand_index(dst), w[i + 2]});
            declared[operand_index(dst)] = true;
            continue;
        }
        if (op < Mov || op >= OpCount || mask == 0)
            return false;
        LaneOp l{};
        l.op = static_cast<uint8_t>(op);
        l.mask = static_cast<uint8_t>(mask);
        uint32_t dstBase;
        // Only temporaries and oC0 can be destinations.
        if (operand_file(dst) == Temp && operand_index(dst) < kMaxTemps)
            dstBase = kSlotTemps + 4 * operand_index(dst);
        else if (operand_file(dst) == Output && operand_index(dst) == 0)
            dstBase = kSlotOutput;
        else
            return false;
        for (int c = 0; c < 4; ++c)
            l.dst[c] = static_cast<uint16_t>(dstBase + c);
        const int sources = op == Mov || (op >= Abs && op <= Sat) ? 1 : op == Select || op == Lerp ? 3 : 2;
        for (int k = 0; k < 3; ++k) {
            if (op == Tex && k == 1) {
                const uint32_t s = w[i + 3];
                if (operand_file(s) != Sampler || operand_index(s) >= kMaxSamplers || !declared[operand_index(s)])
                    return false;
                l.sampler = static_cast<uint8_t>(operand_index(s));
                continue;
            }
            // Unused source slots, and a texture read's third, repeat source 0, so every row index
            // in src is a valid row.
            if (k >= sources || (op == Tex && k == 2)) {
                for (int c = 0; c < 4; ++c)
                    l.src[k][c] = l.src[0][c];
                continue;
            }
            if (!source(w[i + 2 + k], l.src[k]))
                return false;
            for (int c = 0; c < 4; ++c)
                if (l.src[k][c] / 4 == dstBase / 4 && operand_file(dst) == Temp)
                    l.alias = true;
        }
        out.ops.push_back(l);
    }
    out.slots = static_cast<uint32_t>(kSlotConstants + 4 * out.constantRegs.size());
    // Dropping runs before fixed_ops, so that check sees the surviving instructions and the
    // redirected output rows.
    drop_dead_components(out);
    out.fixedOps = fixed_ops(out);
    return true;
}

} // namespace plat::d3d9
