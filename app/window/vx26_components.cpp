/*
 * Builds the window's database components from two tables: InitialSQL gives each of the twelve
 * queries its start-up text, and MemoBindings binds each memo to a query's data source and a
 * field. CreateComponents must run first. It makes the connection, each query with its data
 * source, UniSQL1, the reading strategy in FReading, and then the memos. LoadComponents then
 * finishes loading in the order the resource sets. The command timeout option is built once and
 * given to every query and to UniSQL1.
 */
#include "app/connection/connection_options.h"
#include "app/connection/sql_literal.h"
#include "app/window/vx26.h"
#include "platform/format_settings.h"

namespace app {

namespace {

// The queries' start-up texts, UniQuery1 to UniQuery12.
constexpr const char16_t* InitialSQL[12] = {
    u"select * from printers limit 1", u"select * from settings limit 1",
    u"select * from print limit 1",    u"select * from print limit 1",
    u"select * from zakaz limit 1",    u"select * from podzakaz limit 1",
    u"select * from tables limit 1",   u"select * from cat_tables limit 1",
    u"select * from pay limit 1",      u"select * from menu limit 1",
    u"select * from type_pay limit 1", u"select * from clients limit 1",
};

// DBMemo1 to DBMemo43 in order: the query each shows and its field.
struct TMemoBinding {
    // Query is the 1-based number of the query whose data source the memo shows, and Field is the
    // column it displays.
    TMemo Memo;
    int Query;
    const char16_t* Field;
};
// Row i must hold memo i+1, because Memo(TMemo) indexes DBMemo by the enum value. PrintersId comes
// late, as memo 42, yet it still reads query 1.
constexpr TMemoBinding MemoBindings[43] = {
    {TMemo::PrintersPort, 1, u"port"},
    {TMemo::PrintersName, 1, u"name"},
    {TMemo::SettingsValue, 2, u"value"},
    {TMemo::QueueId, 3, u"id"},
    {TMemo::QueuePodzakaz, 3, u"podzakaz"},
    {TMemo::QueueStatus, 3, u"status"},
    {TMemo::QueueType, 3, u"type"},
    {TMemo::QueueZakaz, 3, u"zakaz"},
    {TMemo::JobId, 4, u"id"},
    {TMemo::JobPodzakaz, 4, u"podzakaz"},
    {TMemo::JobStatus, 4, u"status"},
    {TMemo::JobType, 4, u"type"},
    {TMemo::JobZakaz, 4, u"zakaz"},
    {TMemo::ZakazId, 5, u"id"},
    {TMemo::ZakazDateOpen, 5, u"date_open"},
    {TMemo::ZakazDateClose, 5, u"date_close"},
    {TMemo::ZakazClient, 5, u"client"},
    {TMemo::ZakazPodzakaz, 5, u"podzakaz"},
    {TMemo::ZakazStatus, 5, u"status"},
    {TMemo::ZakazTables, 5, u"tables"},
    {TMemo::ZakazWaitres, 5, u"waitres"},
    {TMemo::PodzakazId, 6, u"id"},
    {TMemo::PodzakazKolvo, 6, u"kolvo"},
    {TMemo::PodzakazMenu, 6, u"menu"},
    {TMemo::PodzakazNameMenu, 6, u"name_menu"},
    {TMemo::PodzakazPodzakaz, 6, u"podzakaz"},
    {TMemo::PodzakazPrice, 6, u"price"},
    {TMemo::PodzakazPrinter, 6, u"printer"},
    {TMemo::PodzakazWaitres, 6, u"waitres"},
    {TMemo::PodzakazZakaz, 6, u"zakaz"},
    {TMemo::TablesProcent, 7, u"procent"},
    {TMemo::TablesName, 7, u"name"},
    {TMemo::TablesCatTables, 7, u"cat_tables"},
    {TMemo::CatTablesName, 8, u"name"},
    {TMemo::PayTypePay, 9, u"type_pay"},
    {TMemo::PayCashPay, 9, u"cash_pay"},
    {TMemo::PayId, 9, u"id"},
    {TMemo::PayZakaz, 9, u"zakaz"},
    {TMemo::MenuId, 10, u"id"},
    {TMemo::MenuName, 10, u"name"},
    {TMemo::TypePayName, 11, u"name"},
    {TMemo::PrintersId, 1, u"id"},
    {TMemo::UsersDiscount, 12, u"discount"},
};

// Checked at compile time: a row moved out of enum order stops the build instead of binding a memo
// to the wrong field.
constexpr bool InMemoOrder() {
    for (std::size_t i = 0; i < std::size(MemoBindings); ++i) {
        if (int(MemoBindings[i].Memo) != int(i + 1)) {
            return false;
        }
    }
    return true;
}
static_assert(InMemoOrder());

// Turns a 0-based array index into the 1-based component name: Numbered(u"UniQuery", 0) gives
// "UniQuery1".
platform::String Numbered(const char16_t* prefix, std::size_t index) {
    return prefix + platform::IntToStr(std::int64_t(index + 1));
}

}  // namespace

// The components as the window's resource makes them: properties first, with Connected and
// Active only recorded, then bindings.
void TForm1::CreateComponents(const TServiceSettings& settings) {
    UniConnection1.BeginLoading();
    SetUpConnection(UniConnection1, settings);
    QuoteForEachSession(UniConnection1);
    // Inside BeginLoading this only records the wish to connect; the connection is made in
    // LoadComponents.
    UniConnection1.SetConnected(true);
    // One option text built from settings.CommandTimeout, added to each of the twelve queries
    // below and to UniSQL1.
    const platform::String timeout = CommandTimeoutOption(settings.CommandTimeout);

    for (std::size_t i = 0; i < UniQuery.size(); ++i) {
        UniQuery[i] = std::make_unique<data_access::TUniQuery>(Numbered(u"UniQuery", i));
        data_access::TUniQuery& query = *UniQuery[i];
        query.BeginLoading();
        query.SetConnection(&UniConnection1);
        query.SQL().Add(InitialSQL[i]);
        query.SpecificOptions().Add(timeout);
        // As with the connection, this is only recorded during loading; the query opens when its
        // Loaded runs.
        query.SetActive(true);
        UniDataSource[i] =
            std::make_unique<data_access::TUniDataSource>(Numbered(u"UniDataSource", i));
        UniDataSource[i]->SetDataSet(&query);
    }
    UniSQL1.SetConnection(&UniConnection1);
    UniSQL1.SpecificOptions().Add(timeout);
    // LiteralReads picks between the two reading strategies. Only the set-based one is given the
    // timeout option.
    FReading = settings.LiteralReads ? MakeLiteralReading(*this) : MakeSetReading(*this, timeout);

    for (std::size_t i = 0; i < DBMemo.size(); ++i) {
        DBMemo[i] = std::make_unique<platform::TDBMemo>(Numbered(u"DBMemo", i));
        // The binding's Query number is 1-based, so the data source index is one less: QueueId
        // binds query 3, which is UniDataSource[2].
        DBMemo[i]->SetDataSource(UniDataSource.at(std::size_t(MemoBindings[i].Query - 1)).get());
        DBMemo[i]->SetDataField(MemoBindings[i].Field);
    }
}

// Components finish loading in resource order: UniQuery1 opens first and so connects the
// connection, which then finds itself connected; the other queries follow in number order.
void TForm1::LoadComponents() {
    UniQuery[0]->Loaded();
    UniConnection1.Loaded();
    // Starts at 1 because UniQuery1 was loaded above, before the connection.
    for (std::size_t i = 1; i < UniQuery.size(); ++i) {
        UniQuery[i]->Loaded();
    }
}

}  // namespace app
