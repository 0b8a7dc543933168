#include <memory>
#include <stdexcept>

#include "bench/bench_client.h"
#include "data_access/mysql/my_connection.h"
#include "data_access/mysql/my_props.h"
#include "data_access/mysql/my_record_set.h"
#include "data_access/provider/cr_props.h"
#include "mysql_client/mysql_api.h"
#include "platform/text_encoding.h"

namespace bench {

namespace {

using mysql_client::PMYSQL;
using mysql_client::PMYSQL_RES;
using mysql_client::PMYSQL_ROW;

struct TCloseSession {
    void operator()(PMYSQL s) const { mysql_client::MyAPIDirect().mysql_close(s); }
};

struct TFreeResult {
    void operator()(PMYSQL_RES r) const { mysql_client::MyAPIDirect().mysql_free_result(r); }
};

using TSession = std::unique_ptr<mysql_client::TMySqlSession, TCloseSession>;
using TResult = std::unique_ptr<mysql_client::TMySqlResultSet, TFreeResult>;

// Everything goes through the facade, the way the data-access layer reads values.
class TOurClient final : public TBenchClient {
public:
    TOurClient(const TServerAddress& address, const TConnectOptions& options)
        : fapi(mysql_client::MyAPIDirect()), fsession(fapi.mysql_init()), ftls(options.Tls) {
        fapi.mysql_options(
            fsession.get(), mysql_client::MYSQL_OPT_SSL_MODE,
            ftls ? mysql_client::SSL_MODE_REQUIRED : mysql_client::SSL_MODE_DISABLED);
        fapi.mysql_options(fsession.get(), mysql_client::MYSQL_SET_CHARSET_NAME,
                           std::string("utf8"));
        const std::uint32_t flags = options.Compress ? mysql_client::CLIENT_COMPRESS : 0;
        if (!fapi.mysql_real_connect(fsession.get(), address.Host, address.User, address.Password,
                                     address.Database, address.Port, {}, flags)) {
            Fail("connect");
        }
        ConnectRecordSets(address);
    }

    void Execute(std::string_view sql) override {
        Query(sql);
        if (TResult result = UseResult()) {
            while (fapi.mysql_fetch_row(result.get())) {
            }
            CheckFetchEnded();
        }
    }

    std::string QueryValue(std::string_view sql) override {
        return QueryValueOn(fsession.get(), sql);
    }

    TStreamTotals Stream(std::string_view sql) override {
        Query(sql);
        TResult result = UseResult();
        const unsigned columns = fapi.mysql_num_fields(result.get());
        TStreamTotals totals;
        while (PMYSQL_ROW row = fapi.mysql_fetch_row(result.get())) {
            ++totals.Rows;
            for (unsigned column = 0; column < columns; ++column) {
                if (fapi._mysql_fetch_value_is_null(row, column)) {
                    ++totals.Nulls;
                    continue;
                }
                std::uint32_t offset = 0;
                const std::uint8_t* bytes = fapi._mysql_fetch_value_arr(row, column, offset);
                totals.AddValue(bytes + offset, row->Binds[column].Length);
            }
        }
        CheckFetchEnded();
        return totals;
    }

    std::uint64_t RoundTrips(int count) override {
        constexpr std::string_view sql = "SELECT 1";
        std::uint64_t sum = 0;
        for (int i = 0; i < count; ++i) {
            Query(sql);
            TResult result = UseResult();
            while (PMYSQL_ROW row = fapi.mysql_fetch_row(result.get())) {
                std::uint32_t offset = 0;
                sum += fapi._mysql_fetch_value_arr(row, 0, offset)[offset] - '0';
            }
            CheckFetchEnded();
        }
        return sum;
    }

    // The record set the data-access layer opens: FetchAll into the in-memory storage.
    std::uint64_t Store(std::string_view sql) override {
        data_access::mysql::TMySQLRecordset records;
        records.SetConnection(&fconnection);
        records.SetProp(data_access::prFetchAll, true);
        records.SetSQL(platform::Utf8ToUtf16(sql));
        records.Open();
        const std::uint64_t rows = std::uint64_t(records.GetRecordCount());
        records.Close();
        return rows;
    }

    // As the server saw it, on both connections: the record sets' must be the session's, or
    // one of them does other work than was asked for.
    std::string TlsCipher() override {
        constexpr std::string_view sql =
            "SELECT variable_value FROM information_schema.session_status WHERE variable_name = "
            "'Ssl_cipher'";
        const std::string cipher = QueryValue(sql);
        const std::string recordSetCipher = QueryValueOn(fconnection.Handle(), sql);
        if (recordSetCipher != cipher) {
            throw std::runtime_error("our client: the session's cipher is '" + cipher +
                                     "', the record sets' '" + recordSetCipher + "'");
        }
        return cipher;
    }

private:
    // The connection the data-access layer's record sets use, set up as the session.
    void ConnectRecordSets(const TServerAddress& address) {
        using namespace data_access;
        using namespace data_access::mysql;
        fconnection.SetProp(prServer, platform::Utf8ToUtf16(address.Host));
        fconnection.SetProp(prUsername, platform::Utf8ToUtf16(address.User));
        fconnection.SetProp(prPassword, platform::Utf8ToUtf16(address.Password));
        fconnection.SetProp(prDatabase, platform::Utf8ToUtf16(address.Database));
        fconnection.SetProp(prPort, address.Port);
        fconnection.SetProp(prUseUnicode, true);
        fconnection.SetProp(prSSL_Mode, int(ftls ? smRequired : smDisabled));
        fconnection.Connect(u"");
    }

    std::string QueryValueOn(PMYSQL session, std::string_view sql) {
        if (fapi.mysql_real_query(session, sql.data(), sql.size()) != 0) {
            Fail(session, sql);
        }
        TResult result(fapi.mysql_use_result(session));
        PMYSQL_ROW row = result ? fapi.mysql_fetch_row(result.get()) : nullptr;
        if (fapi.mysql_errno(session) != 0) {
            Fail(session, "fetch");
        }
        if (!row) {
            throw std::runtime_error("our client: no row from " + std::string(sql));
        }
        return fapi._mysql_fetch_value_str(row, 0);
    }

    [[noreturn]] void Fail(std::string_view what) { Fail(fsession.get(), what); }

    [[noreturn]] void Fail(PMYSQL session, std::string_view what) {
        throw std::runtime_error("our client: " + std::string(what) + ": " +
                                 fapi.mysql_error(session));
    }

    void Query(std::string_view sql) {
        if (fapi.mysql_real_query(fsession.get(), sql.data(), sql.size()) != 0) {
            Fail(sql);
        }
    }

    // Null when the statement has no result set.
    TResult UseResult() {
        TResult result(fapi.mysql_use_result(fsession.get()));
        if (!result && fapi.mysql_errno(fsession.get()) != 0) {
            Fail("use result");
        }
        return result;
    }

    // A fetch that returned no row either reached the end or failed.
    void CheckFetchEnded() {
        if (fapi.mysql_errno(fsession.get()) != 0) {
            Fail("fetch");
        }
    }

    mysql_client::TMySQLAPIDirect& fapi;
    TSession fsession;
    bool ftls;
    data_access::mysql::TMySQLConnection fconnection;
};

}  // namespace

std::unique_ptr<TBenchClient> ConnectOurClient(const TServerAddress& address,
                                               const TConnectOptions& options) {
    return std::make_unique<TOurClient>(address, options);
}

}  // namespace bench
