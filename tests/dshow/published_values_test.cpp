// published_values_test.cpp - the media graph's published values held against literals: ids as
// published, result and event codes, record layouts, and the slot of each
// operation the engine calls (a host compiled elsewhere calls through these slots).
#include "media_fixture.h"

#include "../conformance/PublishedValues.h"

#include <cstdio>

using conformance::SlotCount;
using conformance::SlotOf;
using namespace mediatest;

namespace {

// Turns an id in braced registry text into a GUID; if sscanf does not fill all eleven fields, it
// returns the default-initialised id without filling it.
GUID Parse(const char* text)
{
    GUID id{};
    // Eleven fields: Data1, Data2, Data3, then the eight bytes of Data4, each read as unsigned and
    // narrowed on assignment.
    unsigned d[11] = {};
    // The last two text groups are read byte by byte, so "-9F53-0020AF0BA770" yields eight
    // separate %2x fields.
    if (std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                    &d[7], &d[8], &d[9], &d[10]) != 11)
        return id;
    id.Data1 = d[0];
    id.Data2 = static_cast<uint16_t>(d[1]);
    id.Data3 = static_cast<uint16_t>(d[2]);
    // Data4 keeps text order: "9F53-0020AF0BA770" gives 9F, 53, 00, 20, AF, 0B, A7, 70.
    for (int i = 0; i < 8; ++i)
        id.Data4[i] = static_cast<uint8_t>(d[3 + i]);
    return id;
}

// Each row pairs the header's constant with its published text; the macro turns the name into a
// string for the failure message.
TEST(MediaPublishedValues, Ids)
{
    const struct {
        const char* name;
        GUID declared;
        const char* published;
    } rows[] = {
#define ID(name, text) {#name, name, text}
        ID(CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"),
        ID(CLSID_AviSplitter, "{1B544C20-FD0B-11CE-8C63-00AA0044B51E}"),
        ID(CLSID_MPEG1Splitter, "{336475D0-942A-11CE-A870-00AA002FEAB5}"),
        ID(CLSID_WAVEParser, "{D51BD5A1-7548-11CF-A520-0080C77EF58A}"),
        ID(CLSID_MIDIParser, "{D51BD5A2-7548-11CF-A520-0080C77EF58A}"),
        ID(CLSID_DSoundRender, "{79376820-07D0-11CF-A24D-0020AFD79767}"),
        ID(CLSID_AVIMIDIRender, "{07B65360-C445-11CE-AFDE-00AA006C14F4}"),
        ID(IID_IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(IID_IGraphBuilder, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(IID_IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"),
        ID(IID_IMediaEvent, "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(IID_IBasicAudio, "{56A868B3-0AD4-11CE-B03A-0020AF0BA770}"),
        ID(TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"),
        ID(MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"),
        ID(MEDIASUBTYPE_Avi, "{E436EB88-524F-11CE-9F53-0020AF0BA770}"),
        ID(MEDIASUBTYPE_WAVE, "{E436EB8B-524F-11CE-9F53-0020AF0BA770}"),
        ID(MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"),
        ID(MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"),
        ID(MEDIATYPE_Midi, "{7364696D-0000-0010-8000-00AA00389B71}"),
        ID(FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"),
        ID(MEDIASUBTYPE_RGB32, "{E436EB7E-524F-11CE-9F53-0020AF0BA770}"),
        ID(MEDIASUBTYPE_RGB24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"),
        ID(MEDIASUBTYPE_RGB8, "{E436EB7A-524F-11CE-9F53-0020AF0BA770}"),
#undef ID
    };
    // Every declared id must equal its parsed text, compared whole with GUID ==.
    for (const auto& row : rows)
        EXPECT_TRUE(row.declared == Parse(row.published)) << row.name;
    // The platform's own ids (no host names them) stay clear of every published one.
    for (const GUID& own : {CLSID_SystemClock, CLSID_AsyncReader, FORMAT_WaveFormatEx})
        for (const auto& row : rows)
            EXPECT_FALSE(own == row.declared) << row.name;
}

// Both sides are cast to uint32_t, so failure HRESULTs compare by bit pattern, e.g. VFW_E_TIMEOUT
// as 0x8004022E, and enum values as plain numbers.
TEST(MediaPublishedValues, Codes)
{
    const struct {
        const char* name;
        uint32_t declared;
        uint32_t published;
    } rows[] = {
#define CODE(name, value) {#name, static_cast<uint32_t>(name), value}
        CODE(VFW_E_TIMEOUT, 0x8004022Eu),       CODE(VFW_E_BADALIGN, 0x8004020Eu),
        CODE(VFW_E_WRONG_STATE, 0x80040227u),   CODE(VFW_E_NOT_FOUND, 0x80040216u),
        CODE(VFW_E_INVALID_DIRECTION, 0x80040208u), CODE(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022Au),
        CODE(VFW_S_NO_MORE_ITEMS, 0x00040103u), CODE(OLE_S_FIRST, 0x00040000u),
        CODE(EC_COMPLETE, 1),                   CODE(EC_USERABORT, 2),
        CODE(EC_ERRORABORT, 3),                 CODE(AM_SEEKING_AbsolutePositioning, 1),
        CODE(AM_SEEKING_NoPositioning, 0),      CODE(State_Running, 2),
        CODE(PINDIR_OUTPUT, 1),
#undef CODE
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.declared, row.published) << row.name;
}

// SlotOf's result for each member must match the published slot number. Slots count from 0 with
// IUnknown's three methods first, so IPersist::GetClassID, the first method of its own, sits at 3.
TEST(MediaPublishedValues, SlotsOfTheOperationsTheEngineCalls)
{
    const struct {
        const char* name;
        size_t slot;
        size_t published;
    } rows[] = {
#define SLOT(member, slot) {#member, SlotOf(&member), slot}
        SLOT(IPersist::GetClassID, 3),
        SLOT(IMediaFilter::Stop, 4),            SLOT(IMediaFilter::GetSyncSource, 9),
        SLOT(IBaseFilter::EnumPins, 10),        SLOT(IBaseFilter::FindPin, 11),
        SLOT(IBaseFilter::QueryVendorInfo, 14),
        SLOT(IPin::Connect, 3),                 SLOT(IPin::QueryDirection, 9),
        SLOT(IPin::EnumMediaTypes, 12),         SLOT(IPin::NewSegment, 17),
        SLOT(IEnumPins::Next, 3),               SLOT(IEnumMediaTypes::Next, 3),
        SLOT(IMediaSample::GetPointer, 3),      SLOT(IMediaSample::GetTime, 5),
        SLOT(IMediaSample::SetActualDataLength, 12), SLOT(IMediaSample::SetDiscontinuity, 16),
        SLOT(IMemAllocator::SetProperties, 3),  SLOT(IMemAllocator::GetBuffer, 7),
        SLOT(IMemInputPin::Receive, 6),
        SLOT(IAsyncReader::RequestAllocator, 3), SLOT(IAsyncReader::SyncRead, 7),
        SLOT(IAsyncReader::EndFlush, 10),
        SLOT(IFilterGraph::AddFilter, 3),       SLOT(IFilterGraph::SetDefaultSyncSource, 10),
        SLOT(IGraphBuilder::Connect, 11),       SLOT(IGraphBuilder::ShouldOperationContinue, 17),
        SLOT(IMediaControl::Run, 7),            SLOT(IMediaControl::Stop, 9),
        SLOT(IMediaControl::StopWhenReady, 15),
        SLOT(IMediaEvent::GetEventHandle, 7),   SLOT(IMediaEvent::WaitForCompletion, 9),
        SLOT(IMediaEvent::FreeEventParams, 12),
        SLOT(IBasicAudio::put_Volume, 7),       SLOT(IBasicAudio::get_Balance, 10),
        SLOT(IMediaSeeking::SetTimeFormat, 9),  SLOT(IMediaSeeking::GetDuration, 10),
        SLOT(IMediaSeeking::SetPositions, 14),  SLOT(IMediaSeeking::GetPositions, 15),
        SLOT(IMediaSeeking::SetRate, 17),       SLOT(IMediaSeeking::GetRate, 18),
        SLOT(IQualProp::get_AvgFrameRate, 5),
        SLOT(IReferenceClock::GetTime, 3),      SLOT(IAMovieSetup::Unregister, 4),
#undef SLOT
    };
    // Each row's name is printed on a mismatch, so one failing slot names the member.
    for (const auto& row : rows)
        EXPECT_EQ(row.slot, row.published) << row.name;
    // No interface grew an operation.
    EXPECT_EQ(SlotCount<IBaseFilter>(), 15u);
    // Counts include inherited slots. IPin has 3 from IUnknown plus 15 of its own, making 18, and
    // NewSegment at slot 17 is its last. Likewise, IAsyncReader's 11 end with EndFlush at 10.
    EXPECT_EQ(SlotCount<IPin>(), 18u);
    EXPECT_EQ(SlotCount<IMediaSample>(), 19u);
    EXPECT_EQ(SlotCount<IAsyncReader>(), 11u);
    EXPECT_EQ(SlotCount<IMediaSeeking>(), 20u);
    EXPECT_EQ(SlotCount<IMediaControl>(), 16u);
    EXPECT_EQ(SlotCount<IMediaEvent>(), 13u);
    EXPECT_EQ(SlotCount<IQualProp>(), 9u);
}

// With 8-byte pointers, two GUIDs bring bFixedSizeSamples to 32. Three 4-byte fields and the
// format GUID end at 60, and pUnk aligns to 64. cbFormat sits at 72, which puts pbFormat at 80 and
// the whole record at 88.
TEST(MediaPublishedValues, RecordLayouts)
{
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE), 88u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32u);
    EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), 80u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    // VIDEOINFOHEADER places bmiHeader at 48 (two 16-byte rectangles, two DWORDs, an 8-byte time).
    // biClrUsed is 32 bytes into it, giving 80; the 40-byte header makes the size 88.
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader) + offsetof(BITMAPINFOHEADER, biClrUsed), 80u);
    // Four LONG fields, so 16 bytes.
    EXPECT_EQ(sizeof(ALLOCATOR_PROPERTIES), 16u);
    // The seven fields add up to 18 bytes, so the record carries no trailing padding to a 4-byte
    // boundary.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
}

} // namespace
