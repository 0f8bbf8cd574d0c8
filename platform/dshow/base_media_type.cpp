// base_media_type.cpp - CMediaType and the bare-record helpers.
#include "dshow_base/media_type.h"

#include <cstring>

// Only the format block and pUnk are released. The GUIDs and size fields stay, and the record is
// left with no format.
void FreeMediaType(AM_MEDIA_TYPE& type)
{
    if (type.cbFormat || type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// For records from CreateMediaType: the contents are freed, then the record itself. Null is
// ignored.
void DeleteMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// All fields are copied shallowly, then the target gets its own format block and its own pUnk
// reference. Earlier target contents are not freed, so callers free them first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (!target || !source)
        return E_POINTER;
    *target = *source;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        // On failure the target holds no format and no pUnk, so freeing it later cannot touch the
        // source's.
        if (!target->pbFormat) {
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

// The caller owns the result and frees it with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

// All GUIDs are null and samples are fixed-size with size 1.
CMediaType::CMediaType() : AM_MEDIA_TYPE{}
{
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

CMediaType::CMediaType(const GUID* majorType) : CMediaType() { majortype = *majorType; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) : AM_MEDIA_TYPE{}
{
    // A failed copy leaves an all-zero record rather than one sharing the source's pointers.
    if (FAILED(CopyMediaType(this, &type)))
        *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
}

CMediaType::CMediaType(const CMediaType& type) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type)
{
    Set(type);
    return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type)
{
    // This guard is needed because FreeMediaType would free the source's format before the copy.
    if (&type == this)
        return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr))
        *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
    return hr;
}

bool CMediaType::operator==(const CMediaType& other) const
{
    // GUIDs and format bytes are compared; sample-size fields and pUnk are not.
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
           cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

bool CMediaType::IsValid() const { return !(majortype == GUID_NULL); }

void CMediaType::SetSampleSize(ULONG size)
{
    // A size of 0 means variable-size samples.
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length)
{
    if (!AllocFormatBuffer(length))
        return false;
    if (length)
        std::memcpy(pbFormat, format, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    // The block is reused only when the length matches. A new block does not keep the old
    // contents, and a failed allocation leaves the old block untouched.
    if (cbFormat == length && pbFormat)
        return pbFormat;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    // Only the shorter of the old and new lengths is copied, e.g. 100 bytes into a 40-byte block
    // keeps the first 40.
    if (pbFormat)
        std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const
{
    // Null GUIDs in the partial type act as wildcards. A non-null format type also requires the
    // same format length and bytes.
    if (!(partial->majortype == GUID_NULL) && !(majortype == partial->majortype))
        return false;
    if (!(partial->subtype == GUID_NULL) && !(subtype == partial->subtype))
        return false;
    if (!(partial->formattype == GUID_NULL)) {
        if (!(formattype == partial->formattype) || cbFormat != partial->cbFormat)
            return false;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}

bool CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
