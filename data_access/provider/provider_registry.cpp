/*
 * Keeps the process-wide table of provider descriptions and the provider objects registered into
 * them, and applies option lines to a provider's objects. The table is a function-local static
 * whose fixed set of names is filled by its constructor and never changed afterwards.
 * RegisterProvider, GetProvider, CheckProvider and ProviderNames each hold the table's mutex for
 * the whole lookup, and FindDesc relies on that lock being held. Providers are accepted only for
 * names already in the table. The three Set*Props methods forward to ApplyOptions with the
 * provider's own table, target flag and name, and pass each value to the object's SetProp.
 */
#include "data_access/provider/provider_registry.h"

#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/text_encoding.h"

namespace data_access {

// --- TUniProvider ------------------------------------------------------------------------------

void TUniProvider::SetConnectionProps(TCRConnection& connection,
                                      const std::vector<platform::String>& lines) const {
    // Only options flagged otConnection reach the connection, and lines prefixed with another
    // provider's name are dropped.
    ApplyOptions(
        ConnectionOptions(), otConnection, GetProviderName(), lines,
        [&connection](int prop, const TPropValue& value) { connection.SetProp(prop, value); });
}

void TUniProvider::SetCommandProps(TCRCommand& command,
                                   const std::vector<platform::String>& lines) const {
    ApplyOptions(SQLOptions(), otCommand, GetProviderName(), lines,
                 [&command](int prop, const TPropValue& value) { command.SetProp(prop, value); });
}

void TUniProvider::SetRecordSetProps(TCRRecordSet& recordSet,
                                     const std::vector<platform::String>& lines) const {
    ApplyOptions(
        DataSetOptions(), otRecordSet, GetProviderName(), lines,
        [&recordSet](int prop, const TPropValue& value) { recordSet.SetProp(prop, value); });
}

// --- TUniProviderDesc --------------------------------------------------------------------------

platform::String TUniProviderDesc::UnitName() const {
    // For example "Oracle" gives "OracleUniProvider", and "SQL Server" uses its short name to give
    // "SQLServerUniProvider".
    return ProviderShortName + u"UniProvider";
}

platform::String TUniProviderDesc::ComponentName() const {
    return u"T" + UnitName();
}

// --- TUniProviders -----------------------------------------------------------------------------

namespace {

// Without a short name, the short name is the provider name itself.
TUniProviderDesc MakeDesc(const char16_t* name, const char16_t* shortName = nullptr) {
    TUniProviderDesc desc;
    desc.ProviderName = name;
    desc.ProviderShortName = shortName ? shortName : name;
    return desc;
}

// Every description, in the fixed order.
struct TRegistry {
    TRegistry() {
        for (const char16_t* name : {u"Access", u"Advantage", u"ASE", u"DB2", u"DBF", u"InterBase",
                                     u"MySQL", u"NexusDB", u"ODBC", u"Oracle", u"PostgreSQL"}) {
            Descs.push_back(MakeDesc(name));
        }
        // This is the only name with a blank, so it is the only one given a separate short name.
        Descs.push_back(MakeDesc(u"SQL Server", u"SQLServer"));
        Descs.push_back(MakeDesc(u"SQLite"));
    }

    std::mutex Lock;
    std::vector<TUniProviderDesc> Descs;
};

// The registry, filled on first use.
TRegistry& Registry() {
    // A function-local static is constructed once, on the first call, and that initialization is
    // thread-safe in C++11 and later.
    static TRegistry registry;
    return registry;
}

// The description of that name (trimmed, ignoring a to z case); the caller holds the lock.
TUniProviderDesc* FindDesc(TRegistry& registry, platform::StringView name) {
    // The lookup trims and ignores case, so " mysql " finds "MySQL".
    const platform::StringView trimmed = platform::Trim(name);
    for (TUniProviderDesc& desc : registry.Descs) {
        if (platform::AsciiSameText(desc.ProviderName, trimmed)) {
            return &desc;
        }
    }
    return nullptr;
}

[[noreturn]] void InvalidProviderName(platform::StringView name) {
    throw platform::EDatabaseError(
        platform::Format("%s is not a valid provider name", platform::Utf16ToUtf8(name).c_str()));
}

}  // namespace

void TUniProviders::RegisterProvider(std::unique_ptr<TUniProvider> provider) {
    platform::Assert(provider != nullptr, "No provider");
    // The name is read before the lock is taken, so the provider's own code never runs under it.
    const platform::String name = provider->GetProviderName();
    TRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    TUniProviderDesc* desc = FindDesc(registry, name);
    // For an unknown name, the exception destroys the provider that was passed in.
    if (!desc) {
        InvalidProviderName(name);
    }
    // A later registration of the same name is ignored, and its object is destroyed on return.
    // Pointers handed out for the first provider therefore stay valid.
    if (!desc->Provider) {
        desc->Provider = std::move(provider);
    }
}

TUniProvider* TUniProviders::GetProvider(platform::StringView name) {
    TRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    const TUniProviderDesc* desc = FindDesc(registry, name);
    // A known name with no registered provider also gives nullptr.
    return desc ? desc->Provider.get() : nullptr;
}

TUniProvider& TUniProviders::CheckProvider(platform::StringView name) {
    // The trimmed name is used both for the empty check and in the error messages.
    const platform::StringView trimmed = platform::Trim(name);
    if (trimmed.empty()) {
        throw platform::EDatabaseError("Provider is not defined");
    }
    TRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    const TUniProviderDesc* desc = FindDesc(registry, trimmed);
    if (!desc) {
        InvalidProviderName(trimmed);
    }
    if (!desc->Provider) {
        throw platform::EDatabaseError(platform::Format(
            "%s provider is not registered. You should add the %s unit to the uses clause of any "
            "unit in your project or place the %s component on the form.",
            platform::Utf16ToUtf8(desc->ProviderName).c_str(),
            platform::Utf16ToUtf8(desc->UnitName()).c_str(),
            platform::Utf16ToUtf8(desc->ComponentName()).c_str()));
    }
    // The reference outlives the lock because registered providers are never replaced or removed.
    return *desc->Provider;
}

std::vector<platform::String> TUniProviders::ProviderNames() {
    TRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    std::vector<platform::String> names;
    // The list includes the names of providers that were never registered.
    names.reserve(registry.Descs.size());
    for (const TUniProviderDesc& desc : registry.Descs) {
        names.push_back(desc.ProviderName);
    }
    return names;
}

}  // namespace data_access
