#include "platform/zlib_codec.h"

#include <zlib.h>

#include <limits>

#include "platform/adler32.h"

namespace platform {

std::size_t DeflateInto(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                        std::size_t capacity) {
    uLongf length = capacity;
    if (compress2(out, &length, data, count, Z_DEFAULT_COMPRESSION) != Z_OK) {
        return 0;
    }
    return length;
}

struct TInflater::Stream {
    z_stream z{};
    bool ready = false;  // initialised, to be reset before the next stream
};

TInflater::TInflater() : FStream(std::make_unique<Stream>()) {}

TInflater::~TInflater() {
    if (FStream->ready) {
        inflateEnd(&FStream->z);
    }
}

namespace {

constexpr std::size_t ZlibHeaderSize = 2;
constexpr std::size_t ZlibTrailerSize = 4;
// What marks a preset dictionary in the header's second byte.
constexpr unsigned PresetDictionary = 0x20;

// The two bytes before the deflated data, checked as zlib checks them: deflate, a window of at
// most 32 KiB, the check bits right, no preset dictionary.
bool ValidZlibHeader(const std::uint8_t* header) noexcept {
    const unsigned method = header[0];
    const unsigned flags = header[1];
    return (method & 0x0F) == Z_DEFLATED && (method >> 4) + 8 <= MAX_WBITS &&
           (method << 8 | flags) % 31 == 0 && !(flags & PresetDictionary);
}

std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) noexcept {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

InflateStatus TInflater::Run(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                             std::size_t capacity, int windowBits, std::size_t& produced,
                             std::size_t& unread) {
    produced = 0;
    unread = count;
    constexpr std::size_t limit = std::numeric_limits<uInt>::max();
    if (count > limit || capacity > limit) {
        return InflateStatus::Damaged;
    }
    z_stream& stream = FStream->z;
    const int setup =
        FStream->ready ? inflateReset2(&stream, windowBits) : inflateInit2(&stream, windowBits);
    if (setup != Z_OK) {
        return InflateStatus::Damaged;
    }
    FStream->ready = true;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    const int result = inflate(&stream, Z_FINISH);
    produced = stream.total_out;
    unread = stream.avail_in;
    if (result == Z_STREAM_END) {
        return InflateStatus::StreamEnd;
    }
    // Without room left, zlib stops short of the end whatever follows; with room left, the
    // input ran out or was refused.
    const bool full = (result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0;
    return full ? InflateStatus::OutputFull : InflateStatus::Damaged;
}

InflateStatus TInflater::Inflate(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                                 std::size_t capacity, std::size_t& produced) {
    std::size_t unread = 0;
    return Run(data, count, out, capacity, MAX_WBITS, produced, unread);
}

bool TInflater::InflateExact(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                             std::size_t expected) {
    // The deflated data between zlib's header and trailer is inflated raw, and the trailer's
    // checksum computed here, 16 bytes a step, rather than by zlib a byte at a time.
    if (count < ZlibHeaderSize + ZlibTrailerSize || !ValidZlibHeader(data)) {
        return false;
    }
    std::size_t produced = 0;
    std::size_t unread = 0;
    if (Run(data + ZlibHeaderSize, count - ZlibHeaderSize, out, expected, -MAX_WBITS, produced,
            unread) != InflateStatus::StreamEnd ||
        produced != expected || unread < ZlibTrailerSize) {
        return false;
    }
    const std::uint8_t* trailer = data + count - unread;
    return LoadBigEndian32(trailer) == Adler32({out, expected});
}

InflateStatus InflateInto(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                          std::size_t capacity, std::size_t& produced) {
    return TInflater().Inflate(data, count, out, capacity, produced);
}

bool InflateExact(const std::uint8_t* data, std::size_t count, std::uint8_t* out,
                  std::size_t expected) {
    return TInflater().InflateExact(data, count, out, expected);
}

}  // namespace platform
