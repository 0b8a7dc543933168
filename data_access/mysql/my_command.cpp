/*
 * Runs SQL text on a MySQL connection as a plain text query, with parameter values spliced into
 * the text, and keeps a result set with columns open for the record set when one is asked for. The
 * 1-based positions of the "?" markers are recorded while named parameters are parsed; when none
 * are recorded, FillCachedSQL splits the text at its markers. Execute applies the command timeout
 * and marks the run under FBreakExecCS, so that BreakExec on another thread can kill it.
 * ExecuteText then sends the bytes and either drains every result or opens the first one with
 * columns. FCursorState is csExecuting during the send and csExecuted while a result with columns
 * is pending, and Execute does nothing unless the state is csInactive or csPrepared.
 */
#include "data_access/mysql/my_command.h"

#include "data_access/mysql/my_connection.h"
#include "data_access/mysql/my_parser.h"
#include "data_access/mysql/my_sql_values.h"
#include "data_access/provider/cr_errors.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"
#include "platform/text_encoding.h"

namespace data_access::mysql {

using namespace mysql_client;

TMySQLCommand::~TMySQLCommand() {
    FreeResult();
}

void TMySQLCommand::FreeResult() {
    if (FSQLResult) {
        // Freed through FResultAPI, the facade recorded when the result was taken, rather than
        // through whatever facade the connection holds now.
        FResultAPI->mysql_free_result(FSQLResult);
        FSQLResult = nullptr;
    }
}

void TMySQLCommand::SetSQLResult(PMYSQL_RES result) {
    // The previous result is freed first, so taking over a new one never leaks the old; passing
    // nullptr only frees.
    FreeResult();
    platform::Assert(FConnection != nullptr, "No connection");
    FResultAPI = &FConnection->API();
    FSQLResult = result;
}

std::unique_ptr<TParser> TMySQLCommand::CreateParser(platform::StringView text) const {
    return std::make_unique<TMyParser>(text);
}

void TMySQLCommand::SetConnection(TCRConnection* connection) {
    if (connection == FConnection) {
        return;
    }
    // A connection of another type makes dynamic_cast on a reference throw std::bad_cast; null
    // detaches the command.
    FConnection = connection ? &dynamic_cast<TMySQLConnection&>(*connection) : nullptr;
}

void TMySQLCommand::SetSQL(platform::StringView text) {
    if (text == FUserSQL) {
        return;
    }
    TCRCommand::SetSQL(text);
    // Unless positions are being filled (prFillParamPosition), those recorded for the old text are
    // dropped; the cached split always goes, because it belongs to the old FSQL.
    if (!FFillParamPosition) {
        FParamPositions.clear();
    }
    FCachedSQL.clear();
}

platform::String TMySQLCommand::ParseSQL(platform::StringView text, TParamDescs* params,
                                         platform::StringView renamePrefix) {
    // Without a ':' no named parameter can be in the text, so the base parser is skipped and any
    // earlier parameter list is emptied.
    if (text.find(u':') == platform::StringView::npos) {
        if (params) {
            params->clear();
        }
        return platform::String(text);
    }
    return TCRCommand::ParseSQL(text, params, renamePrefix);
}

std::size_t TMySQLCommand::ParseSQLParam(TParser& parser, std::size_t colonPos, TParamDescs* params,
                                         platform::StringView renamePrefix,
                                         platform::String& result) {
    // The parameter count and the text length taken before the base call show afterwards whether
    // it added a parameter and wrote its marker.
    const std::size_t count = params ? params->size() : 0;
    const std::size_t length = result.size();
    const std::size_t next =
        TCRCommand::ParseSQLParam(parser, colonPos, params, renamePrefix, result);
    if (params && params->size() > count) {
        // The marker that replaced ":name" is the one character just appended, so the new length
        // is its 1-based position; "SELECT :id" gives "SELECT ?" and position 8.
        platform::Assert(result.size() == length + 1, "A parameter marker must be one character");
        SetProp(prParamPosition, int(result.size()));
    }
    return next;
}

bool TMySQLCommand::SetProp(int prop, const TPropValue& value) {
    switch (prop) {
        case prCanReadParams:
            FCanReadParams = value.AsBoolean();
            return true;
        case prIsStoredProc:
            FStoredProc = value.AsBoolean();
            return true;
        case prCommandTimeout:
            FCommandTimeout = value.AsInteger();
            return true;
        case prOpenNext:
            FOpenNext = value.AsBoolean();
            return true;
        case prParamPosition:
            // Positions accumulate in marker order until SetSQL or prFillParamPosition clears
            // them.
            FParamPositions.push_back(value.AsInteger());
            return true;
        case prFillParamPosition:
            FFillParamPosition = value.AsBoolean();
            // Turning filling on starts a fresh list; turning it off keeps what was collected.
            if (FFillParamPosition) {
                FParamPositions.clear();
            }
            return true;
        default:
            return TCRCommand::SetProp(prop, value);
    }
}

bool TMySQLCommand::GetProp(int prop, TPropValue& value) {
    switch (prop) {
        case prRowsProcessed: {
            // With FIsSelectParams set, the count saved before the last execution is reported; -1,
            // meaning no count from the server, reads as 0.
            const int rows = FIsSelectParams ? FRowsAffectedPrev : FRowsAffected;
            value = rows == -1 ? 0 : rows;
            return true;
        }
        case prCanReadParams:
            value = FCanReadParams;
            return true;
        case prIsSelectParams:
            value = FIsSelectParams;
            return true;
        case prOpenNext:
            value = FOpenNext;
            return true;
        default:
            return TCRCommand::GetProp(prop, value);
    }
}

void TMySQLCommand::Prepare() {
    platform::Assert(FConnection != nullptr, "No connection");
    // The version checks come first so an old client or server gets its own message; past them,
    // preparing still fails with ENotSupportedException.
    if (!FConnection->GetIsClient41()) {
        throw platform::EDatabaseError(
            "Prepare/UnPrepare is not supported by this MySQL client version");
    }
    if (!FConnection->GetIsServer41()) {
        throw platform::EDatabaseError(
            "Prepare/UnPrepare is not supported by this MySQL server version");
    }
    throw platform::ENotSupportedException(
        "Server-side prepared statements are not available in this client");
}

void TMySQLCommand::Unprepare() {}

void TMySQLCommand::Execute() {
    // A command that is executing, or that holds a pending result, returns silently instead of
    // sending a second query on the same handle.
    if (FCursorState != csInactive && FCursorState != csPrepared) {
        return;
    }
    platform::Assert(FConnection != nullptr, "No connection");
    FCanReadParams = false;
    FIsSelectParams = false;
    // Restored if the run fails while not inactive; a failure that already left the cursor
    // csInactive keeps it that way.
    const TCursorState oldState = FCursorState;
    try {
        platform::Assert(FConnection->Handle() != nullptr, "No connection handle");
        TMySQLAPI& api = FConnection->API();
        // Each run sets its own timeout on the shared handle, replacing the one the connection set
        // at login.
        api.SetTimeout(FConnection->Handle(), FCommandTimeout);
        if (dynamic_cast<TMySQLAPIDirect*>(&api)) {
            FConnection->Handle()->FSkipPacket = FStoredProc;
        }
        {
            // FExecuting and FWaitForBreak are shared with BreakExec, so they change only under
            // FBreakExecCS; clearing FWaitForBreak here drops any break requested before this run.
            const std::lock_guard lock(FBreakExecCS);
            FExecuting = true;
            FWaitForBreak = false;
        }
        FCursorState = csExecuting;
        ExecuteText();
        // With no result kept there is nothing left for a record set to read, so a csExecuted
        // state from CalcRowsAffected goes back to inactive.
        if (!FSQLResult) {
            FCursorState = csInactive;
        }
        const std::lock_guard lock(FBreakExecCS);
        FExecuting = false;
    } catch (...) {
        if (FCursorState != csInactive) {
            FCursorState = oldState;
        }
        bool broken = false;
        {
            const std::lock_guard lock(FBreakExecCS);
            FExecuting = false;
            // If BreakExec set this flag, the error came from its KILL and is replaced by a silent
            // EAbort instead of the server error.
            broken = FWaitForBreak;
        }
        if (AfterExecute) {
            AfterExecute(false);
        }
        if (broken) {
            throw EAbort();
        }
        throw;
    }
    if (AfterExecute) {
        AfterExecute(true);
    }
}

void TMySQLCommand::ExecuteText() {
    const PMYSQL handle = FConnection->Handle();
    TMySQLAPI& api = FConnection->API();
    // With OpenNext set, nothing is sent: the record set reads results still pending from the
    // earlier text, and only the counts and state are updated here.
    if (!FOpenNext) {
        std::string bytes;
        // Values are spliced only when there are parameters and the text has a '?'; otherwise the
        // text goes as written, and OnExecute sees it before it is encoded.
        if (!FParams.empty() && FSQL.find(u'?') != platform::String::npos) {
            bytes = PlaceParamValues();
            if (OnExecute) {
                // OnExecute gets the spliced bytes decoded with the same code page they were
                // encoded in.
                OnExecute(FConnection->UseUnicode() ? platform::Utf8ToUtf16(bytes)
                                                    : platform::AnsiToUtf16(bytes));
            }
        } else {
            if (OnExecute) {
                OnExecute(FSQL);
            }
            bytes = Encode(FSQL);
        }
        FConnection->Check(api.mysql_real_query(handle, bytes.data(), bytes.size()));
    }
    // The previous count is kept because prRowsProcessed reports it when FIsSelectParams is set.
    FRowsAffectedPrev = FRowsAffected;
    FRowsAffected = CalcRowsAffected();
    // When no record set asks for a result, every result is drained so the handle is free for the
    // next query.
    if (!FRequestResultset) {
        DiscardResults();
    } else if (!FOpenNext) {
        OpenResult();
    }
}

// Runs a multi-statement text to its end: every result is freed unread, and only errors surface.
void TMySQLCommand::DiscardResults() {
    const PMYSQL handle = FConnection->Handle();
    TMySQLAPI& api = FConnection->API();
    // The first statement's result is taken before the loop; after that, mysql_next_result returns
    // 0 for each further result, -1 when none is left, and a positive value when a later statement
    // failed.
    if (PMYSQL_RES result = api.mysql_use_result(handle)) {
        api.mysql_free_result(result);
    }
    // A client older than 4.1 has no further results to walk.
    if (!FConnection->GetIsClient41()) {
        return;
    }
    int status = 0;
    while ((status = api.mysql_next_result(handle)) == 0) {
        if (PMYSQL_RES result = api.mysql_use_result(handle)) {
            api.mysql_free_result(result);
        }
    }
    if (status > 0) {
        FConnection->MySQLError();
    }
}

// Keeps the first result with columns open for the record set; its rows stay on the wire.
void TMySQLCommand::OpenResult() {
    const PMYSQL handle = FConnection->Handle();
    TMySQLAPI& api = FConnection->API();
    // A result still open here would be overwritten and lost, so the caller must free it first.
    platform::Assert(FSQLResult == nullptr, "FSQLResult must be nil");
    FResultAPI = &api;
    FSQLResult = api.mysql_use_result(handle);
    // mysql_use_result returns null both for a statement without columns and on an error; the
    // error number tells the two apart.
    FConnection->Check();
    if (!FConnection->GetIsClient41()) {
        return;
    }
    // Skips leading results without columns, such as an INSERT before a SELECT, updating the count
    // and state for each, until a result has columns or none are left.
    while (!FSQLResult && api.mysql_more_results(handle)) {
        const int status = api.mysql_next_result(handle);
        if (status > 0) {
            // Set before MySQLError throws, so the failure handler in Execute leaves the cursor
            // inactive.
            FCursorState = csInactive;
            FConnection->MySQLError();
        }
        if (status < 0) {
            break;
        }
        FRowsAffected = CalcRowsAffected();
        FSQLResult = api.mysql_use_result(handle);
    }
}

int TMySQLCommand::CalcRowsAffected() {
    const PMYSQL handle = FConnection->Handle();
    TMySQLAPI& api = FConnection->API();
    // Any columns in the last statement mean rows to read, so the cursor becomes csExecuted.
    FCursorState = api.mysql_field_count(handle) != 0 ? csExecuted : csInactive;
    return int(api.mysql_affected_rows(handle));
}

std::string TMySQLCommand::Encode(platform::StringView text) const {
    return FConnection->UseUnicode() ? platform::Utf16ToUtf8(text) : platform::Utf16ToAnsi(text);
}

void TMySQLCommand::FillCachedSQL() {
    if (!FCachedSQL.empty()) {
        return;
    }
    // Comments are skipped and quoted strings read whole, so a '?' inside them does not split the
    // text; blanks are kept so the pieces rejoin exactly. Three markers give four pieces.
    TMyParser parser(FSQL);
    parser.SetOmitBlank(false);
    parser.SetOmitComment(true);
    parser.SetQuotedString(true);
    std::size_t start = 0;
    while (parser.ToLexem(u"?")) {
        FCachedSQL.push_back(FSQL.substr(start, parser.LexemPos() - start));
        start = parser.CurrPos();
    }
    FCachedSQL.push_back(FSQL.substr(start));
}

std::string TMySQLCommand::PlaceParamValues() {
    const TSQLValueContext context{FConnection->UseUnicode(), FConnection->NeedBackslashes()};
    std::size_t declared = 0;
    for (const TParamDesc& param : FParams) {
        // Negative sizes count as 0; the buffer reserves the text length plus twice the declared
        // value sizes.
        declared += std::size_t(std::max(param.Size, 0));
    }
    std::string out;
    out.reserve(FSQL.size() + 2 * declared);
    // Recorded positions take precedence over scanning the text; each is the 1-based index of a
    // marker in FSQL, in parameter order.
    if (!FParamPositions.empty()) {
        platform::Assert(FStoredProc || FParamPositions.size() == FParams.size(),
                         "Parameter positions do not match the parameters");
        std::size_t start = 0;
        // For a stored procedure the two lists may differ in length, and the loop stops at the
        // shorter one.
        for (std::size_t i = 0; i < FParamPositions.size() && i < FParams.size(); ++i) {
            // "SELECT ?" with position 8 gives marker 7: characters 0 to 6 are encoded, the value
            // is appended, and copying resumes at 8. Positions must rise, because each marker must
            // lie at or after start.
            const std::size_t marker = std::size_t(FParamPositions[i] - 1);
            platform::Assert(FParamPositions[i] > 0 && marker >= start && marker < FSQL.size(),
                             "Parameter position out of the text");
            out += Encode(platform::StringView(FSQL).substr(start, marker - start));
            AppendValueToSQL(FParams[i], context, out);
            start = marker + 1;
        }
        out += Encode(platform::StringView(FSQL).substr(start));
        return out;
    }
    FillCachedSQL();
    // A procedure call takes its input-output parameters first; its result is not in the text.
    std::vector<const TParamDesc*> order;
    for (const TParamDesc& param : FParams) {
        if (!FStoredProc || param.ParamType == pdInputOutput) {
            order.push_back(&param);
        }
    }
    if (FStoredProc) {
        for (const TParamDesc& param : FParams) {
            if (param.ParamType != pdInputOutput && param.ParamType != pdResult) {
                order.push_back(&param);
            }
        }
    }
    // Pieces and values alternate, and nothing follows the last piece.
    std::size_t next = 0;
    for (std::size_t i = 0; i < FCachedSQL.size(); ++i) {
        out += Encode(FCachedSQL[i]);
        if (i + 1 == FCachedSQL.size()) {
            break;
        }
        if (next < order.size()) {
            AppendValueToSQL(*order[next++], context, out);
        } else {
            // A marker without a parameter stays as written; the server judges it.
            out += '?';
        }
    }
    return out;
}

void TMySQLCommand::BreakExec() {
    // Held for the whole kill, so Execute cannot clear FExecuting or reset FWaitForBreak until
    // BreakExec returns.
    const std::lock_guard lock(FBreakExecCS);
    if (!FExecuting) {
        return;
    }
    // Set before the KILL so that the failure handler in Execute turns the resulting error into
    // EAbort.
    FWaitForBreak = true;
    try {
        // The busy handle cannot send, so a separate connection with the same settings issues the
        // KILL for the server thread of the running command; its OnError is cleared.
        TMySQLConnection breaker;
        breaker.Assign(*FConnection);
        breaker.OnError = nullptr;
        breaker.SetAdditional(true);
        breaker.Connect(u"");
        breaker.ExecStatement(u"KILL " + platform::IntToStr(FConnection->GetThreadId()));
    } catch (const platform::Exception&) {
        // The running execution fails or finishes either way.
    }
}

}  // namespace data_access::mysql
