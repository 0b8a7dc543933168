/*
 * Implements the provider-independent record set around its command. Property numbers the record
 * set does not handle fall through to the command, and SetConnection and SetSQL forward to it, so
 * SetCommand must have run first. Opening goes InternalOpen, ExecFetch, the provider's ExecCommand
 * and possibly InitFields, then one Fetch or FetchAll. TCRTablesInfo keeps the statement's tables
 * behind unique pointers so field descriptors can point at them.
 */
#include "data_access/provider/cr_record_set.h"

#include "platform/exceptions.h"

namespace data_access {

TCRTableInfo* TCRTablesInfo::FindByAlias(platform::StringView alias) const {
    // Linear scan ignoring ASCII case; the first table with that alias wins.
    for (const auto& table : FItems) {
        if (platform::AsciiSameText(table->TableAlias, alias)) {
            return table.get();
        }
    }
    return nullptr;
}

TCRTableInfo& TCRTablesInfo::Add() {
    // The new table lives on the heap, so references returned earlier stay valid when the vector
    // grows.
    return *FItems.emplace_back(std::make_unique<TCRTableInfo>());
}

TCRRecordSet::~TCRRecordSet() = default;

void TCRRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) {
    FCommand = std::move(command);
}

void TCRRecordSet::SetConnection(TCRConnection* connection) {
    // FCommand must already be set; it is used without a null check.
    FCommand->SetConnection(connection);
}

void TCRRecordSet::SetSQL(platform::StringView text) {
    FCommand->SetSQL(text);
}

bool TCRRecordSet::SetProp(int prop, const TPropValue& value) {
    switch (prop) {
        case prUniDirectional:
            FUniDirectional = value.AsBoolean();
            // Turning unidirectional on clears fetch-all, and while it is on prFetchAll is
            // ignored, so unidirectional wins in either order of setting.
            if (FUniDirectional) {
                FFetchAll = false;
            }
            return true;
        case prFetchRows: {
            const int rows = value.AsInteger();
            // 1 to 65535: e.g. 0 or 70000 raises EDatabaseError, while a value beyond 32 bits
            // raises EConvertError in AsInteger first.
            if (rows < 1 || rows > 65535) {
                throw platform::EDatabaseError("Invalid FetchRows value");
            }
            FFetchRows = rows;
            return true;
        }
        case prFetchAll:
            // A unidirectional record set never fetches all.
            if (!FLockFetchAll && !FUniDirectional) {
                FFetchAll = value.AsBoolean();
            }
            return true;
        case prLongStrings:
            FLongStrings = value.AsBoolean();
            return true;
        case prFlatBuffers:
            FFlatBuffers = value.AsBoolean();
            return true;
        case prIndexFieldNames:
            FIndexFieldNames = value.AsString();
            return true;
        case prReadOnly:
            FReadOnly = value.AsBoolean();
            return true;
        case prLockFetchAll:
            FLockFetchAll = value.AsBoolean();
            return true;
        case prExtendedFieldsInfo:
            FExtendedFieldsInfo = value.AsBoolean();
            return true;
        case prDefaultValues:
            FDefaultValues = value.AsBoolean();
            return true;
        case prFieldsOrigin:
            FFieldsOrigin = value.AsBoolean();
            return true;
        case prRoAfterUpdate:
            FRoAfterUpdate = value.AsBoolean();
            return true;
        case prEncryptedFields:
            FEncryptedFields = value.AsString();
            return true;
        default:
            // Any other number goes to the command, which asserts on numbers it does not handle.
            return FCommand->SetProp(prop, value);
    }
}

bool TCRRecordSet::GetProp(int prop, TPropValue& value) {
    switch (prop) {
        case prUniDirectional:
            value = FUniDirectional;
            return true;
        case prFetchRows:
            value = FFetchRows;
            return true;
        case prFetchAll:
            value = FFetchAll;
            return true;
        case prRowsFetched:
            // Rows fetched reports FRecordCount, the count stored so far.
            value = FRecordCount;
            return true;
        case prLongStrings:
            value = FLongStrings;
            return true;
        case prFlatBuffers:
            value = FFlatBuffers;
            return true;
        case prIndexFieldNames:
            value = FIndexFieldNames;
            return true;
        case prReadOnly:
            value = FReadOnly;
            return true;
        case prLockFetchAll:
            value = FLockFetchAll;
            return true;
        default:
            return FCommand->GetProp(prop, value);
    }
}

void TCRRecordSet::InternalOpen() {
    // FNoData is reset before each open, then the command runs with field description allowed.
    FNoData = false;
    ExecFetch(false);
}

void TCRRecordSet::ExecFetch(bool disableInitFields) {
    ExecCommand();
    // Fields are described when the command is not prepared, none exist yet, or the provider asks
    // on every fetch; a prepared reopen that has fields keeps them.
    if (!disableInitFields && (!FPrepared || FFields.Count() == 0 || NeedInitFieldsOnFetch())) {
        InitFields();
    }
    if (FFetchAll) {
        FetchAll();
    } else {
        Fetch(false);
    }
}

void TCRRecordSet::FetchAll() {
    // Ends only when Fetch returns false.
    while (Fetch(false)) {
    }
}

void TCRRecordSet::BreakFetch() {
    // Only sets the atomic flag, so another thread may call it; the running fetch has to check the
    // flag.
    FWaitForFetchBreak = true;
}

bool TCRRecordSet::CanDisconnect() {
    const TCursorState state = FCommand->GetCursorState();
    // Any state in between, such as csExecuting or csFetching, keeps the connection.
    return state == csInactive || state == csFetched;
}

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
    if (OnBeforeFetch) {
        OnBeforeFetch(cancel);
    }
}

void TCRRecordSet::DoAfterFetch() {
    if (OnAfterFetch) {
        OnAfterFetch();
    }
}

}  // namespace data_access
