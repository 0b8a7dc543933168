#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mysql_client/digests.h"
#include "mysql_client/mysql_field_info.h"
#include "mysql_client/mysql_net.h"
#include "mysql_client/protocol_flags.h"
#include "mysql_client/tls_mode.h"
#include "platform/certificate_pins.h"

namespace mysql_client {

class TMySqlResultSet;
class AuthPlugin;
struct LoginContext;
struct OkPacket;
struct ResultSetHeader;
struct ServerGreeting;

constexpr int MYSQL_PORT = 3306;

enum MYSQL_PROTOCOL_TYPE {
    MYSQL_PROTOCOL_DEFAULT = 0,
    MYSQL_PROTOCOL_TCP = 1,
    MYSQL_PROTOCOL_SOCKET = 2,
    MYSQL_PROTOCOL_PIPE = 3,
    MYSQL_PROTOCOL_MEMORY = 4,
    MYSQL_PROTOCOL_SSL = 5,
};

// The first payload byte of a command packet.
enum TServerCommand : std::uint8_t {
    scSleep = 0,
    scQuit = 1,
    scInitDb = 2,
    scQuery = 3,
    scProcessKill = 12,
    scPing = 14,
};

enum TMySqlStatus {
    msReady = 0,      // no unread response
    msGetResult = 1,  // column definitions read, rows not yet requested
    msUseResult = 2,  // rows are being read
};

// One connection to a server: the handshake, commands and their responses. Its fields are the
// connection's state as the facade reports it. Texts are 8-bit: user, password, database and
// statements arrive already encoded (UTF-8 when the connection works in UTF-8).
class TMySqlSession {
public:
    TMySqlSession();
    ~TMySqlSession();

    TMySqlSession(const TMySqlSession&) = delete;
    TMySqlSession& operator=(const TMySqlSession&) = delete;

    // Connects and authenticates, or raises EMySqlException. On failure the transport stays in
    // the packet layer until Close. unix_socket is the server's socket file for
    // MYSQL_PROTOCOL_SOCKET (empty: Debian's).
    void Connect(std::string host, std::string_view user, std::string_view passwd,
                 std::string_view db, int port, std::string_view unix_socket,
                 std::uint32_t clientflag);

    // The greeting, the login and the switch to compression, over the transport already in net.
    void Handshake(std::string_view user, std::string_view passwd, std::string_view db,
                   std::uint32_t clientflag);

    // Both sides speak the 4.1 protocol.
    bool Getprotocol41() const noexcept;

    // A login that must hand the password itself over plain TCP (caching_sha2_password's full
    // authentication, sha256_password) encrypts it with the server's RSA public key: fetched
    // from the server only when allowed, since a key fetched over plain TCP can be replaced on
    // its way, or read from the file the user pinned (PEM). Without either it fails, saying so.
    void SetGetServerPublicKey(bool allow) noexcept { FGetServerPublicKey = allow; }
    void SetServerPublicKeyFile(std::string path) { FServerPublicKeyFile = std::move(path); }
    // How the next connect uses TLS; without it, as the protocol and the flags imply.
    void SetSslMode(TMySqlSslMode mode) noexcept;
    // Whether a server may have the password in clear (mysql_clear_password, for PAM and LDAP
    // accounts) at all: only when the user allows it, and then only a server that proved who
    // it is. Off by default.
    void SetEnableClearPassword(bool enable) noexcept { FEnableClearPassword = enable; }
    // The certificates pinned for servers that prove nothing else: a login that must hand the
    // password itself to such a server over TLS does so only to the certificate pinned for it,
    // recording the first one it meets where the mode checks no certificate. Without pins it
    // never does.
    void SetCertificatePins(std::shared_ptr<platform::TCertificatePins> pins) {
        FCertificatePins = std::move(pins);
    }

    // Starts a command packet; raises 2014 while a result is unread.
    void WriteCommand(TServerCommand command);
    // Sends one command with optional argument bytes and, unless skipCheck, reads the answer.
    // Without a transport (never connected, or closed after a failure) raises 2006.
    void SimpleCommand(TServerCommand command, const std::uint8_t* args, std::size_t length,
                       bool skipCheck);
    // Reads and interprets the response to a query.
    void ReadQueryResult();
    void SelectDb(std::string_view name);
    void Ping();
    void Kill(std::uint32_t id);
    // Sends the quit command without waiting and releases the connection, also when sending
    // fails (the failure is raised afterwards).
    void Close();
    // Discards the unread rest of the pending result.
    void FreeQuery();

    TMySqlNet net;
    std::string host;
    int port = 0;
    std::string database;
    std::string charset;
    int connectTimeout = 0;
    int commandTimeout = 0;
    int protocolType = MYSQL_PROTOCOL_DEFAULT;
    std::string SSL_key, SSL_cert, SSL_ca, SSL_capath, SSL_cipher;
    // Answering the server's requests for local files is off unless the session enables it:
    // otherwise any server could read every file this process can read.
    bool allowLocalFiles = false;

    std::string serverVersion;
    std::uint32_t threadId = 0;
    std::uint8_t FscrambleBuff[20] = {};
    std::uint32_t serverCapabilities = 0;
    std::uint32_t FserverLanguage = 0;
    std::uint32_t serverStatus = SERVER_STATUS_AUTOCOMMIT;
    std::uint32_t FclientFlag = 0;
    std::string hostInfo;

    TMySqlStatus status = msReady;
    std::int64_t affectedRows = 0;
    std::int64_t insertId = 0;
    std::uint32_t warningCount = 0;
    std::string info;
    std::uint32_t fieldCount = 0;
    std::int64_t extraInfo = 0;
    std::vector<TMySqlFieldInfo> fields;
    TMySqlResultSet* FResultSet = nullptr;
    bool FSkipPacket = false;
    bool FIsClosed = false;
    std::uint32_t Ferrno = 0;
    std::string Ferror;
    std::string Fsqlstate;

private:
    using CertificateDigest = std::array<std::uint8_t, 32>;

    TMySqlSslMode SslMode(std::uint32_t clientflag) const;
    void OpenTransport(std::string_view unixSocket, std::uint32_t clientflag);
    ServerGreeting ReadGreeting();
    std::uint32_t NegotiateFlags(std::uint32_t clientflag, std::uint32_t upperCapabilities) const;
    // The plugin the handshake response answers the greeting's scramble with.
    std::unique_ptr<AuthPlugin> FirstPlugin(const ServerGreeting& greeting, std::uint32_t flags,
                                            const LoginContext& context, bool proving) const;
    // Asks the server to go on in TLS and runs the handshake; raises 2026 when it fails.
    void StartTls(std::uint32_t flags);
    void WriteHandshakeResponse(std::uint32_t flags, std::string_view user, std::string_view passwd,
                                std::string_view db, AuthPlugin& plugin);
    // The password part of the handshake response for mysql_native_password.
    std::vector<std::uint8_t> PasswordPart(std::string_view passwd) const;
    Sha1Digest Scramble41Reply(std::string_view passwd) const;
    // The pre-4.1 reply to the first 8 scramble bytes with its closing NUL.
    std::vector<std::uint8_t> Scramble323Reply(std::string_view passwd) const;
    // Sends a reply to the server's request during the login (an empty one as an empty packet)
    // and receives the answer. The reply and its copy in the packet buffer are wiped once sent.
    void SendReply(std::span<std::uint8_t> reply);
    // The exchange after the handshake response, up to the server's OK packet.
    void Authenticate(const LoginContext& context,
                      const std::optional<CertificateDigest>& certificate,
                      std::unique_ptr<AuthPlugin> plugin);
    std::unique_ptr<AuthPlugin> AnswerAuthSwitch(const LoginContext& context, bool proving);
    void AnswerReChallenge(std::string_view passwd);
    // The packets the plugin's exchange goes on with, until the OK or what it cannot answer.
    void FollowPlugin(AuthPlugin& plugin);
    // The final OK must carry the proof that the server knows the password's hash.
    void CheckCertificateProof(const CertificateDigest& certificate, const AuthPlugin* plugin);
    // The certificate pinned for the server connected to; none when there is none.
    std::optional<CertificateDigest> PinnedCertificate() const;
    // Lets the password go to the certificate shown when it is the one pinned for the server,
    // recording it first when none is and mayRecord; closes the connection and raises
    // otherwise.
    void AdmitPinnedCertificate(const CertificateDigest& shown, bool mayRecord);
    // Closes the connection to a server that cannot or did not prove its certificate.
    [[noreturn]] void RefuseUnprovenServer(const std::string& reason);
    // ... before the login gives anything away: "a login <how> cannot make the server prove".
    [[noreturn]] void RefuseLoginThatCannotProve(const std::string& how);
    void TakeOkPacket(const OkPacket& ok);
    void ReadResultSetHeader(const ResultSetHeader& header);
    void SendFileToServer(const std::string& name);
    void RefuseLocalFile(const std::string& name);

    // The 20-byte scramble arrived in the greeting.
    bool FHaveScramble41 = false;
    bool FGetServerPublicKey = false;
    std::string FServerPublicKeyFile;
    std::optional<TMySqlSslMode> FSslMode;
    bool FEnableClearPassword = false;
    std::shared_ptr<platform::TCertificatePins> FCertificatePins;
};

}  // namespace mysql_client
