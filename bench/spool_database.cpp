/*
 * Gives the benchmark two ways to reach the database. TSpoolDatabase keeps one connection shared
 * by a command for statements without results and a query for single-number reads. LoadWithClient
 * pipes SQL text through popen into the mariadb client. LoadSampleRestaurant uses that client to
 * drop and recreate the database, then loads the schema and then the sample data, in that order.
 */
#include "bench/spool_database.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/field.h"
#include "platform/text_encoding.h"

namespace bench {

namespace {

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TSpoolDatabase::TSpoolDatabase(const std::string& host, int port, const std::string& database) {
    FConnection.SetProviderName(u"MySQL");
    FConnection.SetServer(platform::Utf8ToUtf16(host));
    FConnection.SetPort(port);
    FConnection.SetUsername(u"root");
    FConnection.SetDatabase(platform::Utf8ToUtf16(database));
    FConnection.LoginPrompt = false;
    FCommand.SetConnection(&FConnection);
    FQuery.SetConnection(&FConnection);
}

void TSpoolDatabase::Execute(const std::string& sql) {
    FCommand.SQL().Clear();
    FCommand.SQL().Add(platform::Utf8ToUtf16(sql));
    FCommand.Execute();
}

long long TSpoolDatabase::Number(const std::string& sql) {
    // Closing first lets the query be reused after an earlier read. Closing after the read leaves
    // no result set open.
    FQuery.Close();
    FQuery.SQL().Clear();
    FQuery.SQL().Add(platform::Utf8ToUtf16(sql));
    FQuery.Open();
    const std::string text = platform::Utf16ToUtf8(FQuery.Fields().at(0)->AsString());
    FQuery.Close();
    // std::stoll throws when the text does not start with a number.
    return std::stoll(text);
}

void LoadWithClient(const std::string& host, int port, const std::string& database,
                    const std::string& sql) {
    // popen runs this through the shell with host and database as given. An empty database leaves
    // the client without a default one, as the DROP/CREATE step needs.
    const std::string command = "mariadb --no-defaults --connect-timeout=10 -h " + host + " -P " +
                                std::to_string(port) + " -uroot " + database;
    FILE* const client = popen(command.c_str(), "w");
    if (!client) {
        throw std::runtime_error("cannot run " + command);
    }
    // Nothing between the open and the close throws.
    const bool written = std::fwrite(sql.data(), 1, sql.size(), client) == sql.size();
    // pclose runs before the write is judged, so the client is always closed. Its nonzero wait
    // status covers a client that exited with an error.
    if (pclose(client) != 0 || !written) {
        throw std::runtime_error(command + " failed");
    }
}

void LoadSampleRestaurant(const std::string& host, int port, const std::string& database) {
    // The schema must be in place before the sample rows load into it.
    LoadWithClient(host, port, "",
                   "DROP DATABASE IF EXISTS " + database + "; CREATE DATABASE " + database +
                       " CHARACTER SET utf8mb4;");
    LoadWithClient(host, port, database, FileText(VX26_SOURCE_DIR "/db/schema.sql"));
    LoadWithClient(host, port, database, FileText(VX26_SOURCE_DIR "/db/sample.sql"));
}

}  // namespace bench
