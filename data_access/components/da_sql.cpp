/*
 * Runs a command's text on a connection component: the text is rescanned for macros at each
 * change, then expanded and translated by the connection into the final text. Execution uses a
 * provider command kept for the connection's current provider object, rebuilt when that object
 * changes. Execute holds the connect count for its whole run and gives it back on every path;
 * provider errors are raised through the connection's HandleError.
 */
#include "data_access/components/da_sql.h"

#include "platform/exceptions.h"

namespace data_access {

using platform::String;

TCustomDAConnection& UsedConnection(TCustomDAConnection* connection) {
    if (!connection) {
        throw platform::EDatabaseError("Connection is not defined");
    }
    return *connection;
}

TCustomDASQL::TCustomDASQL(String name)
    : TComponent(std::move(name)),
      FMacros([this](platform::StringView text) {
          // With no connection the macros are read with the generic SQL lexer.
          return FConnection ? FConnection->CreateParser(text) : std::make_unique<TSQLParser>(text);
      }),
      FSpecificOptions([this] { return FConnection ? FConnection->ProviderPrefix() : String(); }) {
    FSQL.OnChange = [this] { SQLChanged(); };
    FSpecificOptions.OnChange = [this] { FOptionsChanged = true; };
}

TCustomDASQL::~TCustomDASQL() {
    // Unregistering leaves the connection no pointer to a destroyed client.
    SetConnection(nullptr);
}

void TCustomDASQL::SetConnection(TCustomDAConnection* connection) {
    if (connection == FConnection) {
        return;
    }
    if (FConnection) {
        FConnection->UnregisterClient(this);
    }
    FConnection = connection;
    // The provider command belonged to the old connection's provider object.
    FICommand.reset();
    FICommandConnection = nullptr;
    FOptionsChanged = true;
    if (FConnection) {
        FConnection->RegisterClient(this);
    }
}

void TCustomDASQL::ConnectionDestroyed() noexcept {
    // No unregistering: the connection is already going.
    FConnection = nullptr;
    FICommand.reset();
    FICommandConnection = nullptr;
}

void TCustomDASQL::SQLChanged() {
    // Rescanned first, so AfterSQLChange sees the macros of the new text.
    FMacros.Scan(FSQL.Text());
    if (FICommand) {
        FICommand->Unprepare();
    }
    if (AfterSQLChange) {
        AfterSQLChange();
    }
}

String TCustomDASQL::FinalSQL() const {
    // For the lines "SELECT 1" and "" the text is "SELECT 1"; expansion is skipped when the text
    // has no macros.
    String text(platform::TrimRight(FSQL.Text()));
    if (FMacros.Count() > 0) {
        text = FMacros.Expand(text);
    }
    return FConnection ? FConnection->TranslateSQL(text) : text;
}

TCRCommand& TCustomDASQL::CheckICommand(TCustomDAConnection& connection) {
    TCRConnection* iconnection = connection.IConnection();
    // A new provider object after a reconnect differs from FICommandConnection, so the command is
    // rebuilt and gets the option lines again.
    if (!FICommand || FICommandConnection != iconnection) {
        FICommand = iconnection->CreateCommand();
        FICommand->SetComponent(this);
        FICommandConnection = iconnection;
        FOptionsChanged = true;
    }
    FICommand->SetConnection(iconnection);
    if (FOptionsChanged) {
        connection.ApplyCommandOptions(*FICommand, FSpecificOptions.Lines());
        FOptionsChanged = false;
    }
    return *FICommand;
}

void TCustomDASQL::Execute() {
    TCustomDAConnection& connection = UsedConnection(FConnection);
    connection.InternalConnect();
    try {
        TCRCommand& command = CheckICommand(connection);
        command.SetDisableParamScan(!ParamCheck);
        command.SetSQL(FinalSQL());
        command.Execute();
        TPropValue rows;
        command.GetProp(prRowsProcessed, rows);
        FRowsAffected = rows.AsInteger();
    } catch (const EDAError& error) {
        // Given back before HandleError, which never returns.
        connection.InternalDisconnect();
        connection.HandleError(error);
    } catch (...) {
        connection.InternalDisconnect();
        throw;
    }
    // The success path gives the count back too.
    connection.InternalDisconnect();
}

}  // namespace data_access
