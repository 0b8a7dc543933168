/*
 * Runs a query data set over a connection component: the internal command keeps the connection
 * pointer and the text, and a change of the text closes the data set and unprepares its record
 * set. Opening takes the connection's connect count, builds or reuses a provider record set tied
 * to the connection's current provider object, gives it the final text and opens. Closing, and
 * each failure while opening, gives the count back once through ReleaseConnection. The data set is
 * a client of its connection, so a disconnect closes it and a destroyed connection clears every
 * pointer to it.
 */
#include "data_access/components/da_data_set.h"

#include "platform/exceptions.h"

namespace data_access {

using platform::String;

// TComponent is initialized before the members, so it reads name before FCommand takes it by move;
// the prefix lambda asks the connection set at the time of each call.
TCustomDADataSet::TCustomDADataSet(String name)
    : TComponent(name), FCommand(std::move(name)), FSpecificOptions([this] {
          return Connection() ? Connection()->ProviderPrefix() : String();
      }) {
    // The command reports each text change here, after its own provider command has dropped what
    // it prepared.
    FCommand.AfterSQLChange = [this] { SQLChanged(); };
    // Changed lines reach the record set at the next CheckRecordSet.
    FSpecificOptions.OnChange = [this] { FOptionsChanged = true; };
}

TCustomDADataSet::~TCustomDADataSet() {
    // Closing first gives back a held connect count before the connection is unregistered.
    try {
        Close();
    } catch (...) {
        // Nothing is left to report a failure to.
    }
    SetConnection(nullptr);
}

void TCustomDADataSet::SetConnection(TCustomDAConnection* connection) {
    if (connection == Connection()) {
        return;
    }
    // Closing before the switch gives the held count back to the old connection.
    CloseForChange();
    if (Connection()) {
        Connection()->UnregisterClient(this);
    }
    FCommand.SetConnection(connection);
    // Cleared so the next open builds a record set from the new connection's provider, which then
    // gets the option lines.
    FRecordSetConnection = nullptr;
    FOptionsChanged = true;
    if (connection) {
        connection->RegisterClient(this);
    }
}

void TCustomDADataSet::ConnectChange(bool connecting) {
    // Only a disconnect matters: a data set cannot stay open over a closed connection.
    if (!connecting) {
        CloseForChange();
    }
}

void TCustomDADataSet::CloseForChange() {
    if (Active()) {
        Close();
    }
}

void TCustomDADataSet::ConnectionDestroyed() noexcept {
    try {
        Close();
    } catch (...) {
        // The connection goes regardless.
    }
    // Cleared even when Close failed, so nothing later calls InternalDisconnect on the connection
    // that is going.
    FHeldConnection = nullptr;
    FCommand.SetConnection(nullptr);
    FRecordSetConnection = nullptr;
}

void TCustomDADataSet::SQLChanged() {
    CloseForChange();
    // With no record set yet there is nothing prepared; the inactive cursor makes the next open
    // run the statement again.
    if (HasData()) {
        if (RecordSet().Prepared()) {
            RecordSet().UnPrepare();
        }
        RecordSet().GetCommand().SetCursorState(csInactive);
    }
}

void TCustomDADataSet::SetActive(bool value) {
    if (Loading()) {
        FStreamedActive = value;
        return;
    }
    TMemDataSet::SetActive(value);
}

void TCustomDADataSet::Loaded() {
    TComponent::Loaded();
    // KeepDesignConnected false leaves a data set streamed as active closed.
    if (FStreamedActive && (!Connection() || Connection()->Options.KeepDesignConnected)) {
        Open();
    }
}

int TCustomDADataSet::RowsAffected() {
    // No record set yet, so no count to report.
    if (!HasData()) {
        return -1;
    }
    TPropValue rows;
    RecordSet().GetCommand().GetProp(prRowsProcessed, rows);
    return rows.AsInteger();
}

TCRRecordSet& TCustomDADataSet::CheckRecordSet(TCustomDAConnection& connection) {
    TCRConnection* iconnection = connection.IConnection();
    // When the connection dropped its provider object and made a new one, the pointers differ and
    // the old record set is replaced.
    if (!HasData() || FRecordSetConnection != iconnection) {
        std::unique_ptr<TCRRecordSet> recordSet = connection.CreateRecordSet();
        recordSet->GetCommand().SetComponent(this);
        SetData(std::move(recordSet));
        FRecordSetConnection = iconnection;
        FOptionsChanged = true;
    }
    TCRRecordSet& recordSet = RecordSet();
    // The generic settings go again at every open, so changes made since the last one apply; the
    // provider lines go only when changed.
    recordSet.SetConnection(iconnection);
    recordSet.SetProp(prUniDirectional, UniDirectional);
    recordSet.SetProp(prFetchRows, FetchRows);
    recordSet.SetProp(prReadOnly, ReadOnly);
    recordSet.SetProp(prLongStrings, Options.LongStrings);
    recordSet.SetTrimFixedChar(Options.TrimFixedChar);
    recordSet.SetTrimVarChar(Options.TrimVarChar);
    if (FOptionsChanged) {
        connection.ApplyRecordSetOptions(recordSet, FSpecificOptions.Lines());
        FOptionsChanged = false;
    }
    recordSet.GetCommand().SetDisableParamScan(!FCommand.ParamCheck);
    return recordSet;
}

void TCustomDADataSet::InternalOpen() {
    TCustomDAConnection& connection = UsedConnection(Connection());
    connection.InternalConnect();
    // Set only after InternalConnect succeeded, so a failed connect holds no count.
    FHeldConnection = &connection;
    try {
        CheckRecordSet(connection).SetSQL(FinalSQL());
        TMemDataSet::InternalOpen();
    } catch (const EDAError& error) {
        // Released before HandleError, which never returns.
        ReleaseConnection();
        connection.HandleError(error);
    } catch (...) {
        ReleaseConnection();
        throw;
    }
}

void TCustomDADataSet::InternalClose() {
    try {
        TMemDataSet::InternalClose();
    } catch (const EDAError& error) {
        // Closing over a lost connection: the rows are gone with it.
        if (!error.IsFatalError()) {
            ReleaseConnection();
            throw;
        }
    }
    ReleaseConnection();
}

void TCustomDADataSet::ReleaseConnection() noexcept {
    if (FHeldConnection) {
        // The pointer is cleared before InternalDisconnect, so a close nested in it finds nothing
        // to release.
        std::exchange(FHeldConnection, nullptr)->InternalDisconnect();
    }
}

}  // namespace data_access
