#include "mysql_client/mysql_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <variant>

#include "mysql_client/auth_plugins.h"
#include "mysql_client/digests.h"
#include "mysql_client/mysql_errors.h"
#include "mysql_client/mysql_result_set.h"
#include "mysql_client/packet_writer.h"
#include "mysql_client/protocol_messages.h"
#include "mysql_client/scramble.h"
#include "mysql_client/vio_ssl.h"
#include "mysql_client/vio_tcp.h"
#include "mysql_client/vio_unix.h"
#include "platform/format.h"
#include "platform/secret.h"

namespace mysql_client {

namespace {

// The first salt byte of a re-challenge that asks for the pre-4.1 scramble.
constexpr std::uint8_t PreviousScrambleMarker = 0x2A;
// Character set numbers sent in the handshake.
constexpr std::uint8_t CharsetUtf8 = 33;
constexpr std::uint8_t CharsetLatin1 = 8;
// How to connect when the server cannot prove a certificate nobody verified.
constexpr const char* GiveTheAuthority =
    ": give the file of the certificate's authority (--tls-ca)";
// The code the 2003 text carries when the transport gave no message of its own.
constexpr int ConnectionRefusedCode = 10061;
// Local files travel in chunks of the packet buffer size less 16, rounded up to the I/O size.
constexpr std::size_t IO_SIZE = 4096;
constexpr std::size_t LocalFileChunk =
    (TMySqlNet::BufferLength - 16 + IO_SIZE - 1) / IO_SIZE * IO_SIZE;

}  // namespace

TMySqlSession::TMySqlSession() = default;

TMySqlSession::~TMySqlSession() = default;

bool TMySqlSession::Getprotocol41() const noexcept {
    return (serverCapabilities & CLIENT_PROTOCOL_41) && (FclientFlag & CLIENT_PROTOCOL_41);
}

// --- connect and authenticate -----------------------------------------------------------------

void TMySqlSession::Connect(std::string host, std::string_view user, std::string_view passwd,
                            std::string_view db, int port, std::string_view unix_socket,
                            std::uint32_t clientflag) {
    if (host.empty()) {
        host = TCRVioTcp::LocalHostName;
    }
    if (port == 0) {
        port = MYSQL_PORT;
    }
    serverStatus = SERVER_STATUS_AUTOCOMMIT;
    this->host = std::move(host);
    this->port = port;

    OpenTransport(unix_socket, clientflag);
    Handshake(user, passwd, db, clientflag);
}

void TMySqlSession::SetSslMode(TMySqlSslMode mode) noexcept {
    FSslMode = mode;
}

TMySqlSslMode TMySqlSession::SslMode(std::uint32_t clientflag) const {
    return EffectiveSslMode(FSslMode,
                            protocolType == MYSQL_PROTOCOL_SSL || (clientflag & CLIENT_SSL),
                            !SSL_ca.empty() || !SSL_capath.empty());
}

void TMySqlSession::Handshake(std::string_view user, std::string_view passwd, std::string_view db,
                              std::uint32_t clientflag) {
    const ServerGreeting greeting = ReadGreeting();
    net.Clear();
    const std::uint32_t flags = NegotiateFlags(clientflag, greeting.upperCapabilities);
    if (flags & CLIENT_SSL) {
        StartTls(flags);
    }
    // What the login may give away is judged by the transport as it now is.
    const TCRVio& vio = *net.GetVio();
    // A certificate nobody verified may be a stranger's: nothing the password gives away may
    // cross until the server has proven itself, unless it is the certificate pinned for it.
    std::optional<CertificateDigest> certificate = vio.CertificateToProve();
    if (certificate && PinnedCertificate() == certificate) {
        certificate.reset();
    }
    LoginContext context;
    context.password = passwd;
    context.transport = !vio.Secure()                           ? LoginTransport::PlainTcp
                        : protocolType == MYSQL_PROTOCOL_SOCKET ? LoginTransport::Socket
                                                                : LoginTransport::Tls;
    context.serverProven = vio.ServerProven();
    context.enableClearPassword = FEnableClearPassword;
    context.getServerPublicKey = FGetServerPublicKey;
    context.serverPublicKeyFile = FServerPublicKeyFile;
    if (const std::optional<CertificateDigest> shown = vio.ServerCertificate();
        shown && !context.serverProven && !certificate && FCertificatePins) {
        // The verify modes take a pin someone recorded, and never record one themselves.
        const bool mayRecord = SslMode(clientflag) < SSL_MODE_VERIFY_CA;
        context.admitPinnedCertificate = [this, digest = *shown, mayRecord] {
            AdmitPinnedCertificate(digest, mayRecord);
        };
    }
    if (certificate && passwd.empty()) {
        RefuseLoginThatCannotProve("without a password");
    }
    // The greeting crossed in clear, so an interceptor may have taken the 4.1 login out of it:
    // the pre-4.1 reply would give the password's hash away far more cheaply.
    if (certificate && !(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
        RefuseLoginThatCannotProve("with mysql_old_password");
    }
    std::unique_ptr<AuthPlugin> plugin =
        FirstPlugin(greeting, flags, context, certificate.has_value());
    WriteHandshakeResponse(flags, user, passwd, db, *plugin);
    FclientFlag = flags;
    net.Send();
    net.WipeBuffer();

    Authenticate(context, certificate, std::move(plugin));
    net.SetCompress(flags & CLIENT_COMPRESS);
}

void TMySqlSession::OpenTransport(std::string_view unixSocket, std::uint32_t clientflag) {
    std::unique_ptr<TCRVio> vio;
    switch (protocolType) {
        case MYSQL_PROTOCOL_DEFAULT:
        case MYSQL_PROTOCOL_TCP:
        case MYSQL_PROTOCOL_SSL: {
            vio = std::make_unique<TCRVioTcp>(host, port);
            hostInfo = host + " via TCP/IP";
            // TLS starts, if at all, after the greeting: until then the bytes pass through.
            if (const TMySqlSslMode mode = SslMode(clientflag); mode != SSL_MODE_DISABLED) {
                vio = std::make_unique<TCRVioSsl>(
                    std::move(vio),
                    TlsOptions{mode, host, SSL_ca, SSL_capath, SSL_cert, SSL_key, SSL_cipher});
            }
            break;
        }
        case MYSQL_PROTOCOL_SOCKET:
            vio = std::make_unique<TCRVioUnix>(std::string(unixSocket));
            hostInfo = ClientErrorText(CR_LOCALHOST_CONNECTION);
            break;
        case MYSQL_PROTOCOL_PIPE:
            throw EMySqlException(CR_UNKNOWN_PROTOCOL,
                                  "Named pipes are not available: connect over TCP/IP");
        default:
            throw EMySqlException(CR_UNKNOWN_PROTOCOL);
    }
    TCRVio& transport = *vio;
    net.SetVio(std::move(vio));
    try {
        transport.SetTimeout(connectTimeout);
        transport.Connect();
    } catch (const platform::Exception&) {
        if (!transport.LastError().empty()) {
            throw EMySqlException(CR_CONN_HOST_ERROR, transport.LastError());
        }
        throw EMySqlException(CR_CONN_HOST_ERROR,
                              platform::Format(ClientErrorText(CR_CONN_HOST_ERROR).data(),
                                               host.c_str(), ConnectionRefusedCode));
    }
}

ServerGreeting TMySqlSession::ReadGreeting() {
    net.NewCommand();
    net.Receive();
    ServerGreeting greeting = ParseGreeting(net.Payload());
    serverVersion = greeting.serverVersion;
    threadId = greeting.threadId;
    FHaveScramble41 = greeting.scramble41;
    std::copy_n(greeting.scramble.begin(), FHaveScramble41 ? Scramble41Length : ScrambleLength,
                FscrambleBuff);
    serverCapabilities = greeting.capabilities;
    if (greeting.state) {
        FserverLanguage = greeting.state->language;
        serverStatus = std::uint32_t(std::int16_t(greeting.state->status));
    }
    return greeting;
}

std::uint32_t TMySqlSession::NegotiateFlags(std::uint32_t clientflag,
                                            std::uint32_t upperCapabilities) const {
    if (clientflag & CLIENT_MULTI_STATEMENTS) {
        clientflag |= CLIENT_MULTI_RESULTS;
    }
    std::uint32_t flags = FclientFlag | clientflag | CLIENT_CAPABILITIES | CLIENT_CONNECT_WITH_DB;
    // What the server must offer to be used; everything else is sent as asked.
    constexpr std::uint32_t negotiated = CLIENT_COMPRESS | CLIENT_PROTOCOL_41;
    flags &= (~negotiated | serverCapabilities) & ~CLIENT_SSL;
    // Naming the plugin lets the server switch the login to the account's own. The name follows
    // the database, so only a server that reads the database field can find it.
    constexpr std::uint32_t pluginLayout =
        CLIENT_PROTOCOL_41 | CLIENT_SECURE_CONNECTION | CLIENT_CONNECT_WITH_DB;
    if ((upperCapabilities & CLIENT_PLUGIN_AUTH) &&
        (serverCapabilities & pluginLayout) == pluginLayout) {
        flags |= CLIENT_PLUGIN_AUTH;
    }
    // Judged by what the transport is, never by what was asked for.
    const TCRVio* vio = net.GetVio();
    if (UseTls(SslMode(clientflag), serverCapabilities, vio && vio->Secure())) {
        flags |= CLIENT_SSL;
    }
    return flags;
}

std::unique_ptr<AuthPlugin> TMySqlSession::FirstPlugin(const ServerGreeting& greeting,
                                                       std::uint32_t flags,
                                                       const LoginContext& context,
                                                       bool proving) const {
    // The server's default plugin saves a round trip where it is caching_sha2_password (MySQL
    // 8 and later); any other account's plugin is reached by the server's switch. A server still
    // to prove its certificate gets the answer that lets it.
    const bool cachingSha2 = (flags & CLIENT_PLUGIN_AUTH) && FHaveScramble41 && !proving &&
                             greeting.authPlugin == CachingSha2Plugin;
    return CreateAuthPlugin(cachingSha2 ? CachingSha2Plugin : NativePasswordPlugin, context);
}

void TMySqlSession::StartTls(std::uint32_t flags) {
    auto* tls = dynamic_cast<TCRVioSsl*>(net.GetVio());
    if (!tls) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, "This transport cannot carry TLS");
    }
    HandshakeResponse request;
    request.flags = flags;
    request.maxPacket = std::uint32_t(net.GetMaxAllowedPacket());
    request.charset = charset == "utf8" ? CharsetUtf8 : CharsetLatin1;
    const std::vector<std::uint8_t> bytes = EncodeSslRequest(request);
    net.WriteBytes(bytes.data(), bytes.size());
    net.Send();
    net.Clear();
    try {
        tls->StartTls();
    } catch (const TlsException& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
    hostInfo = host + " via SSL";
}

void TMySqlSession::WriteHandshakeResponse(std::uint32_t flags, std::string_view user,
                                           std::string_view passwd, std::string_view db,
                                           AuthPlugin& plugin) {
    std::vector<std::uint8_t> password;
    const platform::TWipeAtExit wipePassword(password);
    if (plugin.Name() == std::string_view(NativePasswordPlugin)) {
        password = PasswordPart(passwd);
    } else {
        std::vector<std::uint8_t> reply = plugin.Start(std::span(FscrambleBuff));
        const platform::TWipeAtExit wipeReply(reply);
        password.reserve(reply.size() + 1);
        password.push_back(std::uint8_t(reply.size()));
        password.insert(password.end(), reply.begin(), reply.end());
    }
    HandshakeResponse response;
    response.flags = flags;
    response.maxPacket = std::uint32_t(net.GetMaxAllowedPacket());
    response.charset = charset == "utf8" ? CharsetUtf8 : CharsetLatin1;
    response.user = user;
    response.authResponse = password;
    if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
        response.database = db;
        database = db;
    }
    response.authPlugin = plugin.Name();
    std::vector<std::uint8_t> bytes = EncodeHandshakeResponse(response);
    const platform::TWipeAtExit wipeBytes(bytes);
    net.WriteBytes(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> TMySqlSession::PasswordPart(std::string_view passwd) const {
    if (passwd.empty()) {
        return {0};
    }
    if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
        return Scramble323Reply(passwd);
    }
    if (FHaveScramble41) {
        Sha1Digest digest = Scramble41Reply(passwd);
        const platform::TWipeAtExit wipe(digest);
        std::vector<std::uint8_t> part;
        part.reserve(1 + digest.size());
        part.push_back(std::uint8_t(Scramble41Length));
        part.insert(part.end(), digest.begin(), digest.end());
        return part;
    }
    // Only the 8-byte scramble arrived: no 4.1 reply can be made, a placeholder goes instead.
    std::vector<std::uint8_t> part(ScrambleLength, 0x78);
    part.push_back(0);
    return part;
}

Sha1Digest TMySqlSession::Scramble41Reply(std::string_view passwd) const {
    return ComputeScramble41(passwd, FscrambleBuff);
}

std::vector<std::uint8_t> TMySqlSession::Scramble323Reply(std::string_view passwd) const {
    std::vector<std::uint8_t> reply;
    reply.reserve(ScrambleLength + 1);
    if (!passwd.empty()) {
        auto response = ComputeScramble323(passwd, FscrambleBuff);
        const platform::TWipeAtExit wipe(response);
        reply.assign(response.begin(), response.end());
    }
    reply.push_back(0);
    return reply;
}

void TMySqlSession::SendReply(std::span<std::uint8_t> reply) {
    net.Clear();
    if (reply.empty()) {
        net.SendEmpty();
    } else {
        net.WriteBytes(reply.data(), reply.size());
        net.Send();
        net.WipeBuffer();
        platform::Wipe(reply.data(), reply.size());
    }
    net.Receive();
}

void TMySqlSession::Authenticate(const LoginContext& context,
                                 const std::optional<CertificateDigest>& certificate,
                                 std::unique_ptr<AuthPlugin> plugin) {
    net.Receive();
    if (serverCapabilities & CLIENT_SECURE_CONNECTION) {
        const LoginAnswer kind = ClassifyLoginAnswer(net.Payload());
        if (kind == LoginAnswer::AuthSwitchRequest) {
            plugin = AnswerAuthSwitch(context, certificate.has_value());
        } else if (kind != LoginAnswer::Final &&
                   plugin->Name() == std::string_view(NativePasswordPlugin)) {
            // An older server's request, which answers mysql_native_password's reply only: the
            // pre-4.1 scramble, which proves nothing.
            if (certificate) {
                RefuseLoginThatCannotProve("with mysql_old_password");
            }
            plugin.reset();
            if (kind == LoginAnswer::OldScrambleRequest) {
                std::vector<std::uint8_t> reply = Scramble323Reply(context.password);
                SendReply(reply);
            } else {
                AnswerReChallenge(context.password);
            }
        }
        if (plugin) {
            FollowPlugin(*plugin);
        }
    }
    // Only an OK packet lets the client in.
    const std::span<const std::uint8_t> answer = net.Payload();
    if (!IsOkPacket(answer)) {
        throw EMySqlException(
            CR_SERVER_HANDSHAKE_ERR,
            platform::Format("Unexpected answer to the login: %zu bytes starting with 0x%02X",
                             answer.size(), answer.empty() ? 0 : answer[0]));
    }
    if (certificate) {
        CheckCertificateProof(*certificate, plugin.get());
    }
}

std::unique_ptr<AuthPlugin> TMySqlSession::AnswerAuthSwitch(const LoginContext& context,
                                                            bool proving) {
    const AuthSwitchRequest request = ParseAuthSwitchRequest(net.Payload());
    std::unique_ptr<AuthPlugin> plugin = CreateAuthPlugin(request.plugin, context);
    if (!plugin) {
        throw EMySqlException(
            CR_AUTH_PLUGIN_NOT_SUPPORTED,
            platform::Format("The server asks for the authentication plugin '%s', which this "
                             "client does not support (only %s)",
                             request.plugin.c_str(), KnownAuthPlugins()));
    }
    if (proving && !plugin->ProvesCertificate()) {
        RefuseLoginThatCannotProve(std::string("with ") + plugin->Name());
    }
    std::vector<std::uint8_t> reply = plugin->Start(request.data);
    const platform::TWipeAtExit wipe(reply);
    if (const std::optional<Scramble20> scramble = plugin->Scramble()) {
        std::copy(scramble->begin(), scramble->end(), FscrambleBuff);
        FHaveScramble41 = true;
    }
    SendReply(reply);
    return plugin;
}

void TMySqlSession::FollowPlugin(AuthPlugin& plugin) {
    // Each step of a plugin takes one packet, so this ends. A switch comes first or not at all,
    // and plugin data that would start like one arrives behind the marker 01.
    const auto isPluginData = [](std::span<const std::uint8_t> payload) {
        const LoginAnswer kind = ClassifyLoginAnswer(payload);
        return !IsOkPacket(payload) && kind != LoginAnswer::AuthSwitchRequest &&
               kind != LoginAnswer::OldScrambleRequest;
    };
    while (plugin.ExpectsMoreData() && isPluginData(net.Payload())) {
        std::optional<std::vector<std::uint8_t>> reply =
            plugin.Continue(ParseMoreData(net.Payload()));
        if (reply) {
            const platform::TWipeAtExit wipe(*reply);
            SendReply(*reply);
        } else {
            net.Receive();
        }
    }
}

void TMySqlSession::CheckCertificateProof(const CertificateDigest& certificate,
                                          const AuthPlugin* plugin) {
    const bool protocol41 = Getprotocol41();
    const OkLayout layout{protocol41 || (serverCapabilities & CLIENT_TRANSACTIONS), protocol41};
    std::optional<Sha256Digest> proof;
    try {
        proof =
            ParseCertificateProof(std::get<OkPacket>(ParseQueryAnswer(net.Payload(), layout)).info);
    } catch (const EMySqlException&) {
        // An OK packet too short for its info proves nothing either.
    }
    // An OK that cuts the plugin's exchange short comes from a server that skipped what its
    // proof is made of (parsec's salt).
    if (!plugin || plugin->ExpectsMoreData() || !proof) {
        RefuseUnprovenServer(std::string("the server did not prove that it knows the password") +
                             GiveTheAuthority);
    }
    std::vector<std::uint8_t> key = plugin->ProofKey();
    const platform::TWipeAtExit wipe(key);
    const Sha256Digest expected = Sha256({key, std::span(FscrambleBuff), certificate});
    // Compared in constant time: how long a wrong proof takes to fail tells nothing of the
    // right one.
    if (CRYPTO_memcmp(expected.data(), proof->data(), expected.size()) != 0) {
        RefuseUnprovenServer(
            "the server's proof that it knows the password is wrong: the "
            "connection may have been intercepted");
    }
}

std::optional<TMySqlSession::CertificateDigest> TMySqlSession::PinnedCertificate() const {
    if (!FCertificatePins) {
        return std::nullopt;
    }
    try {
        return FCertificatePins->Recorded(host, port);
    } catch (const std::exception& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.what());
    }
}

void TMySqlSession::AdmitPinnedCertificate(const CertificateDigest& shown, bool mayRecord) {
    const std::optional<CertificateDigest> pinned = PinnedCertificate();
    if (pinned == shown) {
        return;
    }
    if (!pinned && !mayRecord) {
        RefuseUnprovenServer("no certificate is recorded for the server" +
                             std::string(GiveTheAuthority));
    }
    if (pinned) {
        net.Close();
        throw EMySqlException(
            CR_SSL_CONNECTION_ERROR,
            platform::Format(
                "The certificate of server %s:%d has changed since it was recorded: it was "
                "SHA-256 %s, the server now shows %s. Someone may be intercepting the "
                "connection, so the password was not sent. If the server's certificate was "
                "replaced, compare that fingerprint with the one its certificate file gives on "
                "the server (openssl x509 -noout -fingerprint -sha256 -in FILE), then %s",
                host.c_str(), port, platform::FingerprintText(*pinned).c_str(),
                platform::FingerprintText(shown).c_str(),
                FCertificatePins->HowToAccept(host, port, shown).c_str()));
    }
    try {
        FCertificatePins->Record(host, port, shown);
    } catch (const std::exception& e) {
        net.Close();
        throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                              std::string("The server's certificate could not be recorded, so "
                                          "the password was not sent: ") +
                                  e.what());
    }
}

void TMySqlSession::RefuseLoginThatCannotProve(const std::string& how) {
    RefuseUnprovenServer("a login " + how + " cannot make the server prove itself" +
                         GiveTheAuthority);
}

void TMySqlSession::RefuseUnprovenServer(const std::string& reason) {
    net.Close();
    throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                          "The server's certificate could not be verified, and " + reason);
}

void TMySqlSession::AnswerReChallenge(std::string_view passwd) {
    const ReChallenge challenge = ParseReChallenge(net.Payload());
    if (challenge.salt[0] == PreviousScrambleMarker) {
        std::copy(challenge.scramble.begin(), challenge.scramble.end(), FscrambleBuff);
        std::vector<std::uint8_t> reply = Scramble323Reply(passwd);
        SendReply(reply);
        return;
    }
    Sha1Digest stage1 = PasswordHashStage1(passwd);
    const platform::TWipeAtExit wipeStage1(stage1);
    Sha1Digest stage2 = PasswordHashStage2(stage1, challenge.salt.data());
    const platform::TWipeAtExit wipeStage2(stage2);
    PasswordCrypt(challenge.scramble.data(), FscrambleBuff, stage2.data(), Scramble41Length);
    PasswordCrypt(FscrambleBuff, stage1.data(), stage1.data(), Scramble41Length);
    SendReply(stage1);
}

// --- commands ---------------------------------------------------------------------------------

void TMySqlSession::WriteCommand(TServerCommand command) {
    if (status != msReady) {
        throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
    }
    info.clear();
    affectedRows = 0;
    net.NewCommand();
    net.WriteByte(command);
}

void TMySqlSession::SimpleCommand(TServerCommand command, const std::uint8_t* args,
                                  std::size_t length, bool skipCheck) {
    if (!net.GetVio()) {
        throw EMySqlException(CR_SERVER_GONE_ERROR);
    }
    net.GetVio()->SetTimeout(commandTimeout);
    WriteCommand(command);
    if (args) {
        net.WriteOrSendBytes(args, length);
    }
    net.Send();
    if (!skipCheck) {
        net.Receive();
    }
}

void TMySqlSession::SelectDb(std::string_view name) {
    SimpleCommand(scInitDb, reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), false);
    database = name;
}

void TMySqlSession::Ping() {
    SimpleCommand(scPing, nullptr, 0, false);
}

void TMySqlSession::Kill(std::uint32_t id) {
    std::uint8_t args[4];
    StoreLittleEndian(id, sizeof args, args);
    SimpleCommand(scProcessKill, args, sizeof args, false);
}

void TMySqlSession::Close() {
    if (FIsClosed) {
        return;
    }
    FIsClosed = true;
    status = msReady;
    if (!net.GetVio()) {
        // Never connected, or closed after a failure: there is nobody to say goodbye to.
        net.Close();
        return;
    }
    try {
        SimpleCommand(scQuit, nullptr, 0, true);
    } catch (...) {
        net.Close();
        throw;
    }
    net.Close();
}

void TMySqlSession::ReadQueryResult() {
    serverStatus = SERVER_STATUS_AUTOCOMMIT;
    net.Receive();
    const bool protocol41 = Getprotocol41();
    const OkLayout layout{protocol41 || (serverCapabilities & CLIENT_TRANSACTIONS), protocol41};
    for (;;) {
        const QueryAnswer answer = ParseQueryAnswer(net.Payload(), layout);
        if (const auto* ok = std::get_if<OkPacket>(&answer)) {
            fieldCount = 0;
            TakeOkPacket(*ok);
            return;
        }
        if (const auto* header = std::get_if<ResultSetHeader>(&answer)) {
            ReadResultSetHeader(*header);
            return;
        }
        const std::string& name = std::get<LocalFileRequest>(answer).fileName;
        if (allowLocalFiles) {
            SendFileToServer(name);
        } else {
            RefuseLocalFile(name);
        }
    }
}

void TMySqlSession::TakeOkPacket(const OkPacket& ok) {
    affectedRows = std::int64_t(ok.affectedRows);
    insertId = std::int64_t(ok.insertId);
    if (ok.serverStatus) {
        serverStatus = *ok.serverStatus;
    }
    if (ok.warningCount) {
        warningCount = *ok.warningCount;
    }
    info = ok.info;
}

void TMySqlSession::ReadResultSetHeader(const ResultSetHeader& header) {
    fieldCount = header.fieldCount;
    if (header.extraInfo) {
        extraInfo = std::int64_t(*header.extraInfo);
    }
    fields = TMySqlResultSet::ReadColumnDefinitions(*this, fieldCount);
    status = msGetResult;
    warningCount = 0;
}

void TMySqlSession::SendFileToServer(const std::string& name) {
    net.Clear();
    std::ifstream file(name, std::ios::binary);
    std::string failure;
    if (!file) {
        failure = "Cannot open local file '" + name + "'";
    } else {
        std::vector<char> chunk(LocalFileChunk);
        while (file.read(chunk.data(), std::streamsize(chunk.size())) || file.gcount() > 0) {
            net.WriteBytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                           std::size_t(file.gcount()));
            net.Send();
        }
        if (file.bad()) {
            failure = "Cannot read local file '" + name + "'";
        }
    }
    file.close();
    net.SendEmpty();
    net.Receive();  // a server error replaces the file's
    if (!failure.empty()) {
        throw platform::EInOutError(failure);
    }
}

void TMySqlSession::RefuseLocalFile(const std::string& name) {
    net.Clear();
    net.SendEmpty();
    net.Receive();  // the server's answer keeps the connection in step
    throw EMySqlException(
        CR_LOCAL_FILE_REFUSED,
        platform::Format("The server asked for the local file '%s'; transfer of local files is "
                         "off for this connection",
                         name.c_str()));
}

// --- discarding a result ----------------------------------------------------------------------

void TMySqlSession::FreeQuery() {
    if (status == msReady) {
        return;
    }
    try {
        constexpr std::size_t pieceSize = 65536;
        std::vector<std::uint8_t> piece(pieceSize);
        bool firstPacket = true;
        for (;;) {
            const std::size_t length = net.SkipBuffer(piece.data(), pieceSize, firstPacket);
            if (firstPacket && IsEndPacket(std::span(piece).first(std::min(length, pieceSize)))) {
                break;
            }
            // After a full packet the next one continues the same row.
            firstPacket = length != TMySqlNet::MaxPacketLength;
        }
    } catch (...) {
        status = msReady;
        FSkipPacket = false;
        throw;
    }
    status = msReady;
    if (FSkipPacket) {
        FSkipPacket = false;
        net.ReceiveBuffer();
    }
}

}  // namespace mysql_client
