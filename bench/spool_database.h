#pragma once

#include <string>

#include "data_access/components/uni.h"

namespace bench {

// The benchmark's own connection to the restaurant's database, through the project's client: it
// plays the ordering side (queues jobs) and watches the queue (how many are pending).
class TSpoolDatabase {
public:
    // Needs the MySQL provider registered; connects at the first statement.
    TSpoolDatabase(const std::string& host, int port, const std::string& database);

    void Execute(const std::string& sql);
    // The first column of the first row, as a number.
    long long Number(const std::string& sql);

private:
    data_access::TUniConnection FConnection;
    data_access::TUniSQL FCommand;
    data_access::TUniQuery FQuery;
};

// Runs the statements of the text with the mariadb client, in the database when one is named;
// throws std::runtime_error when the client fails.
void LoadWithClient(const std::string& host, int port, const std::string& database,
                    const std::string& sql);
// The database made anew with db/schema.sql and db/sample.sql's restaurant in it, through the
// mariadb client.
void LoadSampleRestaurant(const std::string& host, int port, const std::string& database);

}  // namespace bench
