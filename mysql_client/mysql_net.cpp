/*
 * Frames outgoing payloads into MySQL packets and reads incoming ones over a TCRVio transport,
 * either directly or through the compressed framing. Writers append to Fbuffer behind a four-byte
 * header slot that Clear reserves. Send, or WriteOrSendBytes for huge payloads, fills the header
 * and hands the bytes to RealSend, which writes them as they are or wraps them in a compressed
 * packet. Receive points FPayload at one logical packet, read in place from the read-ahead buffer
 * or FCompressBuffer, or copied into Fbuffer. The readers then walk FPayload, using Fbuffer's
 * position as the cursor. Both sequence counters are shared by sending and receiving, and
 * NewCommand resets them.
 */
#include "mysql_client/mysql_net.h"

#include <algorithm>
#include <cstring>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/packet_writer.h"
#include "mysql_client/protocol_messages.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/zlib_codec.h"

namespace mysql_client {

namespace {

// Payloads this short are never worth compressing.
constexpr std::size_t MinCompressLength = 50;

// The payload length a packet header starts with.
std::size_t HeaderLength(const std::uint8_t* header) {
    return std::size_t(LoadLittleEndian(header, 3));
}

// What a logical packet of this payload takes in plain framing: the payload and the header of each
// of its physical packets.
std::size_t FramedLength(std::size_t payload) noexcept {
    // One header for each started MaxPacketLength chunk, plus one more, because an exact multiple
    // ends with an empty packet. So 100 gives 104, and 0xFFFFFF gives 0xFFFFFF + 8.
    return payload + TMySqlNet::NET_HEADER_SIZE * (payload / TMySqlNet::MaxPacketLength + 1);
}

[[noreturn]] void RaiseServerError(std::span<const std::uint8_t> payload) {
    const ServerError error = ParseErrorPacket(payload);
    throw EMySqlException::FromServer(error.code, error.sqlState, error.message);
}

EMySqlException OutOfOrder(const char* where, int received, int expected) {
    return EMySqlException(
        ER_NET_PACKETS_OUT_OF_ORDER,
        platform::Format("%s: Net packets out of order: received[%d], expected[%d]", where,
                         received, expected));
}

}  // namespace

TMySqlNet::TMySqlNet() = default;

TMySqlNet::~TMySqlNet() {
    // Close can throw from the transport, and an exception escaping a destructor would terminate
    // the program.
    try {
        Close();
    } catch (...) {
        // A transport that fails to close is gone all the same.
    }
}

void TMySqlNet::SetVio(std::unique_ptr<TCRVio> vio) {
    // FPayload may point into the old transport's read-ahead buffer, so it is dropped before that
    // transport goes away.
    FPayload = {};
    // The new transport is installed before the old one is closed. If that Close throws, the
    // object still holds the new one, and previous frees the old one during unwinding.
    std::unique_ptr<TCRVio> previous = std::move(Fvio);
    Fvio = std::move(vio);
    if (previous) {
        previous->Close();
    }
}

void TMySqlNet::Close() {
    FPayload = {};
    Fbuffer.Close();
    FCompressBuffer.Close();
    FCompressScratch.Close();
    // Moving the transport out leaves Fvio null even if its Close throws, so later reads and
    // writes raise 2006.
    if (std::unique_ptr<TCRVio> vio = std::move(Fvio)) {
        vio->Close();
    }
}

// --- building and sending ---------------------------------------------------------------------

void TMySqlNet::NewCommand() {
    // A new command restarts both sequences at 0 before the first header is written.
    FPacketNumber = 0;
    FComprPacketNumber = 0;
    Clear();
}

void TMySqlNet::Clear() {
    // Reserves the header slot that WriteHeader fills at send time. Receive moves the position to
    // 0, so Clear or NewCommand must run before the next payload is built.
    Fbuffer.SetLength(NET_HEADER_SIZE);
    Fbuffer.SetPosition(NET_HEADER_SIZE);
    FEndsWithFullPacket = false;
}

void TMySqlNet::WriteByte(std::uint8_t value) {
    Fbuffer.Write(&value, 1);
}

void TMySqlNet::WriteBool(bool value) {
    WriteByte(value ? 1 : 0);
}

void TMySqlNet::WriteInt16(std::uint16_t value) {
    WriteLittleEndian(value, 2);
}

void TMySqlNet::WriteInt24(std::uint32_t value) {
    WriteLittleEndian(value, 3);
}

void TMySqlNet::WriteInt32(std::uint32_t value) {
    WriteLittleEndian(value, 4);
}

void TMySqlNet::WriteInt64(std::uint64_t value) {
    WriteLittleEndian(value, 8);
}

void TMySqlNet::WriteLittleEndian(std::uint64_t value, std::size_t count) {
    std::uint8_t bytes[8];
    StoreLittleEndian(value, count, bytes);
    Fbuffer.Write(bytes, count);
}

void TMySqlNet::WriteBytes(const std::uint8_t* data, std::size_t count) {
    Fbuffer.Write(data, count);
}

void TMySqlNet::WriteBytes(std::string_view bytes) {
    WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void TMySqlNet::WriteString(std::string_view text) {
    WriteBytes(text);
    WriteByte(0);
}

void TMySqlNet::WriteFieldLength(std::uint64_t value) {
    std::uint8_t bytes[9];
    Fbuffer.Write(bytes, StoreLengthEncoded(value, bytes));
}

void TMySqlNet::Fill(std::uint8_t value, std::size_t count) {
    Fbuffer.Fill(value, count);
}

// The sequence counter is a uint8_t, so after 255 it wraps to 0.
void TMySqlNet::WriteHeader(std::size_t length) {
    std::uint8_t* header = Fbuffer.Data();
    StoreLittleEndian(length, 3, header);
    header[3] = FPacketNumber++;
}

void TMySqlNet::WriteOrSendBytes(const std::uint8_t* data, std::size_t count) {
    // Bytes already staged before this call; they belong to the first physical packet.
    std::size_t buffered = Fbuffer.Length() - NET_HEADER_SIZE;
    std::size_t total = buffered + count;
    if (total < MaxPacketLength) {
        WriteBuff(data, count, total);
        return;
    }
    // Each pass sends one full physical packet made of the staged bytes plus part bytes from data.
    // Example: buffered 10 and count 0xFFFFFF + 5 give one full packet, and total then drops to
    // 15, the length of the last packet.
    while (total >= MaxPacketLength) {
        const std::size_t part = MaxPacketLength - buffered;
        WriteBuff(data, part, MaxPacketLength);
        data += part;
        total -= part + buffered;
        buffered = 0;
    }
    // buffered is 0 here, so total is both what is left of data and the last packet's length,
    // which may be 0.
    WriteBuff(data, total, total);
    // Set after WriteBuff, because its Clear resets the flag. A payload of exactly 0xFFFFFF bytes
    // leaves total at 0, so Send must still close it with an empty packet.
    FEndsWithFullPacket = total == 0;
}

void TMySqlNet::WriteBuff(const std::uint8_t* data, std::size_t count, std::size_t packetLength) {
    // Fills whatever room the 8192-byte staging buffer has left, header included.
    if (Fbuffer.Length() < BufferLength) {
        const std::size_t staged = std::min(BufferLength - Fbuffer.Length(), count);
        Fbuffer.Write(data, staged);
        data += staged;
        count -= staged;
    }
    // Everything fitted, so the packet stays pending for Send.
    if (count == 0) {
        return;
    }
    // The packet outgrows the staging buffer: its header and first bytes go out from the
    // buffer, the rest straight from the caller's memory.
    WriteHeader(packetLength);
    RealSend(Fbuffer.Data(), Fbuffer.Length());
    Clear();
    RealSend(data, count);
}

void TMySqlNet::Send() {
    // Read first, because the Clear below resets FEndsWithFullPacket.
    const bool owesEmptyPacket = FEndsWithFullPacket;
    if (Fbuffer.Length() != NET_HEADER_SIZE) {
        const std::size_t payload = Fbuffer.Length() - NET_HEADER_SIZE;
        platform::Assert(payload < MaxPacketLength,
                         "TMySqlNet.Send: huge payloads must go through WriteOrSendBytes");
        WriteHeader(payload);
        RealSend(Fbuffer.Data(), Fbuffer.Length());
        Clear();
    }
    FollowCompressedNumber();
    if (owesEmptyPacket) {
        // Marks the end of a payload whose last physical packet was exactly MaxPacketLength, which
        // would otherwise read as continuing.
        SendEmpty();
    }
}

void TMySqlNet::SendEmpty() {
    platform::Assert(Fbuffer.Length() == NET_HEADER_SIZE, "TMySqlNet.SendEmpty: payload pending");
    WriteHeader(0);
    RealSend(Fbuffer.Data(), NET_HEADER_SIZE);
    FollowCompressedNumber();
}

void TMySqlNet::FollowCompressedNumber() noexcept {
    // Under compression the plain and compressed counters go on together.
    if (FCompress) {
        // Each SendCompressed advanced FComprPacketNumber, so the next compressed header received
        // is expected to carry the following number.
        FPacketNumber = FComprPacketNumber;
    }
}

void TMySqlNet::RealSend(const std::uint8_t* data, std::size_t count) {
    if (FCompress) {
        SendCompressed(data, count);
    } else {
        VioWrite(data, count);
    }
}

void TMySqlNet::SendCompressed(const std::uint8_t* data, std::size_t count) {
    constexpr std::size_t header = NET_HEADER_SIZE + COMP_HEADER_SIZE;
    // Leaves room for deflate output longer than its input; 1000 bytes get an area of 1212.
    const std::size_t area = count + count / 5 + 12;
    FCompressScratch.SetLength(header + area);
    std::uint8_t* packet = FCompressScratch.Data();

    std::size_t stored = 0;
    if (count > MinCompressLength) {
        stored = platform::DeflateInto(data, count, packet + header, area);
    }
    // A result of 0, or one longer than a 3-byte length can hold, falls back to sending the bytes
    // raw.
    const bool compressed = stored > 0 && stored <= MaxPacketLength;
    if (!compressed) {
        stored = count;
        std::memcpy(packet + header, data, count);
    }
    platform::Assert(stored <= MaxPacketLength, "TMySqlNet: compressed packet too long");
    StoreLittleEndian(stored, 3, packet);
    packet[3] = FComprPacketNumber++;
    // An uncompressed length of 0 marks a raw payload, which is how ReceiveCompressedPackets tells
    // the two cases apart.
    StoreLittleEndian(compressed ? count : 0, 3, packet + NET_HEADER_SIZE);
    VioWrite(packet, header + stored);
}

// --- receiving --------------------------------------------------------------------------------
//
// A packet is read in place wherever it lies whole: in the transport's read-ahead buffer, or in
// the inflated bytes of the compressed framing. Only a packet too long for the read-ahead buffer
// and a logical packet joined from several are copied, into the packet buffer.

std::span<const std::uint8_t> TMySqlNet::Waiting() const noexcept {
    if (FCompress) {
        return {FCompressBuffer.Data() + FCompressBuffer.Position(), FCompressBuffer.Remaining()};
    }
    return Fvio ? Fvio->Buffered() : std::span<const std::uint8_t>();
}

void TMySqlNet::TakeWaiting(std::size_t count) noexcept {
    if (FCompress) {
        FCompressBuffer.SetPosition(FCompressBuffer.Position() + count);
    } else {
        Fvio->Consume(count);
    }
}

const std::uint8_t* TMySqlNet::ReceiveInPlace(std::size_t count) {
    if (!FCompress) {
        return VioReadInPlace(count);
    }
    // FillDecompressed may move and regrow FCompressBuffer, so the pointer is taken only after it.
    FillDecompressed(count);
    const std::uint8_t* bytes = Waiting().data();
    TakeWaiting(count);
    return bytes;
}

bool TMySqlNet::FitsInPlace(std::size_t length) const noexcept {
    // A length of MaxPacketLength continues into the next packet, so such a packet is always
    // joined by copying.
    return length < MaxPacketLength && (FCompress || length <= TCRVio::VIO_READ_BUFFER_SIZE);
}

void TMySqlNet::CheckSequence(std::uint8_t received) {
    // Under compression the compressed packets carry the sequence that counts.
    if (FCompress) {
        return;
    }
    const std::uint8_t expected = FPacketNumber++;
    FComprPacketNumber = FPacketNumber;
    if (received != expected) {
        throw OutOfOrder("ReceiveHeader", received, expected);
    }
}

std::size_t TMySqlNet::ReceiveHeader() {
    const std::uint8_t* header = ReceiveInPlace(NET_HEADER_SIZE);
    CheckSequence(header[3]);
    return HeaderLength(header);
}

void TMySqlNet::CheckPacketLength(const char* where, std::size_t length, std::size_t limit) {
    if (length <= limit) {
        return;
    }
    // Closing first leaves no transport behind. The announced bytes stay unread, and any later
    // read or write raises 2006 instead of misreading them.
    Close();
    throw EMySqlException(
        CR_NET_PACKET_TOO_LARGE,
        platform::Format("%s: %zu bytes announced, at most %zu allowed", where, length, limit));
}

void TMySqlNet::Receive() {
    const std::span<const std::uint8_t> waiting = Waiting();
    // With fewer than four bytes waiting, the length is set to MaxPacketLength so the test below
    // fails. The short-circuit also keeps waiting.size() - NET_HEADER_SIZE from wrapping around.
    const std::size_t length =
        waiting.size() >= NET_HEADER_SIZE ? HeaderLength(waiting.data()) : MaxPacketLength;
    if (length < MaxPacketLength && length <= waiting.size() - NET_HEADER_SIZE) {
        // The common case: the whole packet waits, and is read where it lies.
        TakeWaiting(NET_HEADER_SIZE);
        CheckSequence(waiting[3]);
        CheckPacketLength("Receive", length, FMaxAllowedPacket);
        TakeWaiting(length);
        FPayload = waiting.subspan(NET_HEADER_SIZE, length);
    } else {
        ReceiveArriving();
    }
    // Readers start at the payload's first byte, whether FPayload lies in place or in Fbuffer.
    Fbuffer.SetPosition(0);
    // The error packet is raised only after it has been consumed, so the stream stays in step for
    // the next command.
    ReadError();
}

void TMySqlNet::ReceiveArriving() {
    std::size_t length = ReceiveHeader();
    CheckPacketLength("Receive", length, FMaxAllowedPacket);
    if (FitsInPlace(length)) {
        FPayload = {ReceiveInPlace(length), length};
        return;
    }
    // Each physical packet is appended to Fbuffer until one is shorter than MaxPacketLength.
    // Example: 0xFFFFFF bytes and then 10 give 0xFFFFFF + 10; 0xFFFFFF and then an empty packet
    // give 0xFFFFFF.
    std::size_t total = 0;
    for (;;) {
        Fbuffer.SetLength(total + length);
        RealReceive(Fbuffer.Data() + total, length);
        total += length;
        if (length != MaxPacketLength) {
            break;
        }
        length = ReceiveHeader();
        // The running total is checked, so a chain of packets cannot pass the limit either.
        CheckPacketLength("Receive", total + length, FMaxAllowedPacket);
    }
    FPayload = {Fbuffer.Data(), total};
}

std::vector<std::uint8_t> TMySqlNet::ReceiveBuffer() {
    const std::size_t length = ReceiveHeader();
    CheckPacketLength("ReceiveBuffer", length, FMaxAllowedPacket);
    if (length == 0) {
        throw EMySqlException(CR_MALFORMED_PACKET, "ReceiveBuffer: empty packet");
    }
    // A packet of this length continues into the next one, which a single-packet read cannot join.
    if (length == MaxPacketLength) {
        throw platform::EArgumentException("Cannot retrieve huge data in FetchAll mode");
    }
    std::vector<std::uint8_t> bytes(length);
    RealReceive(bytes.data(), length);
    if (IsErrorPacket(bytes)) {
        RaiseServerError(bytes);
    }
    return bytes;
}

std::size_t TMySqlNet::SkipBuffer(std::uint8_t* buffer, std::size_t length, bool firstPacket) {
    // Each piece is written from the start of buffer.
    platform::Assert(length > 0, "TMySqlNet.SkipBuffer: no room for a piece");
    const std::size_t packetLength = ReceiveHeader();
    std::uint8_t firstByte = 0;
    for (std::size_t left = packetLength; left > 0;) {
        const std::size_t piece = std::min(length, left);
        RealReceive(buffer, piece);
        if (left == packetLength) {
            firstByte = buffer[0];
            if (firstPacket && IsErrorPacket({buffer, piece})) {
                RaiseServerError({buffer, piece});
            }
        }
        left -= piece;
    }
    // Later pieces overwrote buffer[0]; a 10-byte packet read in pieces of 4 leaves byte 8 there.
    // An empty packet leaves buffer untouched.
    if (packetLength > 0) {
        buffer[0] = firstPacket ? firstByte : 0;
    }
    return packetLength;
}

void TMySqlNet::RealReceive(std::uint8_t* buffer, std::size_t count) {
    if (!FCompress) {
        VioRead(buffer, count);
        return;
    }
    // Under compression the bytes are copied out of FCompressBuffer one refill at a time, each
    // refill starting from an empty buffer.
    std::size_t taken = TakeDecompressed(buffer, count);
    while (taken < count) {
        FCompressBuffer.SetLength(0);
        FCompressBuffer.SetPosition(0);
        ReceiveCompressedPackets();
        taken += TakeDecompressed(buffer + taken, count - taken);
    }
}

std::size_t TMySqlNet::TakeDecompressed(std::uint8_t* buffer, std::size_t count) noexcept {
    const std::size_t n = std::min(count, FCompressBuffer.Remaining());
    if (n > 0) {
        std::memcpy(buffer, FCompressBuffer.Data() + FCompressBuffer.Position(), n);
        FCompressBuffer.SetPosition(FCompressBuffer.Position() + n);
    }
    // Once drained, the buffer is reset, so the next inflation starts at its front.
    if (FCompressBuffer.Remaining() == 0) {
        FCompressBuffer.SetLength(0);
        FCompressBuffer.SetPosition(0);
    }
    return n;
}

void TMySqlNet::FillDecompressed(std::size_t count) {
    const std::size_t waiting = FCompressBuffer.Remaining();
    if (waiting >= count) {
        return;
    }
    // What waits moves to the front, and the next compressed packets are inflated behind it.
    if (waiting > 0) {
        std::memmove(FCompressBuffer.Data(), FCompressBuffer.Data() + FCompressBuffer.Position(),
                     waiting);
    }
    // At position 0, Length equals what waits. Example: 3 bytes waiting at position 97 with count
    // 4 move to the front, and the next refill is inflated behind them, joining a header split
    // across compressed packets.
    FCompressBuffer.SetLength(waiting);
    FCompressBuffer.SetPosition(0);
    while (FCompressBuffer.Length() < count) {
        ReceiveCompressedPackets();
    }
}

void TMySqlNet::ReceiveCompressedPackets() {
    // The limit check counts only what this call appends, from here on.
    const std::size_t base = FCompressBuffer.Length();
    std::size_t payloadLength;
    do {
        constexpr std::size_t headerSize = NET_HEADER_SIZE + COMP_HEADER_SIZE;
        const std::uint8_t* header = VioReadInPlace(headerSize);
        // Under compression the plain counter tracks the compressed sequence, and
        // FComprPacketNumber follows so the next send continues from it.
        const std::uint8_t expected = FPacketNumber++;
        FComprPacketNumber = FPacketNumber;
        if (header[3] != expected) {
            throw OutOfOrder("ReceiveCompHeader", header[3], expected);
        }
        // Both lengths are taken out before the next transport read, which may move the buffer the
        // header lies in.
        const std::size_t stored = HeaderLength(header);
        const std::size_t uncompressed = HeaderLength(header + NET_HEADER_SIZE);
        const std::size_t start = FCompressBuffer.Length();
        // What one refill joins holds at most one logical packet at the limit with its headers.
        CheckPacketLength("ReceiveCompressedPackets",
                          start - base + (uncompressed > 0 ? uncompressed : stored),
                          FramedLength(FMaxAllowedPacket));
        if (uncompressed > 0) {
            // Inflated straight out of the read-ahead buffer when the packet fits there.
            const std::uint8_t* deflated = nullptr;
            if (stored <= TCRVio::VIO_READ_BUFFER_SIZE) {
                deflated = VioReadInPlace(stored);
            } else {
                FCompressScratch.SetLength(stored);
                VioRead(FCompressScratch.Data(), stored);
                deflated = FCompressScratch.Data();
            }
            // The destination grows to the announced size before anything is inflated into it.
            FCompressBuffer.SetLength(start + uncompressed);
            if (!FInflater.InflateExact(deflated, stored, FCompressBuffer.Data() + start,
                                        uncompressed)) {
                throw EMySqlException(
                    ER_NET_UNCOMPRESS_ERROR,
                    platform::Format(
                        "Compressed packet does not inflate to its announced %zu bytes",
                        uncompressed));
            }
            payloadLength = uncompressed;
        } else {
            FCompressBuffer.SetLength(start + stored);
            VioRead(FCompressBuffer.Data() + start, stored);
            payloadLength = stored;
        }
    } while (payloadLength == MaxPacketLength);
}

const std::uint8_t* TMySqlNet::VioReadInPlace(std::size_t count) {
    if (!Fvio) {
        throw EMySqlException(CR_SERVER_GONE_ERROR);
    }
    // A span shorter than count means the transport could not deliver the bytes.
    if (Fvio->Fill(count).size() < count) {
        Lost();
    }
    const std::uint8_t* bytes = Fvio->Buffered().data();
    Fvio->Consume(count);
    return bytes;
}

void TMySqlNet::VioRead(std::uint8_t* buffer, std::size_t count) {
    if (!Fvio) {
        throw EMySqlException(CR_SERVER_GONE_ERROR);
    }
    if (Fvio->Read(buffer, count) != count) {
        Lost();
    }
}

void TMySqlNet::VioWrite(const std::uint8_t* data, std::size_t count) {
    if (!Fvio) {
        throw EMySqlException(CR_SERVER_GONE_ERROR);
    }
    if (Fvio->Write(data, count) != count) {
        Lost();
    }
}

void TMySqlNet::Lost() {
    // Part of a packet may have moved: nothing after it can be read or written in step.
    EMySqlException error(CR_SERVER_LOST, Fvio->LastError());
    Close();
    throw error;
}

// --- reading the payload ----------------------------------------------------------------------

template <typename Read>
auto TMySqlNet::Forward(Read read) {
    PacketReader reader(Payload(), Fbuffer.Position());
    auto value = read(reader);
    // Moved only after read returns, so a read that raises leaves the position where it was.
    Fbuffer.SetPosition(reader.Position());
    return value;
}

std::uint8_t TMySqlNet::ReadByte() {
    return Forward([](PacketReader& reader) { return reader.ReadByte(); });
}

std::int16_t TMySqlNet::ReadInt16() {
    return Forward([](PacketReader& reader) { return reader.ReadInt16(); });
}

std::uint16_t TMySqlNet::ReadUInt16() {
    return Forward([](PacketReader& reader) { return reader.ReadUInt16(); });
}

std::uint32_t TMySqlNet::ReadInt24() {
    return Forward([](PacketReader& reader) { return reader.ReadInt24(); });
}

std::int32_t TMySqlNet::ReadInt32() {
    return Forward([](PacketReader& reader) { return reader.ReadInt32(); });
}

std::int64_t TMySqlNet::ReadInt64() {
    return Forward([](PacketReader& reader) { return reader.ReadInt64(); });
}

void TMySqlNet::ReadBytes(std::uint8_t* bytes, std::size_t count) {
    const std::span<const std::uint8_t> taken =
        Forward([count](PacketReader& reader) { return reader.ReadBytes(count); });
    // The span points into FPayload, so it is copied out before a later receive can invalidate it.
    std::copy(taken.begin(), taken.end(), bytes);
}

std::string TMySqlNet::ReadString(std::size_t count) {
    return Forward([count](PacketReader& reader) { return reader.ReadString(count); });
}

std::string TMySqlNet::ReadString() {
    return Forward([](PacketReader& reader) { return reader.ReadString(); });
}

LengthEncoded TMySqlNet::ReadFieldLength() {
    return Forward([](PacketReader& reader) { return reader.ReadLengthEncoded(); });
}

void TMySqlNet::ReadError() {
    const std::span<const std::uint8_t> rest =
        Payload().subspan(std::min(Fbuffer.Position(), Payload().size()));
    if (IsErrorPacket(rest)) {
        RaiseServerError(rest);
    }
}

}  // namespace mysql_client
