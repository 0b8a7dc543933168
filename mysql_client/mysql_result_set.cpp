#include "mysql_client/mysql_result_set.h"

#include <optional>
#include <utility>

#include "mysql_client/mysql_errors.h"
#include "mysql_client/mysql_session.h"
#include "mysql_client/protocol_messages.h"
#include "platform/format.h"

namespace mysql_client {

TMySqlResultSet::TMySqlResultSet(TMySqlSession& session)
    : TMySqlResultSet(session, std::move(session.fields), session.fieldCount) {
    session.fields.clear();
}

TMySqlResultSet::TMySqlResultSet(TMySqlSession& session, std::vector<TMySqlFieldInfo> fields,
                                 std::uint32_t fieldCount)
    : ffieldCount(fieldCount), ffields(std::move(fields)), fsession(&session), FBind(fieldCount) {}

std::vector<TMySqlFieldInfo> TMySqlResultSet::ReadColumnDefinitions(TMySqlSession& session,
                                                                    std::uint32_t fieldCount) {
    // The definitions are whole packets, decoded by the message layer: no columns of their own.
    TMySqlResultSet reader(session, {}, 0);
    reader.ReadRows();
    return reader.ReadFieldsInfo(fieldCount);
}

void TMySqlResultSet::ReadRows() {
    frows = std::make_unique<TRows>();
    frowIndex = 0;
    for (;;) {
        std::vector<std::uint8_t> packet = fsession->net.ReceiveBuffer();
        if (IsEndPacket(packet)) {
            ReadEndPacket(packet);
            break;
        }
        frows->push_back(std::move(packet));
    }
    feof = frows->empty();
}

void TMySqlResultSet::ReadEndPacket(std::span<const std::uint8_t> packet) {
    if (const std::optional<EndPacket> end = ParseEndPacket(packet)) {
        fsession->warningCount = end->warningCount;
        fsession->serverStatus = end->serverStatus;
    }
}

bool TMySqlResultSet::ReadRow() {
    TMySqlNet& net = fsession->net;
    net.Receive();
    const std::span<const std::uint8_t> packet = net.Payload();
    if (!IsEndPacket(packet)) {
        frowBuffer = packet.data();
        frowLength = packet.size();
        ++frowCount;
        return true;
    }
    ReadEndPacket(packet);
    fsession->status = msReady;
    frowBuffer = nullptr;
    frowLength = 0;
    feof = true;
    return false;
}

bool TMySqlResultSet::Read(TMySqlBinds* binds) {
    if (feof) {
        return false;
    }
    if (frows) {
        const std::vector<std::uint8_t>& row = (*frows)[frowIndex];
        frowBuffer = row.data();
        frowLength = row.size();
        DecodeTextRow(binds);
        ++frowIndex;
        feof = frowIndex >= frows->size();
    } else {
        if (!ReadRow()) {
            return false;
        }
        DecodeTextRow(binds);
    }
    binds->Buffer = frowBuffer;
    return true;
}

void TMySqlResultSet::DecodeTextRow(TMySqlBinds* binds) const {
    if (!binds) {
        throw EMySqlException(CR_NULL_POINTER);
    }
    platform::Assert(binds->Binds.size() >= ffieldCount,
                     "TMySqlResultSet: fewer binds than columns");
    DescribeTextRow({frowBuffer, frowLength}, std::span(binds->Binds).first(ffieldCount));
}

std::vector<TMySqlFieldInfo> TMySqlResultSet::ReadFieldsInfo(std::uint32_t fieldCount) {
    if (GetRowCount() != fieldCount) {
        throw EMySqlException(CR_MALFORMED_PACKET,
                              platform::Format("The result announces %u columns but defines %zu",
                                               fieldCount, GetRowCount()));
    }
    const bool protocol41 = fsession->Getprotocol41();
    const bool longFlags = fsession->serverCapabilities & CLIENT_LONG_FLAG;
    std::vector<TMySqlFieldInfo> fields;
    fields.reserve(fieldCount);
    for (; frowIndex < frows->size(); ++frowIndex) {
        const std::vector<std::uint8_t>& packet = (*frows)[frowIndex];
        fields.push_back(protocol41 ? ParseColumnDefinition41(packet)
                                    : ParseColumnDefinitionOld(packet, longFlags));
    }
    feof = true;
    return fields;
}

void TMySqlResultSet::Seek(std::size_t row) {
    if (!frows) {
        throw platform::ENotSupportedException("Seek is not supported on a streamed result");
    }
    if (row >= frows->size()) {
        throw platform::EArgumentException(
            platform::Format("Row %zu is beyond the %zu buffered rows", row, frows->size()));
    }
    frowIndex = row;
    feof = false;
}

void TMySqlResultSet::Clear() {
    const bool streaming = !frows;
    ffields.clear();
    frowBuffer = nullptr;
    frowLength = 0;
    frows.reset();
    TMySqlSession* session = std::exchange(fsession, nullptr);
    if (streaming && session) {
        session->FreeQuery();
    }
}

}  // namespace mysql_client
