// allocator_test.cpp - the sample pool: reuse without allocation, waiting and decommitting, the
// sample's own properties, and media-type records.
#include "media_fixture.h"

#include <atomic>
#include <thread>

using namespace mediatest;

namespace {

constexpr HRESULT kWaiting = 0x7FFF0001; // not yet returned

Com<IMemAllocator> Pool(LONG count, LONG size, LONG align, CMemAllocator** raw = nullptr)
{
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator("test pool", nullptr, &hr);
    Com<IMemAllocator> pool;
    EXPECT_EQ(allocator->NonDelegatingQueryInterface(IID_IMemAllocator, pool.Void()), S_OK);
    ALLOCATOR_PROPERTIES wanted{count, size, align, 0}, actual{};
    EXPECT_EQ(pool->SetProperties(&wanted, &actual), S_OK);
    EXPECT_EQ(actual.cbBuffer % align, 0);
    EXPECT_GE(actual.cbBuffer, size);
    if (raw)
        *raw = allocator;
    return pool;
}

TEST(Allocator, ReusesItsSamplesInSteadyState)
{
    CMemAllocator* raw = nullptr;
    Com<IMemAllocator> pool = Pool(3, 1000, 16, &raw);
    IMediaSample* sample = nullptr;
    // Before Commit the pool has no samples to hand out, so GetBuffer fails with
    // VFW_E_NOT_COMMITTED rather than blocking.
    EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(pool->Commit(), S_OK);
    ALLOCATOR_PROPERTIES again{3, 10, 1, 0}, actual{};
    // Once committed the pool refuses new properties, so the buffers sized by Pool stay as they
    // are until a Decommit.
    EXPECT_EQ(pool->SetProperties(&again, &actual), VFW_E_ALREADY_COMMITTED);
    // Each Release puts the sample back on the free list, so a thousand take-and-release rounds
    // reuse the same three samples.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The data pointer of every sample, not only the buffer length, follows the 16-byte
        // alignment asked for in Pool.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        sample->Release();
    }
    EXPECT_EQ(raw->SamplesCreated(), 3); // a thousand deliveries, three samples
    EXPECT_EQ(raw->OutstandingSamples(), 0);

    // Empty pool: no wait asked, a timeout; a waiting taker is woken by a release.
    IMediaSample* held[3] = {};
    // All three samples are taken, which leaves the pool empty for the wait checks below.
    for (IMediaSample*& s : held)
        ASSERT_EQ(pool->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    // AM_GBF_NOWAIT turns the wait on an empty pool into an immediate VFW_E_TIMEOUT.
    EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    std::atomic<HRESULT> waited{kWaiting};
    // The first sample is kept apart because the taker thread writes its result into held[0].
    IMediaSample* first = held[0];
    std::thread taker([&] { waited = pool->GetBuffer(&held[0], nullptr, nullptr, 0); });
    // The pause only gives the taker time to reach its wait; the check after it shows that it has
    // not returned, not that it is blocked.
    Sleep(20);
    EXPECT_EQ(waited.load(), kWaiting);
    first->Release();
    taker.join();
    EXPECT_EQ(waited.load(), S_OK);

    // Decommit ends a wait with VFW_E_NOT_COMMITTED; the memory goes once the samples are back.
    std::thread blocked([&] {
        IMediaSample* s = nullptr;
        waited = pool->GetBuffer(&s, nullptr, nullptr, 0);
    });
    Sleep(20);
    // The Decommit comes while the second thread waits on the empty pool, and it must wake that
    // thread.
    ASSERT_EQ(pool->Decommit(), S_OK);
    blocked.join();
    EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
    // After the Decommit the three samples are still out with the test, and the counter keeps
    // counting them until each one comes back.
    EXPECT_EQ(raw->OutstandingSamples(), 3);
    held[0]->Release();
    held[1]->Release();
    held[2]->Release();
    EXPECT_EQ(raw->OutstandingSamples(), 0);
    // A sample keeps its pool alive: the last release of the sample frees the pool.
    ASSERT_EQ(pool->Commit(), S_OK);
    ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    pool->Decommit();
    // This drops the test's last interface on the pool, so only the outstanding sample still
    // refers to it when it is released on the next line.
    pool.Reset();
    sample->Release();
}

TEST(Allocator, SampleProperties)
{
    Com<IMemAllocator> pool = Pool(1, 64, 1);
    ASSERT_EQ(pool->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    REFERENCE_TIME start = 10, stop = 20;
    // The start and stop passed to GetBuffer are stamped on the sample, so GetTime reads back 10
    // and 20.
    ASSERT_EQ(pool->GetBuffer(&sample, &start, &stop, 0), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(sample->GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(sample->GetSize(), 64);
    // The length must lie within 0 and GetSize: 65 is one past the 64-byte buffer, and a negative
    // length is refused as well.
    EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(32), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(TRUE);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    // With no stop time given, GetTime answers VFW_S_NO_STOP_TIME and reports the stop as start
    // plus one.
    EXPECT_EQ(sample->SetTime(&a, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(b, a + 1);
    AM_MEDIA_TYPE* type = nullptr;
    // With no media type attached, GetMediaType answers S_FALSE.
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    CMediaType audio(&MEDIATYPE_Audio);
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    EXPECT_TRUE(type->majortype == MEDIATYPE_Audio);
    DeleteMediaType(type);
    sample->Release();
    // Back from the pool, everything is cleared for the next user.
    ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    // The actual data length comes back as the full 64 bytes, not the 32 set before the sample was
    // released.
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    sample->Release();
    pool->Decommit();
}

TEST(MediaType, OwnsItsFormatBlock)
{
    // A default CMediaType has no major type, so IsValid is false even though sample size and
    // fixed-size flags are set.
    CMediaType a;
    EXPECT_TRUE(a.bFixedSizeSamples);
    EXPECT_EQ(a.lSampleSize, 1u);
    EXPECT_FALSE(a.IsValid());
    const BYTE format[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(a.SetFormat(format, 5));
    a.SetType(&MEDIATYPE_Video);
    // The copy gets its own format block, so a change through b.pbFormat leaves a's bytes
    // untouched, as the != check shows.
    CMediaType b(a);
    EXPECT_NE(b.pbFormat, a.pbFormat);
    EXPECT_TRUE(a == b);
    b.pbFormat[0] = 9;
    EXPECT_TRUE(a != b);
    // Assigning b to itself must keep its block, which still holds the 9 written above.
    b = b; // onto itself: unchanged
    EXPECT_EQ(b.pbFormat[0], 9);
    AM_MEDIA_TYPE* copy = CreateMediaType(&a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cbFormat, 5u);
    DeleteMediaType(copy);
    DeleteMediaType(nullptr);
    CMediaType partial(&MEDIATYPE_Video);
    // A GUID_NULL subtype in the partial type matches any subtype, so only the major type decides
    // the two checks below.
    partial.subtype = GUID_NULL;
    EXPECT_TRUE(a.MatchesPartial(&partial));
    partial.SetType(&MEDIATYPE_Audio);
    EXPECT_FALSE(a.MatchesPartial(&partial));
}

} // namespace
