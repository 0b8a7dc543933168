/*
 * Builds the benchmark's restaurant data and job lists. TRestaurant collects INSERT statements for
 * orders, their dish rows and payments, and records the number of distinct dishes in each order as
 * its bill lines. Batch, Bill and Closing make jobs with their document counts for each printer,
 * QueueStatement turns a job into the print row that queues it, and DocumentsOf adds up what a
 * list of jobs should print on each printer.
 */
#include "bench/spool_workload.h"

#include <map>
#include <set>

namespace bench {

// Listed in the TSpoolPrinter enum's order, so an enum value indexes its name.
const std::array<const char*, PrinterCount> SpoolPrinterNames = {"KASSA", "KITCHEN", "BAR",
                                                                 "CONTROL"};

namespace {

// db/sample.sql's dishes: 1 to 5 go to the kitchen, 6 to 8 to the bar (by their printers ids).
constexpr int KitchenPrinterId = 2;
constexpr int BarPrinterId = 3;
int KitchenDish(int n) {
    // KitchenDish cycles through dishes 1 to 5 and BarDish through 6 to 8, so consecutive n give
    // different dishes.
    return n % 5 + 1;
}
int BarDish(int n) {
    return n % 3 + 6;
}

constexpr int BacklogOrders = 20;
constexpr int ClosedOrders = 10;
constexpr int FirstBacklogOrder = 101;
constexpr int OutageOrders = 20;
constexpr int OutageBatches = 3;
constexpr int FirstOutageOrder = 201;
constexpr int BillOrder = 300;
// Unix seconds of an evening; the tickets print them as local times.
constexpr long long Evening = 1765375200;

struct TItem {
    int Batch;
    int Dish;
};

class TRestaurant {
public:
    void Order(int id, bool closed, const std::vector<TItem>& items) {
        // Each order opens one minute after the previous id; a closed one closes an hour later,
        // and client, table (1 to 4) and last batch are derived from the id and items.
        const long long opened = Evening + id * 60;
        Rows.push_back(
            "INSERT INTO zakaz (id, date_open, date_close, client, podzakaz, status, "
            "tables, waitres) VALUES (" +
            std::to_string(id) + ", " + std::to_string(opened) + ", " +
            (closed ? std::to_string(opened + 3600) : "NULL") + ", " +
            (id % 3 == 0 ? "1" : "NULL") + ", " +
            std::to_string(items.empty() ? 0 : items.back().Batch) + ", '" +
            (closed ? "closed" : "open") + "', " + std::to_string(id % 4 + 1) + ", '')");
        std::string values;
        std::set<int> dishes;
        for (const TItem& item : items) {
            // A dish counts as a bar dish when its id is BarDish's lowest value or above, i.e. 6
            // or more.
            const bool bar = item.Dish >= BarDish(0);
            values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " +
                      std::to_string(item.Batch) + ", " + std::to_string(item.Dish) + ", " +
                      std::to_string(1 + item.Dish % 2) + ", " +
                      std::to_string(1000 + 100 * item.Dish) + ", " +
                      std::to_string(bar ? BarPrinterId : KitchenPrinterId) + ")";
            dishes.insert(item.Dish);
        }
        Rows.push_back(
            "INSERT INTO podzakaz (zakaz, podzakaz, menu, kolvo, price, printer) VALUES " + values);
        if (closed) {
            Rows.push_back("INSERT INTO pay (zakaz, type_pay, cash_pay) VALUES (" +
                           std::to_string(id) + ", 2, 5000), (" + std::to_string(id) +
                           ", 1, 10000), (" + std::to_string(id) + ", 1, -300)");
        }
        // Lines counts distinct dishes, so a dish repeated in an order counts once: backlog orders
        // have three different kitchen dishes and two different bar dishes, giving 5.
        Lines[id] = int(dishes.size());
    }

    std::vector<std::string> Rows;
    // The dish lines of each order's bill.
    std::map<int, int> Lines;
};

TSpoolJob Batch(int order, int batch, bool bar) {
    TSpoolJob job{"podzakaz", order, batch};
    // Every batch prints a kitchen ticket and a control ticket; the bar ticket is optional.
    job.Documents[Kitchen] = 1;
    job.Documents[Bar] = bar ? 1 : 0;
    job.Documents[Control] = 1;
    return job;
}

TSpoolJob Bill(int order, int lines) {
    TSpoolJob job{"predcheck", order};
    // A guest bill prints two documents on KASSA and nothing elsewhere.
    job.Documents[Kassa] = 2;
    job.BillLines = lines;
    return job;
}

TSpoolJob Closing(int order) {
    TSpoolJob job{"zakaz_close", order};
    job.Documents[Kassa] = 1;
    job.Documents[Control] = 1;
    return job;
}

}  // namespace

std::string QueueStatement(const TSpoolJob& job) {
    return "INSERT INTO print (type, status, zakaz, podzakaz) VALUES ('" + job.Type + "', 'no', " +
           std::to_string(job.Order) + ", " +
           (job.Batch > 0 ? std::to_string(job.Batch) : std::string("NULL")) + ")";
}

TSpoolWorkload MakeSpoolWorkload() {
    TRestaurant restaurant;
    TSpoolWorkload workload;
    // Each order sends two kitchen dishes and a drink, then a dish and a drink more; half of
    // them are billed and closed after their second batch.
    for (int i = 0; i < BacklogOrders; ++i) {
        // The first ClosedOrders orders, 101 to 110, are closed, with payments.
        restaurant.Order(FirstBacklogOrder + i, i < ClosedOrders,
                         {{1, KitchenDish(i)},
                          {1, KitchenDish(i + 1)},
                          {1, BarDish(i)},
                          {2, KitchenDish(i + 2)},
                          {2, BarDish(i + 1)}});
        workload.Backlog.push_back(Batch(FirstBacklogOrder + i, 1, true));
    }
    // All first batches come before any second batch; then each order gets its second batch,
    // followed by a bill and a closing for closed orders: 20 + 20 + 10 + 10 = 60 jobs.
    for (int i = 0; i < BacklogOrders; ++i) {
        const int order = FirstBacklogOrder + i;
        workload.Backlog.push_back(Batch(order, 2, true));
        if (i < ClosedOrders) {
            workload.Backlog.push_back(Bill(order, restaurant.Lines.at(order)));
            workload.Backlog.push_back(Closing(order));
        }
    }
    for (int j = 0; j < OutageOrders; ++j) {
        std::vector<TItem> items;
        for (int batch = 1; batch <= OutageBatches; ++batch) {
            // n numbers the outage batches 0 to 59 across orders, so the bar ticket alternates
            // overall: order 0's batches 1 and 3 have one, order 1's batch 2 does, giving 30 in
            // all.
            const int n = j * OutageBatches + batch - 1;
            items.push_back({batch, KitchenDish(j + batch)});
            if (n % 2 == 0) {
                items.push_back({batch, BarDish(j + batch)});
            }
            workload.Outage.push_back(Batch(FirstOutageOrder + j, batch, n % 2 == 0));
        }
        restaurant.Order(FirstOutageOrder + j, false, items);
    }
    // The bill's order has one kitchen dish and one drink, so its bill has 2 lines.
    restaurant.Order(BillOrder, false, {{1, KitchenDish(1)}, {1, BarDish(1)}});
    workload.Bill = Bill(BillOrder, restaurant.Lines.at(BillOrder));
    workload.Rows = std::move(restaurant.Rows);
    return workload;
}

std::array<int, PrinterCount> DocumentsOf(const std::vector<TSpoolJob>& jobs) {
    std::array<int, PrinterCount> documents = {};
    for (const TSpoolJob& job : jobs) {
        for (int printer = 0; printer < PrinterCount; ++printer) {
            documents[printer] += job.Documents[printer];
        }
    }
    return documents;
}

}  // namespace bench
