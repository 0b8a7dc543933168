/*
 * Holds the provider-independent part of a connection: the settings that SetProp, GetProp and
 * Assign move around, string quoting, and the error path that may reconnect. Providers override
 * Connect and Disconnect. DoError drives them from the OnError handler's answers and reports the
 * outcome through OnReconnectSuccess, OnReconnectError or EFailOver. FInProcessError and
 * FReconnected are shared between DoError and the reconnect it starts.
 */
#include "data_access/provider/cr_connection.h"

#include <chrono>

#include "data_access/provider/cr_errors.h"
#include "platform/exceptions.h"
#include "platform/text_encoding.h"

namespace data_access {

// The base connect does nothing; the connect string is not read.
void TCRConnection::Connect(platform::StringView) {}

platform::String TCRConnection::StringLiteral(platform::StringView value) const {
    // Each single quote is doubled: O'Brien becomes 'O''Brien'. Every other character, backslashes
    // included, passes through unchanged.
    platform::String literal(1, u'\'');
    for (const char16_t c : value) {
        literal += c;
        if (c == u'\'') {
            literal += c;
        }
    }
    literal += u'\'';
    return literal;
}

// Copies the settings, the shared password and pin objects (the pointers) and OnError; connection
// state, validity and the reconnect callbacks are left as they are.
void TCRConnection::Assign(const TCRConnection& source) {
    FUsername = source.FUsername;
    FPassword = source.FPassword;
    FServer = source.FServer;
    FCertificatePins = source.FCertificatePins;
    FAutoCommit = source.FAutoCommit;
    FConvertEOL = source.FConvertEOL;
    FComponent = source.FComponent;
    FDisconnectedMode = source.FDisconnectedMode;
    FEnableBCD = source.FEnableBCD;
    FEnableFMTBCD = source.FEnableFMTBCD;
    FDefaultSortType = source.FDefaultSortType;
    OnError = source.OnError;
}

void TCRConnection::SetUsername(platform::StringView value) {
    FUsername = value;
}

void TCRConnection::SetPassword(std::shared_ptr<const platform::TSecret> value) {
    FPassword = std::move(value);
}

void TCRConnection::SetServer(platform::StringView value) {
    FServer = value;
}

bool TCRConnection::SetProp(int prop, const TPropValue& value) {
    switch (prop) {
        case prUsername:
            SetUsername(value.AsString());
            return true;
        case prPassword:
            // The UTF-16 text becomes a UTF-8 secret in a new shared object, which later Assign
            // calls share.
            SetPassword(std::make_shared<const platform::TSecret>(
                platform::Utf16ToUtf8Secret(value.AsString())));
            return true;
        case prServer:
            SetServer(value.AsString());
            return true;
        case prAutoCommit:
            FAutoCommit = value.AsBoolean();
            return true;
        case prDisconnectedMode:
            FDisconnectedMode = value.AsBoolean();
            return true;
        case prEnableBCD:
            FEnableBCD = value.AsBoolean();
            return true;
        case prEnableFmtBCD:
            FEnableFMTBCD = value.AsBoolean();
            return true;
        case prDefaultSortType:
            FDefaultSortType = value.AsInteger();
            return true;
        default:
            UnknownProperty(prop);
    }
}

bool TCRConnection::GetProp(int prop, TPropValue& value) {
    switch (prop) {
        case prUsername:
            value = FUsername;
            return true;
        case prPassword:
            // Asking for the password always raises instead of returning it.
            throw platform::ENotSupportedException(
                "The password is not read back: it is kept in one place only");
        case prServer:
            value = FServer;
            return true;
        case prAutoCommit:
            value = FAutoCommit;
            return true;
        case prDisconnectedMode:
            value = FDisconnectedMode;
            return true;
        case prEnableBCD:
            value = FEnableBCD;
            return true;
        case prEnableFmtBCD:
            value = FEnableFMTBCD;
            return true;
        case prDefaultSortType:
            value = FDefaultSortType;
            return true;
        default:
            UnknownProperty(prop);
    }
}

void TCRConnection::DoError(const EDAError& error, bool& fail) {
    // Without a handler, or while an earlier error is still being handled (a failing Disconnect or
    // Connect below may report again), the error passes untouched.
    if (!OnError || FInProcessError) {
        return;
    }
    FInProcessError = true;
    FReconnected = false;
    try {
        int attempt = 0;
        bool reconnect = true;
        while (reconnect) {
            reconnect = false;
            bool reexecute = false;
            // The handler is asked again after each failed connect, with attempt giving the number
            // failed so far; the loop ends only when it stops setting reconnect or a connect
            // succeeds.
            OnError(error, fail, reconnect, reexecute, attempt);
            if (!reconnect) {
                break;
            }
            // Only the first attempt closes the old connection; later ones connect straight away.
            if (attempt == 0) {
                try {
                    Disconnect();
                } catch (const platform::Exception&) {
                    // The connection is gone already; closing it may fail as well.
                }
            }
            try {
                Connect(u"");
            } catch (const platform::Exception&) {
                ++attempt;
                continue;
            }
            FReconnected = true;
            if (OnReconnectSuccess) {
                OnReconnectSuccess();
            }
            if (reexecute) {
                // Thrown inside the try, so the catch below clears FInProcessError before it
                // leaves.
                throw EFailOver(error.ErrorCode(), error.Message());
            }
            break;
        }
        // Called only when at least one connect failed and none succeeded, i.e. the handler gave
        // up.
        if (!FReconnected && attempt > 0 && OnReconnectError) {
            OnReconnectError();
        }
    } catch (...) {
        // Clears the guard on any exception, including one from the handler or the callbacks, so
        // the next error is offered again.
        FInProcessError = false;
        throw;
    }
    FInProcessError = false;
}

std::uint32_t TCRConnection::TickCount() {
    using namespace std::chrono;
    // steady_clock milliseconds cut to 32 bits, so the count wraps after 2^32 ms (about 49.7
    // days); a difference of two counts taken in uint32_t arithmetic still holds across one wrap.
    return std::uint32_t(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace data_access
