// media_files.h - the generated fixtures and in-memory ByteReaders over them, with the faults a
// host stream can show (read errors, data cut short).
#pragma once

#include "demuxer.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace media_test {

inline std::string FixturePath(const std::string& name)
{
    return std::string(VEL_MEDIA_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> LoadFixture(const std::string& name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reader over bytes held by the reader itself. failAt: reads reaching that offset fail (-1);
// cutAt: the data seems to end there (reads return 0) while length still claims all of it.
inline plat::dshow::media::ByteReader MemoryReader(std::vector<uint8_t> bytes, int64_t failAt = -1, int64_t cutAt = -1)
{
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    plat::dshow::media::ByteReader reader;
    reader.length = static_cast<int64_t>(data->size());
    reader.read = [data, failAt, cutAt](int64_t offset, int32_t size, uint8_t* buffer) -> int64_t {
        if (offset < 0 || size < 0)
            return -1;
        if (failAt >= 0 && offset + size > failAt)
            return -1;
        int64_t end = static_cast<int64_t>(data->size());
        if (cutAt >= 0 && cutAt < end)
            end = cutAt;
        if (offset >= end)
            return 0;
        const int64_t count = std::min<int64_t>(size, end - offset);
        std::copy(data->begin() + offset, data->begin() + offset + count, buffer);
        return count;
    };
    return reader;
}

inline std::unique_ptr<plat::dshow::media::Demuxer> OpenFixture(const std::string& name,
                                                                unsigned containers = plat::dshow::media::kContainerAny)
{
    return plat::dshow::media::Demuxer::Open(MemoryReader(LoadFixture(name)), containers);
}

} // namespace media_test
