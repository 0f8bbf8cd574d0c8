// file_source_test.cpp - the file source's IAsyncReader: queued requests in order, a request
// past the end shortened to the file, synchronous reads, the flush.
#include "media_fixture.h"

using namespace mediatest;

namespace {

class FileSource : public GraphTest {};

TEST_F(FileSource, ServesByteRangesInSampleTimes)
{
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 3);
    veltest::TempFile file(bytes, ".bin");
    ASSERT_EQ(graph_->AddSourceFilter(Wide(file.Path()).c_str(), L"Source", source_.Out()), S_OK);
    Com<IPin> out = PinOf(source_.get(), PINDIR_OUTPUT);
    Com<IAsyncReader> reader;
    ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reader.Void()), S_OK);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);

    // Two buffers of 400 bytes with alignment 1 let both requests be queued at once, and each
    // range fits in a buffer.
    ALLOCATOR_PROPERTIES wanted{2, 400, 1, 0};
    Com<IMemAllocator> pool;
    ASSERT_EQ(reader->RequestAllocator(nullptr, &wanted, pool.Out()), S_OK);
    ASSERT_EQ(pool->Commit(), S_OK);
    IMediaSample *a = nullptr, *b = nullptr;
    ASSERT_EQ(pool->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(pool->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    // The sample times carry byte offsets multiplied by UNITS: bytes 100 to 400, so 300 bytes come
    // back.
    REFERENCE_TIME t0 = 100 * UNITS, t1 = 400 * UNITS;
    a->SetTime(&t0, &t1);
    // Bytes 800 to 1200 against a 1000-byte file: only 200 bytes are read, and the stop time is
    // cut to 1000 * UNITS.
    REFERENCE_TIME u0 = 800 * UNITS, u1 = 1200 * UNITS; // past the end
    b->SetTime(&u0, &u1);
    ASSERT_EQ(reader->Request(a, 1), S_OK);
    ASSERT_EQ(reader->Request(b, 2), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    // A zero timeout returns at once; completions come back in request order with the cookie
    // passed to Request.
    ASSERT_EQ(reader->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(done, a);
    EXPECT_EQ(user, 1u);
    BYTE* data = nullptr;
    a->GetPointer(&data);
    EXPECT_EQ(a->GetActualDataLength(), 300);
    EXPECT_EQ(std::memcmp(data, &bytes[100], 300), 0);
    ASSERT_EQ(reader->WaitForNext(0, &done, &user), S_OK);
    EXPECT_EQ(done, b);
    EXPECT_EQ(b->GetActualDataLength(), 200);
    b->GetTime(&u0, &u1);
    EXPECT_EQ(u1, 1000 * UNITS); // the stop time says where the file ended
    EXPECT_EQ(reader->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);

    // Requests queued before a flush come back failed; none are taken during it.
    ASSERT_EQ(reader->Request(a, 3), S_OK);
    ASSERT_EQ(reader->BeginFlush(), S_OK);
    EXPECT_EQ(reader->Request(b, 4), VFW_E_WRONG_STATE);
    // The request queued before the flush returns its sample with a failure code, and the next
    // wait returns no sample.
    EXPECT_EQ(reader->WaitForNext(0, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, a);
    EXPECT_EQ(reader->WaitForNext(0, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);
    ASSERT_EQ(reader->EndFlush(), S_OK);

    BYTE direct[10] = {};
    // 995 + 10 passes 1000, so only 5 bytes are read; 990 + 10 ends exactly at 1000 and counts as
    // a full read.
    EXPECT_EQ(reader->SyncRead(995, 10, direct), S_FALSE); // short: the file ends first
    EXPECT_EQ(reader->SyncRead(990, 10, direct), S_OK);
    EXPECT_EQ(direct[9], bytes[999]);
    EXPECT_EQ(reader->SyncRead(2000, 10, direct), S_FALSE);
    // The samples from GetBuffer are released before Decommit.
    a->Release();
    b->Release();
    pool->Decommit();

    Com<IBaseFilter> missing;
    // A missing file fails and leaves the out pointer null.
    EXPECT_TRUE(FAILED(graph_->AddSourceFilter(L"/no/such/file.wav", L"Missing", missing.Out())));
    EXPECT_FALSE(missing);
}

} // namespace
