#include "app/connection/cluster_node.h"

#include <map>

#include "app/connection/connection_options.h"
#include "app/settings/qt_text.h"
#include "platform/field.h"

namespace app {

namespace {

// The name and value rows of a SHOW statement.
std::map<QString, QString> Shown(data_access::TUniConnection& connection, int commandTimeout,
                                 platform::StringView sql) {
    data_access::TUniQuery query;
    query.SetConnection(&connection);
    query.SpecificOptions().Add(CommandTimeoutOption(commandTimeout));
    query.SQL().Add(platform::String(sql));
    query.Open();
    std::map<QString, QString> values;
    if (query.Fields().size() < 2) {
        return values;
    }
    for (query.First(); !query.Eof(); query.Next()) {
        values[Q(query.Fields()[0]->AsString()).toLower()] = Q(query.Fields()[1]->AsString());
    }
    return values;
}

}  // namespace

bool IsClusterNode(data_access::TUniConnection& connection, int commandTimeout) {
    const auto values = Shown(connection, commandTimeout, u"SHOW VARIABLES LIKE 'wsrep_on'");
    const auto found = values.find(QStringLiteral("wsrep_on"));
    return found != values.end() &&
           found->second.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
}

std::optional<QString> WhyNotServing(data_access::TUniConnection& connection, int commandTimeout) {
    if (!IsClusterNode(connection, commandTimeout)) {
        return std::nullopt;
    }
    auto values = Shown(connection, commandTimeout,
                        u"SHOW STATUS WHERE Variable_name IN ('wsrep_ready', "
                        u"'wsrep_local_state_comment')");
    const QString ready = values[QStringLiteral("wsrep_ready")];
    const QString state = values[QStringLiteral("wsrep_local_state_comment")];
    if (ready.compare(QLatin1String("ON"), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("a Galera node that is not ready (%1)")
            .arg(state.isEmpty() ? QStringLiteral("no state") : state);
    }
    if (state != QLatin1String("Synced")) {
        return QStringLiteral("a Galera node that is %1, not Synced").arg(state);
    }
    return std::nullopt;
}

}  // namespace app
