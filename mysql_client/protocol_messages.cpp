#include "mysql_client/protocol_messages.h"

#include <algorithm>
#include <limits>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/packet_reader.h"
#include "mysql_client/packet_writer.h"
#include "mysql_client/protocol_flags.h"
#include "platform/format.h"

namespace mysql_client {

namespace {

constexpr std::uint8_t OkMarker = 0x00;
constexpr std::uint8_t SwitchRequestMarker = 0xFE;
constexpr std::uint8_t EndMarker = 0xFE;
constexpr std::uint8_t ErrorMarker = 0xFF;
// Where a length-encoded integer belongs, 0xFF is none.
constexpr std::uint8_t InvalidLengthMarker = 0xFF;
// An error's SQLSTATE: '#' and five characters.
constexpr std::uint8_t SqlStateMarker = '#';
constexpr std::size_t SqlStateMarkerLength = 6;
constexpr std::size_t ReChallengeLength = 24;
constexpr std::size_t MaxEndPacketLength = 8;
constexpr std::size_t EndPacketLength = 5;
constexpr std::size_t HandshakeFillerLength = 23;
// Values per column definition.
constexpr std::size_t DefinitionValues41 = 7;
constexpr std::size_t DefinitionValuesOld = 5;

template <typename... Args>
EMySqlException Malformed(const char* format, Args... args) {
    return EMySqlException(CR_MALFORMED_PACKET, platform::Format(format, args...));
}

// The number a length-encoded integer must be where NULL has no meaning.
std::uint64_t Number(PacketReader& reader, const char* what) {
    const std::size_t position = reader.Position();
    const LengthEncoded value = reader.ReadLengthEncoded();
    if (!value) {
        throw Malformed("%s: NULL (0xFB) at position %zu", what, position);
    }
    return *value;
}

template <std::size_t N>
std::array<std::uint8_t, N> ReadArray(PacketReader& reader) {
    std::array<std::uint8_t, N> bytes;
    const std::span<const std::uint8_t> taken = reader.ReadBytes(N);
    std::copy(taken.begin(), taken.end(), bytes.begin());
    return bytes;
}

OkPacket ReadOkPacket(PacketReader& reader, OkLayout layout) {
    OkPacket ok;
    ok.affectedRows = Number(reader, "OK packet affected rows");
    ok.insertId = Number(reader, "OK packet insert id");
    if (layout.status) {
        ok.serverStatus = reader.ReadUInt16();
    }
    if (layout.warnings) {
        ok.warningCount = reader.ReadUInt16();
    }
    ok.info = reader.ReadString();
    return ok;
}

ResultSetHeader ReadResultSetHeader(PacketReader& reader, std::uint64_t fieldCount) {
    if (fieldCount > std::numeric_limits<std::uint32_t>::max()) {
        throw Malformed("Result set header announces %llu columns",
                        static_cast<unsigned long long>(fieldCount));
    }
    ResultSetHeader header;
    header.fieldCount = std::uint32_t(fieldCount);
    if (!reader.AtEnd()) {
        header.extraInfo = Number(reader, "Result set header extra information");
    }
    reader.ExpectEnd("Result set header");
    return header;
}

// Describes the first binds.size() values of a row; returns where they end. The hot loop of
// every fetch: one pass over the bytes, the one-byte lengths of short values taken straight, and
// one check per value that it ends inside the row.
std::size_t DescribeValues(std::span<const std::uint8_t> row, std::span<TMySqlBind> binds) {
    const std::uint8_t* const bytes = row.data();
    const std::size_t size = row.size();
    std::size_t position = 0;
    for (std::size_t column = 0; column < binds.size(); ++column) {
        if (position >= size) {
            throw Malformed("Row of %zu bytes ends before column %zu", size, column + 1);
        }
        TMySqlBind& bind = binds[column];
        const std::uint8_t marker = bytes[position];
        std::uint64_t length = marker;
        std::size_t start = position + 1;
        if (marker >= PacketReader::NullMarker) {
            if (marker == PacketReader::NullMarker) {
                bind.IsNull = true;
                bind.Offset = 0;
                bind.Length = 0;
                position = start;
                continue;
            }
            if (marker == InvalidLengthMarker) {
                throw Malformed("Invalid length marker 0xFF for column %zu at position %zu",
                                column + 1, position);
            }
            const std::size_t width = PacketReader::LengthEncodedSize(marker) - 1;
            if (size - start < width) {
                throw Malformed("Length of column %zu runs past the row of %zu bytes", column + 1,
                                size);
            }
            length = LoadLittleEndian(bytes + start, width);
            start += width;
        }
        if (length > size - start) {
            throw Malformed("Value of column %zu (%zu bytes) runs past the row of %zu bytes",
                            column + 1, std::size_t(length), size);
        }
        bind.IsNull = false;
        bind.Offset = std::uint32_t(start);
        bind.Length = std::uint32_t(length);
        position = start + std::size_t(length);
    }
    return position;
}

// The values of a column definition packet, which has count of them (the 4.1 layout's seven at
// most). One class for both layouts rather than one per count: the optimiser folds identical
// instances into one and then misreads the shorter array's bounds.
class DefinitionValues {
public:
    DefinitionValues(std::span<const std::uint8_t> packet, std::size_t count) : FPacket(packet) {
        DescribeValues(packet, std::span(FBinds).first(count));
    }

    // NULL reads as an empty text.
    std::string Text(std::size_t column) const {
        const std::span<const std::uint8_t> bytes = Bytes(column);
        return std::string(bytes.begin(), bytes.end());
    }

    // A reader over a fixed-size value, which must hold at least needed bytes.
    PacketReader Fixed(std::size_t column, std::size_t needed) const {
        const TMySqlBind& bind = FBinds[column];
        if (bind.Length < needed) {
            throw Malformed("Column definition value %zu has %zu bytes, %zu needed", column + 1,
                            std::size_t(bind.Length), needed);
        }
        return PacketReader(Bytes(column));
    }

private:
    std::span<const std::uint8_t> Bytes(std::size_t column) const {
        const TMySqlBind& bind = FBinds[column];
        return FPacket.subspan(bind.Offset, bind.Length);
    }

    std::span<const std::uint8_t> FPacket;
    std::array<TMySqlBind, DefinitionValues41> FBinds{};
};

TMySqlFieldInfo MarkNumeric(TMySqlFieldInfo field) {
    if (IsNumField(field.MyType, field.Length)) {
        field.Flags |= NUM_FLAG;
    }
    return field;
}

}  // namespace

// --- the login --------------------------------------------------------------------------------

ServerGreeting ParseGreeting(std::span<const std::uint8_t> payload) {
    PacketReader reader(payload);
    const int version = reader.ReadByte();
    if (version != PROTOCOL_VERSION) {
        throw EMySqlException::Formatted(CR_VERSION_ERROR, {}, version, PROTOCOL_VERSION);
    }
    ServerGreeting greeting;
    greeting.serverVersion = reader.ReadString();
    greeting.threadId = std::uint32_t(reader.ReadInt32());
    const std::span<const std::uint8_t> scramble8 = reader.ReadBytes(ScrambleLength);
    std::copy(scramble8.begin(), scramble8.end(), greeting.scramble.begin());

    // The rest depends on how much the server sent: older servers stop early. After a filler
    // byte come capabilities 2, character set 1, status 2, upper capabilities 2, scramble
    // length 1, 10 reserved bytes and the scramble's second part of 12.
    const std::size_t rest = reader.Remaining();
    if (rest > 2) {
        reader.Skip(1);
        greeting.capabilities = reader.ReadUInt16();
    }
    if (rest >= 18) {
        ServerGreeting::State state;
        state.language = reader.ReadByte();
        state.status = reader.ReadUInt16();
        greeting.state = state;
    }
    if (rest >= 31) {
        greeting.upperCapabilities = std::uint32_t(reader.ReadUInt16()) << 16;
        reader.Skip(11);
        const std::span<const std::uint8_t> part2 =
            reader.ReadBytes(Scramble41Length - ScrambleLength);
        std::copy(part2.begin(), part2.end(), greeting.scramble.begin() + ScrambleLength);
        greeting.scramble41 = true;
        if (greeting.upperCapabilities & CLIENT_PLUGIN_AUTH) {
            // The scramble's NUL, then the name (up to its NUL or, from some servers, the end).
            if (!reader.AtEnd() && reader.PeekByte() == 0) {
                reader.Skip(1);
            }
            greeting.authPlugin = reader.ReadString();
        }
    }
    return greeting;
}

namespace {

// The fixed fields the response starts with, in the layout its flags choose.
void WriteResponseHead(PacketWriter& writer, const HandshakeResponse& response) {
    if (response.flags & CLIENT_PROTOCOL_41) {
        writer.WriteInt32(response.flags);
        writer.WriteInt32(response.maxPacket);
        writer.WriteByte(response.charset);
        writer.Fill(0, HandshakeFillerLength);
    } else {
        // The older layout has room for the lower 16 flags and, in 3 bytes, the limit's lower
        // 16 bits.
        writer.WriteInt16(std::uint16_t(response.flags));
        writer.WriteInt24(response.maxPacket & 0xFFFF);
    }
}

}  // namespace

std::vector<std::uint8_t> EncodeHandshakeResponse(const HandshakeResponse& response) {
    PacketWriter writer;
    // The password part must not be left behind in a smaller array as the bytes grow.
    writer.Reserve(4 + 4 + 1 + HandshakeFillerLength + response.user.size() + 1 +
                   response.authResponse.size() +
                   (response.database ? response.database->size() + 1 : 0) +
                   (response.authPlugin ? response.authPlugin->size() + 1 : 0));
    WriteResponseHead(writer, response);
    writer.WriteString(response.user);
    writer.WriteBytes(response.authResponse);
    if (response.database) {
        writer.WriteString(*response.database);
    }
    if (response.authPlugin && (response.flags & CLIENT_PLUGIN_AUTH)) {
        writer.WriteString(*response.authPlugin);
    }
    return std::move(writer).Take();
}

std::vector<std::uint8_t> EncodeSslRequest(const HandshakeResponse& response) {
    PacketWriter writer;
    WriteResponseHead(writer, response);
    return writer.Bytes();
}

LoginAnswer ClassifyLoginAnswer(std::span<const std::uint8_t> payload) {
    if (!payload.empty() && payload[0] == SwitchRequestMarker) {
        return payload.size() == 1 ? LoginAnswer::OldScrambleRequest
                                   : LoginAnswer::AuthSwitchRequest;
    }
    if (payload.size() == ReChallengeLength && payload[0] != OkMarker) {
        return LoginAnswer::ReChallenge;
    }
    return LoginAnswer::Final;
}

bool IsOkPacket(std::span<const std::uint8_t> payload) {
    return !payload.empty() && payload[0] == OkMarker;
}

AuthSwitchRequest ParseAuthSwitchRequest(std::span<const std::uint8_t> payload) {
    PacketReader reader(payload);
    reader.Skip(1);
    AuthSwitchRequest request;
    request.plugin = reader.ReadString();
    request.data = payload.subspan(std::min(reader.Position(), payload.size()));
    return request;
}

ReChallenge ParseReChallenge(std::span<const std::uint8_t> payload) {
    PacketReader reader(payload);
    ReChallenge challenge;
    challenge.salt = ReadArray<4>(reader);
    challenge.scramble = ReadArray<Scramble41Length>(reader);
    reader.ExpectEnd("Re-challenge");
    return challenge;
}

// --- errors -----------------------------------------------------------------------------------

bool IsErrorPacket(std::span<const std::uint8_t> payload) {
    return !payload.empty() && payload[0] == ErrorMarker;
}

ServerError ParseErrorPacket(std::span<const std::uint8_t> payload) {
    PacketReader reader(payload);
    reader.Skip(1);
    ServerError error;
    error.code = reader.ReadInt16();
    if (reader.Remaining() >= SqlStateMarkerLength && reader.PeekByte() == SqlStateMarker) {
        reader.Skip(1);
        error.sqlState = reader.ReadString(SqlStateMarkerLength - 1);
    }
    error.message = reader.ReadString();
    return error;
}

// --- the answer to a query --------------------------------------------------------------------

QueryAnswer ParseQueryAnswer(std::span<const std::uint8_t> payload, OkLayout layout) {
    PacketReader reader(payload);
    const LengthEncoded count = reader.ReadLengthEncoded();
    if (!count) {
        return LocalFileRequest{reader.ReadString()};
    }
    if (*count == 0) {
        return ReadOkPacket(reader, layout);
    }
    return ReadResultSetHeader(reader, *count);
}

// --- result sets ------------------------------------------------------------------------------

bool IsEndPacket(std::span<const std::uint8_t> payload) {
    return !payload.empty() && payload.size() <= MaxEndPacketLength && payload[0] == EndMarker;
}

std::optional<EndPacket> ParseEndPacket(std::span<const std::uint8_t> payload) {
    if (payload.size() == 1) {
        return std::nullopt;
    }
    if (payload.size() != EndPacketLength) {
        throw Malformed("End-of-data packet of %zu bytes", payload.size());
    }
    PacketReader reader(payload);
    reader.Skip(1);
    EndPacket end;
    end.warningCount = reader.ReadUInt16();
    end.serverStatus = reader.ReadUInt16();
    return end;
}

TMySqlFieldInfo ParseColumnDefinition41(std::span<const std::uint8_t> payload) {
    const DefinitionValues values(payload, DefinitionValues41);
    TMySqlFieldInfo field;
    field.Database = values.Text(1);
    field.Table = values.Text(2);
    field.OrgTable = values.Text(3);
    field.Name = values.Text(4);
    field.OrgName = values.Text(5);
    // character set 2, length 4, type 1, flags 2, decimals 1 (then 2 filler bytes)
    PacketReader block = values.Fixed(6, 10);
    field.CharsetNr = block.ReadUInt16();
    field.Length = block.ReadInt32();
    field.MyType = block.ReadByte();
    field.Flags = block.ReadUInt16();
    field.Scale = block.ReadByte();
    return MarkNumeric(std::move(field));
}

TMySqlFieldInfo ParseColumnDefinitionOld(std::span<const std::uint8_t> payload, bool longFlags) {
    const DefinitionValues values(payload, DefinitionValuesOld);
    TMySqlFieldInfo field;
    field.Table = values.Text(0);
    field.OrgTable = field.Table;
    field.Name = values.Text(1);
    field.Length = std::int32_t(values.Fixed(2, 3).ReadInt24());
    field.MyType = values.Fixed(3, 1).ReadByte();
    PacketReader last = values.Fixed(4, longFlags ? 3 : 2);
    field.Flags = longFlags ? last.ReadUInt16() : last.ReadByte();
    field.Scale = last.ReadByte();
    return MarkNumeric(std::move(field));
}

void DescribeTextRow(std::span<const std::uint8_t> row, std::span<TMySqlBind> binds) {
    const std::size_t end = DescribeValues(row, binds);
    if (end != row.size()) {
        PacketReader(row, end).ExpectEnd("Row");
    }
}

}  // namespace mysql_client
