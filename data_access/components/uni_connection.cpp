/*
 * Ties the connection component to a provider chosen by name: the provider builds the provider
 * connection object, record sets, commands' options and parsers, and translates statement texts.
 * Setting the name drops the provider connection object, so the next connect builds one from the
 * new provider. Changed option lines close a connected component and are handed to the provider at
 * the next CheckIConnection, which also gives a new provider object the database, port and numeric
 * settings.
 */
#include "data_access/components/uni_connection.h"

#include "platform/exceptions.h"

namespace data_access {

using platform::String;
using platform::StringView;

TUniConnection::TUniConnection(String name)
    : TCustomDAConnection(std::move(name)), FSpecificOptions([this] { return FProviderName; }) {
    FSpecificOptions.OnChange = [this] {
        // A connected component disconnects here; the lines apply when it connects again.
        CloseForChange();
        FOptionsChanged = true;
    };
}

void TUniConnection::SetProviderName(StringView value) {
    const StringView name = platform::Trim(value);
    // For example " mysql " trims to "mysql", which matches "MySQL", so nothing changes.
    if (platform::AsciiSameText(name, FProviderName)) {
        return;
    }
    if (Connected()) {
        throw platform::EDatabaseError("This operation is not allowed on active connection");
    }
    // An unknown name leaves FProvider nullptr; CheckProvider reports it at connect.
    FProvider = TUniProviders::GetProvider(name);
    DropIConnection();
    FProviderName = name;
    FOptionsChanged = true;
}

TUniProvider& TUniConnection::CheckProvider() {
    // Looked up again at connect, when an unknown name is reported.
    if (!FProvider) {
        FProvider = &TUniProviders::CheckProvider(FProviderName);
    }
    return *FProvider;
}

void TUniConnection::CheckIConnection() {
    TUniProvider& provider = CheckProvider();
    if (!IConnection()) {
        std::unique_ptr<TCRConnection> connection = provider.CreateConnection();
        connection->SetComponent(this);
        // Database and port go only to a provider that supports them; the numeric settings are
        // given once, at creation.
        if (provider.IsDatabaseSupported()) {
            connection->SetProp(prDatabase, Database());
        }
        if (provider.IsPortSupported()) {
            connection->SetProp(prPort, Port());
        }
        connection->SetProp(prEnableBCD, Options.EnableBCD);
        connection->SetProp(prEnableFmtBCD, Options.EnableFMTBCD);
        connection->SetProp(prDefaultSortType, Options.DefaultSortType);
        SetIConnection(std::move(connection));
        // A new provider object has none of the option lines yet.
        FOptionsChanged = true;
    }
    if (FOptionsChanged) {
        provider.SetConnectionProps(*IConnection(), FSpecificOptions.Lines());
        FOptionsChanged = false;
    }
}

std::unique_ptr<TParser> TUniConnection::CreateParser(StringView text) const {
    // Without a provider the generic SQL lexer reads the macros.
    return FProvider ? FProvider->SqlFormatter().CreateParser(text)
                     : TCustomDAConnection::CreateParser(text);
}

String TUniConnection::TranslateSQL(StringView text) const {
    // Without a provider the text goes unchanged.
    return FProvider ? TranslateUniSql(text, FProvider->SqlFormatter(), Macros) : String(text);
}

std::unique_ptr<TCRRecordSet> TUniConnection::CreateRecordSet() const {
    return FProvider ? FProvider->CreateRecordSet() : nullptr;
}

void TUniConnection::ApplyCommandOptions(TCRCommand& command,
                                         const std::vector<String>& lines) const {
    // Without a provider the lines are not applied.
    if (FProvider) {
        FProvider->SetCommandProps(command, lines);
    }
}

void TUniConnection::ApplyRecordSetOptions(TCRRecordSet& recordSet,
                                           const std::vector<String>& lines) const {
    if (FProvider) {
        FProvider->SetRecordSetProps(recordSet, lines);
    }
}

}  // namespace data_access
