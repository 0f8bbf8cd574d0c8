// source_file.cpp - the file source (CLSID_AsyncReader): one output pin ("Output") that serves
// IAsyncReader over a file, for graphs built by file name (RenderFile, AddSourceFilter) and tests.
//
// Reads are done on the caller's thread: Request queues, WaitForNext performs the oldest queued
// read and hands it back. That keeps to the published contract (requests complete in order, a
// flush fails what is queued with VFW_E_WRONG_STATE) without a worker thread.
#include "dshow_base/streams.h"
#include "filter_table.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::dshow {

namespace {

class FileSource;

class FileOutputPin final : public CBasePin, public IAsyncReader {
public:
    FileOutputPin(FileSource* source, CCritSec* lock, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;

    // IAsyncReader (BeginFlush and EndFlush serve IPin too: an output pin is never flushed from
    // upstream, and the reader's flush is what callers of this pin mean).
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    struct Pending {
        IMediaSample* sample;
        DWORD_PTR user;
    };
    HRESULT ReadInto(IMediaSample* sample);

    FileSource* m_source;
    std::mutex m_queueMutex; // guards the two below
    std::deque<Pending> m_queue;
    bool m_flushing = false;
};

class FileSource final : public CBaseFilter {
public:
    // The filter lock and status are declared before m_output, so both exist before the pin that
    // is given their addresses.
    explicit FileSource(IUnknown* outer)
        : CBaseFilter("file source", outer, &m_filterLock, CLSID_AsyncReader), m_output(this, &m_filterLock, &m_status)
    {
    }
    ~FileSource() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_output : nullptr; }

    HRESULT Open(LPCWSTR file)
    {
        // Open works once per filter: a second call fails with E_UNEXPECTED and leaves the first
        // file open.
        if (m_fd >= 0)
            return E_UNEXPECTED;
        // Wide path to the file system's multibyte form.
        std::string path;
        // Each wide character goes through wcrtomb in the current C locale, with a fresh
        // conversion state. A character the locale cannot encode rejects the whole path.
        for (const wchar_t* p = file; *p; ++p) {
            char bytes[MB_LEN_MAX];
            std::mbstate_t state{};
            const size_t n = std::wcrtomb(bytes, *p, &state);
            if (n == static_cast<size_t>(-1))
                return E_INVALIDARG;
            path.append(bytes, n);
        }
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Any failure of open, whatever errno says, is reported as file not found.
        if (m_fd < 0)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        struct stat info{};
        // Only regular files are served. For a directory, device or pipe the descriptor is closed
        // and reset to -1, so Open can be tried again.
        if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(m_fd);
            m_fd = -1;
            return E_INVALIDARG;
        }
        m_size = info.st_size;
        // The extension is whatever follows the last dot anywhere in the path. For example,
        // "/clips/Song.WAV" gives "wav" and so MEDIASUBTYPE_WAVE, while "/a.b/file" gives "b/file"
        // and so GUID_NULL.
        const size_t dot = path.rfind('.');
        std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Other files (MPEG among them) go out with no subtype: the splitters go by their content.
        m_subtype = extension == "wav" || extension == "wave" ? MEDIASUBTYPE_WAVE
                    : extension == "avi"                      ? MEDIASUBTYPE_Avi
                                                              : GUID_NULL;
        return S_OK;
    }

    // Reads exactly `length` bytes at `position`: S_OK, or S_FALSE with what there was when the
    // file ends first (the count in *actual).
    HRESULT Read(int64_t position, LONG length, BYTE* buffer, LONG* actual)
    {
        *actual = 0;
        if (m_fd < 0 || position < 0 || length < 0)
            return E_FAIL;
        // pread can return fewer bytes than asked, so the loop repeats until the buffer is full.
        // pread does not move the file offset, so the queued and the synchronous reads never
        // disturb each other. For example, asking 100 bytes 40 before the end reads 40, then gets
        // 0 and returns S_FALSE with *actual 40.
        while (*actual < length) {
            const ssize_t n = pread(m_fd, buffer + *actual, static_cast<size_t>(length - *actual), position + *actual);
            if (n < 0)
                return E_FAIL;
            if (n == 0)
                return S_FALSE;
            *actual += static_cast<LONG>(n);
        }
        return S_OK;
    }

    int64_t Size() const { return m_size; }
    const GUID& Subtype() const { return m_subtype; }

private:
    CCritSec m_filterLock;
    HRESULT m_status = S_OK;
    FileOutputPin m_output;
    int m_fd = -1;
    int64_t m_size = 0;
    GUID m_subtype = GUID_NULL;
};

FileOutputPin::FileOutputPin(FileSource* source, CCritSec* lock, HRESULT* result)
    : CBasePin("file output", source, lock, result, L"Output", PINDIR_OUTPUT), m_source(source)
{
}

HRESULT FileOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

// The pin offers exactly one type: MEDIATYPE_Stream with the subtype chosen in Open, which is
// GUID_NULL when the extension was not recognised.
HRESULT FileOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    CMediaType made(&MEDIATYPE_Stream);
    made.SetSubtype(&m_source->Subtype());
    *type = made;
    return S_OK;
}

// A peer may ask for our subtype or for GUID_NULL as a wildcard; any other subtype is refused.
HRESULT FileOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Stream))
        return S_FALSE;
    return type->subtype == m_source->Subtype() || type->subtype == GUID_NULL ? S_OK : S_FALSE;
}

// The peer's preferred allocator is used only when SetProperties answers exactly S_OK. Otherwise a
// CMemAllocator of the pin's own is made, and the reference from its query is either handed to the
// caller or released on failure. An alignment of 0 or less is raised to 1 first.
HRESULT FileOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties, IMemAllocator** actual)
{
    if (!properties || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES wanted = *properties;
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES got{};
    if (preferred && preferred->SetProperties(&wanted, &got) == S_OK) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CMemAllocator("file source allocator", nullptr, &hr);
    if (!made)
        return E_OUTOFMEMORY;
    IMemAllocator* allocator = nullptr;
    made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    hr = allocator->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *actual = allocator;
    return S_OK;
}

// The sample's times carry byte offsets scaled by UNITS. start / UNITS is the file position and
// (stop - start) / UNITS the length, clamped to the buffer size. For example, start 4096*UNITS and
// stop 8192*UNITS ask for 4096 bytes at 4096. If the file ends at 6000, 1904 bytes are read, stop
// becomes 6000*UNITS and the result is S_OK.
HRESULT FileOutputPin::ReadInto(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    const int64_t position = start / UNITS;
    int64_t length = (stop - start) / UNITS;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    length = std::clamp<int64_t>(length, 0, sample->GetSize());
    LONG actual = 0;
    hr = m_source->Read(position, static_cast<LONG>(length), buffer, &actual);
    sample->SetActualDataLength(actual);
    if (hr == S_FALSE && actual > 0) {
        // The file ended inside the request: the sample says where.
        stop = (position + actual) * UNITS;
        sample->SetTime(&start, &stop);
        return S_OK;
    }
    // A request that finds no data at all, at or past the end of the file, fails with E_FAIL
    // rather than S_FALSE.
    return hr == S_FALSE ? E_FAIL : hr;
}

// The queue holds its own reference on each sample until WaitForNext pops it. While flushing, new
// requests are refused.
HRESULT FileOutputPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_queueMutex);
    if (m_flushing)
        return VFW_E_WRONG_STATE;
    sample->AddRef();
    m_queue.push_back({sample, user});
    return S_OK;
}

// The timeout is ignored and nothing ever blocks. An empty queue answers at once with
// VFW_E_TIMEOUT, or VFW_E_WRONG_STATE while flushing. The oldest request is popped under the lock
// but read outside it, so Request and BeginFlush are not held up by the disk.
HRESULT FileOutputPin::WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    Pending next{};
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        if (m_queue.empty())
            return m_flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
        next = m_queue.front();
        m_queue.pop_front();
        // A request popped during a flush is handed back unread, with VFW_E_WRONG_STATE.
        cancelled = m_flushing;
    }
    *sample = next.sample;
    *user = next.user;
    next.sample->Release(); // the caller's own reference carries it back
    return cancelled ? VFW_E_WRONG_STATE : ReadInto(next.sample);
}

HRESULT FileOutputPin::SyncReadAligned(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    return ReadInto(sample);
}

HRESULT FileOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (!buffer)
        return E_POINTER;
    LONG actual = 0;
    return m_source->Read(position, length, buffer, &actual);
}

// The whole file counts as available, so total and available are both the size found by fstat in
// Open.
HRESULT FileOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    *total = *available = m_source->Size();
    return S_OK;
}

// Only the flag is set here. Queued requests stay in the queue, and WaitForNext fails each one as
// it hands it back.
HRESULT FileOutputPin::BeginFlush()
{
    std::lock_guard<std::mutex> hold(m_queueMutex);
    m_flushing = true;
    return S_OK;
}

HRESULT FileOutputPin::EndFlush()
{
    std::lock_guard<std::mutex> hold(m_queueMutex);
    m_flushing = false;
    return S_OK;
}

} // namespace

HRESULT CreateFileSource(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) FileSource(outer), iid, object);
}

// Only a filter of this file's own FileSource class is opened; any other filter gives
// E_INVALIDARG. A null argument, or an object without IBaseFilter, gives E_POINTER. The reference
// from the query is released before returning.
HRESULT OpenFileSource(IUnknown* source, LPCWSTR file)
{
    IBaseFilter* filter = nullptr;
    if (!source || !file || FAILED(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
        return E_POINTER;
    HRESULT hr = E_INVALIDARG;
    if (auto* ours = dynamic_cast<FileSource*>(filter))
        hr = ours->Open(file);
    filter->Release();
    return hr;
}

} // namespace plat::dshow
