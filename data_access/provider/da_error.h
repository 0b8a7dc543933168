#pragma once

#include <string>

#include "platform/exceptions.h"

namespace data_access {

class TComponent;

// A provider error: the database error with the provider's code, the SQLSTATE where the server
// sent one, and the component that owns the failing connection.
class EDAError : public platform::EDatabaseError {
public:
    EDAError(int code, std::string message, std::string sqlState = {})
        : EDatabaseError(std::move(message)), FErrorCode(code), FSqlState(std::move(sqlState)) {}

    int ErrorCode() const noexcept { return FErrorCode; }
    // Five characters ("42000"), or empty.
    const std::string& SqlState() const noexcept { return FSqlState; }
    // The connection is gone, so its component closes itself.
    virtual bool IsFatalError() const noexcept { return false; }
    TComponent* Component() const noexcept { return FComponent; }
    void SetComponent(TComponent* component) noexcept { FComponent = component; }

private:
    int FErrorCode;
    std::string FSqlState;
    TComponent* FComponent = nullptr;
};

}  // namespace data_access
