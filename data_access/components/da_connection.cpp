/*
 * A database connection component built over a driver connection, FIConnection. Setting the
 * server, username, password or port closes an open connection first when the value differs. While
 * the component is loading, Connect and Disconnect only record the wanted state, and Loaded acts
 * on it. DoConnect and DoDisconnect run the before and after hooks and tell each registered client
 * of the change. InternalConnect and InternalDisconnect keep a count that every real disconnect
 * resets to zero. Driver errors go through HandleError, which on a fatal error marks the driver
 * connection invalid and disconnects once, then throws them wrapped as EUniError.
 */
#include "data_access/components/da_connection.h"

#include <algorithm>
#include <exception>

#include "data_access/components/uni_error.h"
#include "platform/exceptions.h"

namespace data_access {

using platform::String;
using platform::StringView;

TCustomDAConnection::TCustomDAConnection(String name) : TComponent(std::move(name)) {}

// Disconnect runs first so that clients still hear ConnectChange(false). std::exchange empties
// FClients before the loop, so clients that unregister during ConnectionDestroyed do not disturb
// it.
TCustomDAConnection::~TCustomDAConnection() {
    try {
        Disconnect();
    } catch (...) {
        // Nothing is left to report a failure to.
    }
    for (TDAConnectionClient* client : std::exchange(FClients, {})) {
        client->ConnectionDestroyed();
    }
}

void TCustomDAConnection::SetServer(StringView value) {
    if (value != FServer) {
        CloseForChange();
        FServer = value;
    }
}

void TCustomDAConnection::SetUsername(StringView value) {
    if (value != FUsername) {
        CloseForChange();
        FUsername = value;
    }
}

void TCustomDAConnection::SetPassword(std::shared_ptr<const platform::TSecret> value) {
    const auto text = [](const std::shared_ptr<const platform::TSecret>& secret) {
        return secret ? secret->View() : std::string_view();
    };
    // The secrets are compared by their text, with null counting as empty, so an equal secret
    // keeps the connection open; the new object is stored either way.
    if (text(value) != text(FPassword)) {
        CloseForChange();
    }
    FPassword = std::move(value);
}

void TCustomDAConnection::SetCertificatePins(std::shared_ptr<platform::TCertificatePins> pins) {
    FCertificatePins = std::move(pins);
}

void TCustomDAConnection::SetPort(int value) {
    if (value == FPort) {
        return;
    }
    CloseForChange();
    FPort = value;
    if (FIConnection && IsPortSupported()) {
        FIConnection->SetProp(prPort, FPort);
    }
}

void TCustomDAConnection::SetDatabase(StringView value) {
    // The value is trimmed before comparing, so " db " equals "db" and changes nothing.
    const String trimmed(platform::Trim(value));
    if (trimmed == FDatabase) {
        return;
    }
    // When the driver can change the database while connected, the connection stays open;
    // otherwise it is closed first.
    if (!FIConnection || !FIConnection->CanChangeDatabase()) {
        CloseForChange();
    }
    FDatabase = trimmed;
    if (FIConnection && IsDatabaseSupported()) {
        try {
            FIConnection->SetProp(prDatabase, FDatabase);
        } catch (const EDAError& error) {
            // HandleError always throws, so FDatabase keeps the new value even when the driver
            // refuses it.
            HandleError(error);
        }
    }
}

bool TCustomDAConnection::Connected() const noexcept {
    return FIConnection && FIConnection->GetConnected();
}

platform::String TCustomDAConnection::StringLiteral(platform::StringView value) const {
    if (!Connected()) {
        throw platform::EDatabaseError("Connection is not connected");
    }
    return FIConnection->StringLiteral(value);
}

void TCustomDAConnection::SetConnected(bool value) {
    if (value) {
        Connect();
    } else {
        Disconnect();
    }
}

void TCustomDAConnection::Connect() {
    if (Loading()) {
        // While loading, only the wanted state is recorded; Loaded connects later if
        // KeepDesignConnected is set.
        FStreamedConnected = true;
        return;
    }
    if (Connected()) {
        return;
    }
    DoConnect();
    // The count rises only after DoConnect returns; a failed connect throws and leaves the count
    // as it was.
    ++FConnectCount;
}

void TCustomDAConnection::DoConnect() {
    if (BeforeConnect) {
        BeforeConnect();
    }
    CheckIConnection();
    try {
        FIConnection->SetUsername(FUsername);
        FIConnection->SetPassword(FPassword);
        FIConnection->SetCertificatePins(FCertificatePins);
        FIConnection->SetServer(FServer);
        FIConnection->Connect(u"");
    } catch (const EDAError& error) {
        // HandleError throws, so after an error in any of these steps, the database read, the
        // clients' notice and AfterConnect are all skipped.
        HandleError(error);
    }
    // An empty database name is filled in from the driver's value once connected.
    if (FDatabase.empty() && IsDatabaseSupported()) {
        TPropValue database;
        FIConnection->GetProp(prDatabase, database);
        FDatabase = database.AsString();
    }
    // The loop runs over a copy, so clients that register or unregister inside ConnectChange do
    // not invalidate it.
    for (TDAConnectionClient* client : std::vector(FClients)) {
        client->ConnectChange(true);
    }
    if (AfterConnect) {
        AfterConnect();
    }
}

void TCustomDAConnection::Disconnect() {
    if (Loading()) {
        FStreamedConnected = false;
        return;
    }
    if (Connected()) {
        DoDisconnect();
    }
}

void TCustomDAConnection::CloseForChange() {
    if (Connected()) {
        DoDisconnect();
    }
}

void TCustomDAConnection::DoDisconnect() {
    // Reset first, so every internal user is dropped even when a hook throws.
    FConnectCount = 0;
    if (BeforeDisconnect) {
        BeforeDisconnect();
    }
    NotifyDisconnect();
    if (FIConnection && FIConnection->GetConnected()) {
        FIConnection->Disconnect();
    }
    if (AfterDisconnect) {
        AfterDisconnect();
    }
}

void TCustomDAConnection::NotifyDisconnect() {
    for (TDAConnectionClient* client : std::vector(FClients)) {
        try {
            client->ConnectChange(false);
        } catch (const EDAError& error) {
            // Fatal errors from a client are swallowed so the disconnect goes on; any other error
            // propagates and stops it before the driver disconnects.
            if (!error.IsFatalError()) {
                throw;
            }
        }
    }
}

void TCustomDAConnection::InternalConnect() {
    // Counted before connecting so that the matching InternalDisconnect balances it; the count is
    // undone when the connect fails.
    ++FConnectCount;
    if (Connected()) {
        return;
    }
    try {
        DoConnect();
    } catch (...) {
        --FConnectCount;
        throw;
    }
}

void TCustomDAConnection::InternalDisconnect() {
    // Kept at zero or above, because DoDisconnect may already have reset the count.
    FConnectCount = std::max(FConnectCount - 1, 0);
}

void TCustomDAConnection::RegisterClient(TDAConnectionClient* client) {
    // Duplicates are ignored, so each client is told of a change once.
    if (std::find(FClients.begin(), FClients.end(), client) == FClients.end()) {
        FClients.push_back(client);
    }
}

void TCustomDAConnection::UnregisterClient(TDAConnectionClient* client) noexcept {
    std::erase(FClients, client);
}

void TCustomDAConnection::HandleError(const EDAError& error) {
    // Captured for the wrapper, since HandleError is called from inside catch blocks.
    const std::exception_ptr current = std::current_exception();
    // Raised here already, on its way out of a nested operation.
    if (dynamic_cast<const EUniError*>(&error)) {
        // An error that is already wrapped is rethrown as it is instead of being wrapped twice.
        std::rethrow_exception(current);
    }
    if (error.IsFatalError()) {
        if (FIConnection) {
            FIConnection->SetIsValid(false);
        }
        // The flag stops re-entry, since DoDisconnect runs hooks and clients that may fail fatally
        // and come back here.
        if (!FDisconnectingOnError) {
            FDisconnectingOnError = true;
            try {
                DoDisconnect();
            } catch (...) {
                // The connection is gone already; the error that says so is raised below.
            }
            FDisconnectingOnError = false;
        }
    }
    EUniError uniError(error, current);
    // A component already set on the error is kept; only an error with none is given this
    // connection.
    if (!uniError.Component()) {
        uniError.SetComponent(this);
    }
    throw uniError;
}

void TCustomDAConnection::Loaded() {
    TComponent::Loaded();
    // Without KeepDesignConnected, the connect recorded during loading is dropped.
    if (FStreamedConnected && Options.KeepDesignConnected) {
        Connect();
    }
}

void TCustomDAConnection::DropIConnection() {
    FIConnection.reset();
}

void TCustomDAConnection::SetIConnection(std::unique_ptr<TCRConnection> connection) {
    FIConnection = std::move(connection);
}

}  // namespace data_access
