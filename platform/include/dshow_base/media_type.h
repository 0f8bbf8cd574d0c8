// media_type.h - CMediaType, an AM_MEDIA_TYPE that owns its format block (CoTaskMemAlloc'd) and
// its pUnk reference, and the helpers for the bare records that enumerators hand out.
#pragma once

#include "unknown.h"

class DSHOW_CLASS CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();                       // all zero but bFixedSizeSamples TRUE, lSampleSize 1
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type); // deep copy (a failed copy leaves an empty type)
    CMediaType(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    HRESULT Set(const AM_MEDIA_TYPE& type);
    bool IsValid() const; // a major type is set
    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block by a copy of `format` (false when out of memory).
    bool SetFormat(const BYTE* format, ULONG length);
    // A format block of `length` bytes, keeping what fits of the old one; null when out of memory.
    BYTE* ReallocFormatBuffer(ULONG length);
    BYTE* AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    // True when major type, subtype and (if this one has a format) the format type match.
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;
};

// Frees the format block and pUnk of a bare record (not the record).
DSHOW_CLASS void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a CoTaskMemAlloc'd record and what it owns; null is fine.
DSHOW_CLASS void DeleteMediaType(AM_MEDIA_TYPE* type);
// Deep copy into a record that owns nothing yet.
DSHOW_CLASS HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A CoTaskMemAlloc'd deep copy; null when out of memory.
DSHOW_CLASS AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
