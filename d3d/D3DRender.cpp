/*
 * Batches textured screen-space quads into a fixed-capacity vertex array and draws them with one
 * indexed call. Initialize sizes the arrays from the device limits and fills a static index list
 * of two triangles per quad. SetTexture binds the texture whose record supplies the draw mode,
 * depth scale and inverse size. DrawQuad transforms four corners at once and appends them, and
 * Flush draws the batch and empties it only after a draw. Nothing is queued until Initialize has
 * succeeded and a texture is bound.
 */
#include "D3DRender.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace VEL {

bool CD3DRender::SetTexture(ID3DTexture* texture)
{
    textureBound_ = record_.Bind(texture, &lock_);
    return textureBound_;
}

bool CD3DRender::Initialize(uint32_t quads)
{
    VELAutoLock rootLock(record_.root->RootLock());
    VELAutoLock lock(&lock_);
    // Each quad costs 2 primitives and 6 indices. Example: MaxPrimitiveCount 65535 and
    // MaxVertexIndex 65535 give min(32767, 10922), so 10922 quads.
    const uint32_t limit = std::min(record_.root->MaxPrimitiveCount() / 2, record_.root->MaxVertexIndex() / 6);
    if (quads == 0 || quads > limit)
        return false;
    primitiveCapacity_ = 2 * quads;
    vertexCount_ = primitiveCount_ = 0;
    vertices_.resize(size_t{4} * quads);
    // With 16-bit indices quads stay at most 0xFFFF / 6 = 10922, so 4 * q never passes 43688 and
    // fits the uint16_t casts below.
    if (record_.root->MaxVertexIndex() > 0xFFFF) {
        indexFormat_ = D3DFMT_INDEX32;
        indices16_ = {};
        indices32_.resize(size_t{6} * quads);
        for (uint32_t q = 0; q < quads; ++q) {
            uint32_t* i = &indices32_[size_t{6} * q];
            const uint32_t b = 4 * q;
            // Quad q uses corners 4q to 4q+3 as triangles (0,1,3) and (0,3,2). For q = 1 the
            // indices are 4,5,7,4,7,6.
            i[0] = b, i[1] = b + 1, i[2] = b + 3, i[3] = b, i[4] = b + 3, i[5] = b + 2;
        }
        // indexData_ points into the vector just filled and stays valid only until that vector is
        // resized again.
        indexData_ = indices32_.data();
    } else {
        indexFormat_ = D3DFMT_INDEX16;
        indices32_ = {};
        indices16_.resize(size_t{6} * quads);
        for (uint32_t q = 0; q < quads; ++q) {
            uint16_t* i = &indices16_[size_t{6} * q];
            const auto b = static_cast<uint16_t>(4 * q);
            i[0] = b, i[1] = static_cast<uint16_t>(b + 1), i[2] = static_cast<uint16_t>(b + 3), i[3] = b,
            i[4] = static_cast<uint16_t>(b + 3), i[5] = static_cast<uint16_t>(b + 2);
        }
        indexData_ = indices16_.data();
    }
    initialised_ = true;
    return true;
}

void CD3DRender::DrawQuad(const SpriteQuad* q, float angleX, float angleY, float angleZ, uint32_t depth)
{
    VELAutoLock rootLock(record_.root->RootLock());
    VELAutoLock lock(&lock_);
    // A quad beyond capacity is dropped, not queued.
    if (!q || !textureBound_ || !initialised_ || primitiveCount_ >= primitiveCapacity_)
        return;
    CornerTransform t;
    // The sums wrap as 32-bit integers do.
    const auto sx = static_cast<int32_t>(static_cast<uint32_t>(q->x[0]) + static_cast<uint32_t>(q->x[1]) +
                                         static_cast<uint32_t>(q->x[2]) + static_cast<uint32_t>(q->x[3]));
    const auto sy = static_cast<int32_t>(static_cast<uint32_t>(q->y[0]) + static_cast<uint32_t>(q->y[1]) +
                                         static_cast<uint32_t>(q->y[2]) + static_cast<uint32_t>(q->y[3]));
    // The centre is the mean corner. Example: x of 0,10,0,10 gives sx 20 and cx 5.
    t.cx = static_cast<float>(0.25 * sx);
    t.cy = static_cast<float>(0.25 * sy);
    // The four corners at once, lane k for corner k, with the same operations in the same order
    // as CornerTransform::Apply (which the triangle renderer uses): every value is bit for bit
    // what it computes.
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q->x))),
                                 _mm_set1_ps(t.cx));
    const __m128 dy = _mm_sub_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q->y))),
                                 _mm_set1_ps(t.cy));
    const __m128 sign = _mm_set1_ps(-0.0f);
    // Extent is the largest |dx| or |dy| over all four corners. Clearing the sign bit gives the
    // absolute values, then lanes 2 and 3 are folded onto 0 and 1, and lane 1 onto 0.
    __m128 e = _mm_max_ps(_mm_andnot_ps(sign, dx), _mm_andnot_ps(sign, dy));
    e = _mm_max_ps(e, _mm_movehl_ps(e, e));
    e = _mm_max_ss(e, _mm_shuffle_ps(e, e, 1));
    const float extent = std::max(0.0f, _mm_cvtss_f32(e));
    // A quad of extent 0 gives non-finite positions; the device skips such triangles.
    t.d = static_cast<float>(extent * kPerspectivePi);
    d3d::RotationMatrix(t.m, angleX, angleY, angleZ);
    auto all = [](float f) { return _mm_set1_ps(f); };
    const __m128 x = _mm_add_ps(_mm_mul_ps(all(t.m[0][0]), dx), _mm_mul_ps(all(t.m[1][0]), dy));
    const __m128 y = _mm_add_ps(_mm_mul_ps(all(t.m[0][1]), dx), _mm_mul_ps(all(t.m[1][1]), dy));
    const __m128 z = _mm_add_ps(_mm_mul_ps(all(t.m[0][2]), dx), _mm_mul_ps(all(t.m[1][2]), dy));
    const __m128 d = all(t.d);
    const __m128 s = _mm_add_ps(z, d);
    const __m128 half = all(0.5f);
    // Perspective: each rotated offset is scaled by d / (z + d), so a corner with negative z
    // spreads outward. Both coordinates are then shifted by half a pixel.
    __m128 ox = _mm_sub_ps(_mm_add_ps(all(t.cx), _mm_div_ps(_mm_mul_ps(x, d), s)), half);
    __m128 oy = _mm_sub_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(y, d), s), all(t.cy)), half);
    const __m128 scale = all(record_.depthScale);
    const __m128 cornerDepth = _mm_setr_ps(static_cast<float>(q->depth[0]), static_cast<float>(q->depth[1]),
                                           static_cast<float>(q->depth[2]), static_cast<float>(q->depth[3]));
    // Depth is (scale * depth * s / d + scale * cornerDepth) * 0.1 + 0.4. With both depths 0,
    // every corner gets z 0.4.
    __m128 oz = _mm_add_ps(
        _mm_mul_ps(_mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(scale, all(static_cast<float>(depth))), s), d),
                              _mm_mul_ps(scale, cornerDepth)),
                   all(0.1f)),
        all(0.4f));
    // Dividing by s / d scales rhw by d / (z + d), the same factor the positions received.
    __m128 orhw = _mm_div_ps(_mm_loadu_ps(q->rhw), _mm_div_ps(s, d));
    // The transpose turns per-component vectors into per-corner (x, y, z, rhw) vectors.
    // _mm_storeu_ps writes four floats from x, so ScreenVertex must keep x, y, z and rhw adjacent
    // in that order.
    _MM_TRANSPOSE4_PS(ox, oy, oz, orhw);
    const __m128 corner[4] = {ox, oy, oz, orhw};
    ScreenVertex* out = &vertices_[vertexCount_];
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_ps(&out[k].x, corner[k]);
        out[k].colour = q->colour[k];
        // With inverseWidth 1/256, u 64 becomes 0.25.
        out[k].u = static_cast<float>(q->u[k]) * record_.inverseWidth;
        out[k].v = static_cast<float>(q->v[k]) * record_.inverseHeight;
    }
    primitiveCount_ += 2;
    vertexCount_ += 4;
}

void CD3DRender::RemoveLastQuad()
{
    // On an empty batch nothing changes, so the counts never wrap below zero.
    if (primitiveCount_ > 0) {
        primitiveCount_ -= 2;
        vertexCount_ -= 4;
    }
}

void CD3DRender::ClearQuads()
{
    primitiveCount_ = vertexCount_ = 0;
}

void CD3DRender::Flush()
{
    VELAutoLock rootLock(record_.root->RootLock());
    if (!textureBound_ || !record_.texture)
        return;
    // The wait happens before any lock but the root's is taken. The locks are then taken in the
    // order root, texture, renderer.
    const bool idle = record_.WaitTextureIdle();
    CD3DTexture* texture = record_.texture;
    VELAutoLock textureLock(texture->TextureLock());
    VELAutoLock lock(&lock_);
    if (!idle || !texture->IsValid() || !initialised_ || primitiveCount_ == 0)
        return; // kept for a later flush
    record_.root->ApplyDrawMode(record_.mode);
    IDirect3DDevice9* device = record_.root->Device();
    // Without a device the quads also stay queued.
    if (!device)
        return;
    device->SetTexture(0, texture->Texture());
    // The whole batch goes in one call: vertexCount_ vertices and primitiveCount_ triangles,
    // reading the first 3 * primitiveCount_ indices.
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount_, primitiveCount_, indexData_, indexFormat_,
                                   vertices_.data(), sizeof(ScreenVertex));
    vertexCount_ = primitiveCount_ = 0;
}

} // namespace VEL
