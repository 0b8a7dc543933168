/*
 * Builds seeded, randomized restaurant database contents for service tests, plus the schema they
 * are loaded into. MakeSchema splits db/schema.sql into statements and created-table names, and
 * can rewrite number columns as nullable VARCHAR(20) so they can hold arbitrary text.
 * GenerateRestaurant runs a TGenerator, which emits one multi-row insert per non-empty table and a
 * separate insert of print jobs. Generation order matters: printers, menu, tables, orders and
 * items record ids that later tables pick from, so most references hit existing rows and some
 * deliberately miss.
 */
#include "tests/app/window/restaurant_generator.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>

namespace service_test {

namespace {

// A number column's definition, up to its comma: the ids are AUTO_INCREMENT and never match.
const std::regex NumberColumn(R"(^(\s+\w+ )INT( NOT NULL| NULL)?( DEFAULT -?[0-9]+)?(,?)$)");
const std::regex CreateTable(R"(CREATE TABLE IF NOT EXISTS (\w+))");

// Lines with AUTO_INCREMENT stay as they are. Any other INT definition keeps its indent and name
// ($1) and its trailing comma ($4), but loses NOT NULL and DEFAULT: "  port INT NOT NULL DEFAULT
// 0," becomes "  port VARCHAR(20) NULL,". Lines that do not match come back unchanged.
std::string TextColumns(const std::string& line) {
    if (line.find("AUTO_INCREMENT") != std::string::npos) {
        return line;
    }
    return std::regex_replace(line, NumberColumn, "$1VARCHAR(20) NULL$4");
}

// A value as it goes into a statement: NULL or a quoted text.
using TValue = std::optional<std::string>;

// Quotes and backslashes are doubled, so O'Neil becomes 'O''Neil'. An empty text gives '' rather
// than NULL.
std::string Literal(const TValue& value) {
    if (!value) {
        return "NULL";
    }
    std::string quoted = "'";
    for (const char c : *value) {
        if (c == '\'' || c == '\\') {
            quoted += c;
        }
        quoted += c;
    }
    return quoted + "'";
}

// Rows are joined into a single statement, for example "insert into menu (id, name) values ('1',
// 'x'), ('2', NULL)". Nothing checks that a row's value count matches the columns, and callers
// pass non-empty rows.
std::string Insert(const std::string& table, const std::string& columns,
                   const std::vector<std::vector<TValue>>& rows) {
    std::string sql = "insert into " + table + " (" + columns + ") values ";
    for (std::size_t row = 0; row < rows.size(); ++row) {
        sql += row == 0 ? "(" : ", (";
        for (std::size_t field = 0; field < rows[row].size(); ++field) {
            sql += (field == 0 ? "" : ", ") + Literal(rows[row][field]);
        }
        sql += ")";
    }
    return sql;
}

// The letters of names, one UTF-8 character each.
std::vector<std::string> Letters(const std::string& text) {
    std::vector<std::string> letters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The character length comes from the lead byte: below 0x80 is one byte, up to 0xDF two,
        // up to 0xEF three, and anything else four. Each Cyrillic letter here takes two bytes.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        letters.push_back(text.substr(i, length));
        i += length;
    }
    return letters;
}

// The two trailing spaces make blanks appear inside names, at 2 draws out of 54 for Latin.
const std::vector<std::string> Latin =
    Letters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ  ");
const std::vector<std::string> Cyrillic =
    Letters("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ  ");

// Includes variants that differ only in case, in a trailing space or in script, and an empty name,
// so printers are not always matched exactly.
const std::vector<std::string> PrinterNames = {"KASSA",  "CONTROL", "KITCHEN", "BAR", "kassa",
                                               "KASSA ", "",        "Control", "Бар", "kitchen"};

class TGenerator {
public:
    // With number columns FNearTexts stays 0, and Chance(0) is never true, so Number returns plain
    // digits. With text columns one rate of 4, 8 or 20 percent holds for the whole restaurant.
    TGenerator(std::uint32_t seed, TColumns columns) : FRandom(seed) {
        if (columns == TColumns::Texts) {
            FNearTexts = Pick(std::vector<int>{4, 8, 20});
        }
    }

    // Each table's rows draw from the one engine in call order. Reordering these calls changes
    // what a given seed produces and can break references, since Items and Jobs read fields set by
    // earlier calls.
    TRestaurant Generate() {
        TRestaurant restaurant;
        auto add = [&](const std::string& table, const std::string& columns,
                       const std::vector<std::vector<TValue>>& rows) {
            if (!rows.empty()) {
                restaurant.Tables.push_back(Insert(table, columns, rows));
            }
        };
        add("settings", "name, value", Settings());
        add("printers", "id, name, port", Printers());
        add("menu", "id, name", Menu());
        // Counts may be 0 here; add then skips the table entirely.
        add("cat_tables", "id, name", Named(Between(1, 3), 4));
        add("tables", "id, name, procent, cat_tables", Tables());
        add("users", "id, name, discount", Clients(Between(0, 3)));
        add("clients", "id, name, discount", Clients(Between(0, 1)));
        add("type_pay", "id, name", Named(Between(0, 3), 4));
        add("zakaz", "id, date_open, date_close, client, podzakaz, status, tables, waitres",
            Orders());
        add("podzakaz", "id, zakaz, podzakaz, menu, kolvo, price, printer, name_menu, waitres",
            Items());
        add("pay", "id, zakaz, type_pay, cash_pay", Payments());
        const auto jobs = Jobs();
        // Jobs always has 3 to 8 rows, so this insert is never empty. JobCount lets tests know how
        // many jobs to expect.
        restaurant.Jobs = Insert("print", "id, type, status, zakaz, podzakaz", jobs);
        restaurant.JobCount = int(jobs.size());
        return restaurant;
    }

private:
    // Both bounds are inclusive.
    int Between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(FRandom);
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& values) {
        // The vector must be non-empty. Callers guard FPrinters and pick only from lists that are
        // never empty.
        return values.at(std::size_t(Between(0, int(values.size()) - 1)));
    }

    // count ascending ids from first on, now and then with a gap of up to maxGap - 1 ids.
    std::vector<int> Ids(int count, int first, int maxGap) {
        std::vector<int> ids;
        int id = first;
        for (int i = 0; i < count; ++i) {
            ids.push_back(id);
            id += Chance(30) ? Between(2, maxGap) : 1;
        }
        return ids;
    }

    // Ids are never altered, matching the AUTO_INCREMENT columns that TextColumns leaves as
    // numbers.
    static TValue Id(int id) { return std::to_string(id); }

    // A number column's value; with text columns now and then a text near it, or none at all.
    TValue Number(int value) {
        const std::string text = std::to_string(value);
        if (!Chance(FNearTexts)) {
            return text;
        }
        switch (Between(0, 7)) {
            case 0:
                return "0" + text;
            case 1:
                return " " + text;
            case 2:
                return text + " ";
            case 3:
                return text + ".5";
            case 4:
                return std::string("abc");
            case 5:
                return std::string();
            case 6:
                return "+" + text;
            default:
                return std::nullopt;
        }
    }
    // A number column that admits NULL.
    TValue NullableNumber(int value, int nullPercent) {
        // This NULL does not depend on FNearTexts, so it also occurs with number columns.
        return Chance(nullPercent) ? std::nullopt : Number(value);
    }

    // Names of 0 to 50 characters, often near the lengths at which dish names are split.
    TValue Name(int longest = 50) {
        const int length =
            Chance(25) ? std::min(longest, Pick(std::vector<int>{0, 14, 15, 16, 44, 45, 46}))
                       : Between(0, longest);
        const int script = Between(0, 2);
        std::string name;
        for (int i = 0; i < length; ++i) {
            const bool cyrillic = script == 1 || (script == 2 && Chance(50));
            name += Pick(cyrillic ? Cyrillic : Latin);
        }
        if (Chance(3)) {
            name += "'";
        }
        return name;
    }

    std::vector<std::vector<TValue>> Named(int count, int maxGap) {
        std::vector<std::vector<TValue>> rows;
        for (int id : Ids(count, Between(1, 3), maxGap)) {
            rows.push_back({Id(id), Name(20)});
        }
        return rows;
    }

    // Most values are fixed. Shuffling varies only the row order.
    std::vector<std::vector<TValue>> Settings() {
        std::vector<std::vector<TValue>> rows = {
            {"oragnization", Name(30)}, {"title", Name(30)},       {"printer_timer", "3"},
            {"printer_total", "0"},     {"name_check_left", "40"}, {"title_check_left", "60"},
        };
        // Only "1" prints the control copies; a missing row reads as empty text.
        const std::vector<TValue> controls = {"1", "1", "1", "0", " 1", "", std::nullopt};
        // "1" comes up 3 times in 7. A nullopt pick leaves out the control_printer row.
        const TValue control = Pick(controls);
        if (control) {
            rows.push_back({"control_printer", control});
        }
        std::shuffle(rows.begin(), rows.end(), FRandom);
        return rows;
    }

    // 3% of restaurants have no printers, and FPrinters then stays empty. KASSA and CONTROL are
    // added before the count is applied, so a count of 1 can still yield 2 printers.
    std::vector<std::vector<TValue>> Printers() {
        std::vector<std::vector<TValue>> rows;
        if (Chance(3)) {
            return rows;
        }
        std::vector<std::string> names;
        if (Chance(92)) {
            names.push_back("KASSA");
        }
        if (Chance(80)) {
            names.push_back("CONTROL");
        }
        const int count = Between(1, 6);
        while (int(names.size()) < count) {
            names.push_back(Pick(PrinterNames));
        }
        std::shuffle(names.begin(), names.end(), FRandom);
        const std::vector<int> ids = Ids(int(names.size()), Between(1, 3), 3);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // 0 to 3 are the recorded printers, 7 lies beyond them, -1 is the default printer.
            const int port = Chance(6) ? 7 : Chance(6) ? -1 : Between(0, 3);
            rows.push_back({Id(ids[i]), names[i], Number(port)});
        }
        FPrinters = ids;
        return rows;
    }

    // Dishes with ids between 1 and up to 15; now and then no menu at all.
    std::vector<std::vector<TValue>> Menu() {
        std::vector<std::vector<TValue>> rows;
        // FMenuEnd is set even when no menu is written, because Items still draws dish ids 1 to
        // FMenuEnd + 2. The last two ids never exist, and each id below has a 30% chance of a
        // hole.
        FMenuEnd = Between(4, 15);
        if (Chance(4)) {
            return rows;
        }
        for (int id = 1; id <= FMenuEnd; ++id) {
            if (Chance(70)) {
                rows.push_back({Id(id), Name()});
            }
        }
        return rows;
    }

    std::vector<std::vector<TValue>> Tables() {
        std::vector<std::vector<TValue>> rows;
        // FTables is never empty (1 to 4 ids), which Orders relies on when picking from it.
        FTables = Ids(Between(1, 4), Between(1, 2), 3);
        for (int id : FTables) {
            rows.push_back({Id(id), Name(10), Number(Between(0, 20)), Number(Between(1, 4))});
        }
        return rows;
    }

    std::vector<std::vector<TValue>> Clients(int count) {
        std::vector<std::vector<TValue>> rows;
        for (int id : Ids(count, Between(1, 2), 3)) {
            // The discount is NULL 30% of the time.
            rows.push_back({Id(id), Name(20), NullableNumber(Between(0, 15), 30)});
        }
        return rows;
    }

    std::vector<std::vector<TValue>> Orders() {
        std::vector<std::vector<TValue>> rows;
        FOrders = Ids(Between(2, 5), Between(1, 6), 5);
        for (int id : FOrders) {
            // Opening times fall within 30 days, in seconds, after a fixed base. Closing is up to
            // two hours later, or NULL 10% of the time.
            const int opened = 1765360800 + Between(0, 30 * 86400);
            // client: none, one of the users or one that is missing; tables likewise.
            rows.push_back({Id(id), Number(opened), NullableNumber(opened + Between(0, 7200), 10),
                            NullableNumber(Between(1, 5), 40), NullableNumber(Between(1, 3), 50),
                            Chance(50) ? "open" : "close",
                            Number(Chance(85) ? Pick(FTables) : Between(1, 6)), Name(20)});
        }
        return rows;
    }

    // Item rows of all orders mixed in one id range, a few of orders that do not exist, naming
    // dishes and printers that may be missing; batches 1 to 3 recur in every order.
    std::vector<std::vector<TValue>> Items() {
        std::vector<std::vector<TValue>> rows;
        for (int id : Ids(Between(8, 25), Between(1, 5), 3)) {
            const int order = Chance(88) ? Pick(FOrders) : Between(1, 25);
            const int batch = Between(1, 3);
            FBatches.emplace_back(order, batch);
            const int printer = !FPrinters.empty() && Chance(85) ? Pick(FPrinters) : Between(1, 9);
            rows.push_back({Id(id), Number(order), Number(batch), Number(Between(1, FMenuEnd + 2)),
                            Number(Between(-3, 5)), Number(Between(0, 5000)), Number(printer),
                            Name(20), Name(10)});
        }
        return rows;
    }

    // Paid amounts, change (negative) and zero amounts, mostly none to three of each order,
    // mixed in one id range with a few of orders that do not exist.
    std::vector<std::vector<TValue>> Payments() {
        // Each order gets no payment 15% of the time and otherwise 1 to 3. Up to 2 more go to
        // orders in 1 to 25. Shuffling before ids are assigned spreads one order's payments across
        // the id range.
        std::vector<int> orders;
        for (int order : FOrders) {
            for (int n = Chance(15) ? 0 : Between(1, 3); n > 0; --n) {
                orders.push_back(order);
            }
        }
        for (int n = Between(0, 2); n > 0; --n) {
            orders.push_back(Between(1, 25));
        }
        std::shuffle(orders.begin(), orders.end(), FRandom);
        std::vector<std::vector<TValue>> rows;
        const std::vector<int> ids = Ids(int(orders.size()), Between(1, 4), 4);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const int kind = Between(0, 5);
            // One kind in six is 0, one is change from -1 to -2000, and four are 100 to 20000.
            const int amount = kind == 0 ? 0 : kind == 1 ? -Between(1, 2000) : Between(100, 20000);
            rows.push_back({Id(ids[i]), Number(orders[i]), Number(Between(1, 5)), Number(amount)});
        }
        return rows;
    }

    std::vector<std::vector<TValue>> Jobs() {
        std::vector<std::vector<TValue>> rows;
        static const std::vector<std::string> types = {"podzakaz", "predcheck", "zakaz_close"};
        for (int id : Ids(Between(3, 8), Between(1, 5), 3)) {
            // A type the service does not print is left alone.
            const std::string type = Chance(5) ? "Predcheck" : Pick(types);
            // Missing orders here come from 26 to 40, above the 1 to 25 range used for missing
            // orders in Items and Payments.
            const int order = Chance(88) ? Pick(FOrders) : Between(26, 40);
            TValue batch;
            // For podzakaz jobs, 60% use a batch the order has items in, 20% a batch from 1 to 5,
            // and 20% NULL. Other job types carry a batch 30% of the time.
            if (type == "podzakaz") {
                const int kind = Between(0, 9);
                if (kind < 6) {
                    batch = Number(BatchOf(order));
                } else if (kind < 8) {
                    batch = Number(Between(1, 5));
                }
            } else if (Chance(30)) {
                batch = Number(Between(1, 3));
            }
            rows.push_back({Id(id), type, Chance(90) ? "no" : "yes", Number(order), batch});
        }
        return rows;
    }

    // A batch the order has items in, when it has any.
    int BatchOf(int order) {
        std::vector<int> batches;
        for (const auto& [itemOrder, batch] : FBatches) {
            if (itemOrder == order) {
                batches.push_back(batch);
            }
        }
        return batches.empty() ? Between(1, 3) : Pick(batches);
    }

    // The only source of randomness, so one seed fixes every draw. Distribution results may still
    // differ between standard libraries.
    std::mt19937 FRandom;
    // Per cent of the number values that are other texts: none with number columns, and with
    // text columns a rate of the restaurant's, so that some are full of them.
    int FNearTexts = 0;
    std::vector<int> FPrinters;
    std::vector<int> FTables;
    int FMenuEnd = 0;
    std::vector<int> FOrders;
    std::vector<std::pair<int, int>> FBatches;
};

}  // namespace

// The file is read from VX26_SOURCE_DIR. Only lines starting with "--" in the first column are
// skipped.
TSchema MakeSchema(TColumns columns) {
    std::ifstream file(std::string(VX26_SOURCE_DIR) + "/db/schema.sql");
    if (!file) {
        throw std::runtime_error("db/schema.sql not found");
    }
    TSchema schema;
    std::string line;
    std::string statement;
    int textColumns = 0;
    while (std::getline(file, line)) {
        if (line.starts_with("--")) {
            continue;
        }
        if (columns == TColumns::Texts) {
            const std::string typed = TextColumns(line);
            // Counts only lines that actually changed. The check below then rejects any remaining
            // INT word on a line without AUTO_INCREMENT.
            textColumns += typed != line;
            line = typed;
            // A column written another way must not quietly stay a number.
            if (std::regex_search(line, std::regex(R"(\bINT\b)")) &&
                line.find("AUTO_INCREMENT") == std::string::npos) {
                throw std::runtime_error("db/schema.sql: no text column made of: " + line);
            }
        }
        statement += line + "\n";
        // A statement ends at a line ending in ";". Text after the last such line is dropped.
        if (line.ends_with(";")) {
            // Drops the ";" and the "\n" just appended, so stored statements carry no terminator.
            statement.resize(statement.size() - 2);
            std::smatch table;
            if (std::regex_search(statement, table, CreateTable)) {
                schema.Tables.push_back(table[1]);
            }
            schema.Statements.push_back(statement);
            statement.clear();
        }
    }
    // Texts mode fails if no column was converted, rather than silently producing number columns.
    if (columns == TColumns::Texts && textColumns == 0) {
        throw std::runtime_error("db/schema.sql: no number column found to make a text column");
    }
    return schema;
}

// The same seed and columns give the same restaurant within one standard library.
TRestaurant GenerateRestaurant(std::uint32_t seed, TColumns columns) {
    return TGenerator(seed, columns).Generate();
}

}  // namespace service_test
