#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mysql_client/auth_plugins.h"
#include "mysql_client/login_crypto.h"
#include "mysql_client/scramble.h"
#include "platform/secret.h"
#include "tests/support/login_checks.h"
#include "tests/support/protocol_bytes.h"
#include "tests/support/stack_residue.h"

// What each login computation leaves on the stack it ran on: nothing that depends on the
// password or what is derived from it (hashes, seeds, keys), whether the computation is called
// by itself or by its plugin in a whole login. The digests under them are checked in
// digests_test.

namespace {

using namespace mysql_client;
using test_support::Bytes;
using Input = std::span<const std::uint8_t>;

std::string_view Text(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// What the server sends, the same in every run.
const Bytes Scramble = test_support::Pattern(20, 7);
const Bytes Nonce = test_support::Pattern(32, 3);
const Bytes Salt = test_support::Pattern(18, 5);

// The public key of an RSA key pair made once for the whole test, before any work runs.
const std::string& RsaPem() {
    static const test_support::RsaKeyPair key;
    return key.PublicPem();
}

// Wipes what a computation gave back, where it was given back.
template <typename Result>
void Drop(Result&& result) {
    platform::WipeAll(result);
}

struct StackCase {
    const char* name;
    test_support::TStackWork work;
    // The lengths of input it takes.
    std::vector<std::size_t> lengths;
};

// A password that fills a block of the digests under the logins, and one beyond a block.
const std::vector<std::size_t> PasswordLengths = {20, 100};
// A hash or a seed.
const std::vector<std::size_t> DigestLength = {20};
const std::vector<std::size_t> SeedLength = {32};

void ExpectNothingLeft(const std::vector<StackCase>& cases) {
    if (!test_support::StackResidueMeasurable) {
        GTEST_SKIP() << "the work's registers are set up for x86-64 only";
    }
    for (const StackCase& c : cases) {
        for (const std::size_t length : c.lengths) {
            const test_support::TStackResidue residue =
                test_support::StackResidueOf(c.work, length);
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes, on " +
                         std::to_string(residue.depth) + " bytes of stack");
            EXPECT_EQ(residue.dependent, 0u);
            // Nor of what it drew: RSA-OAEP's seed, with what it encrypted, gives the password
            // away.
            EXPECT_EQ(residue.varying, 0u);
        }
    }
}

TEST(LoginStack, CryptographyLeavesNothingOfItsInput) {
    RsaPem();
    ExpectNothingLeft({
        {"caching_sha2_password's scramble",
         [](Input in) { Drop(CachingSha2Scramble(Text(in), Scramble)); }, PasswordLengths},
        {"RSA-OAEP", [](Input in) { Drop(RsaOaepEncrypt(RsaPem(), in, "the key")); },
         PasswordLengths},
        {"ed25519's public key", [](Input in) { Drop(PasswordPublicKey(Text(in))); },
         PasswordLengths},
        {"ed25519's signature", [](Input in) { Drop(SignWithPassword(Text(in), Nonce)); },
         PasswordLengths},
        {"parsec's seed", [](Input in) { Drop(ParsecSeed(Text(in), Salt, 0)); }, PasswordLengths},
        {"parsec's public key",
         [](Input in) {
             Ed25519Seed seed;
             std::copy(in.begin(), in.end(), seed.begin());
             Drop(SeedPublicKey(seed));
             platform::WipeAll(seed);
         },
         SeedLength},
        {"parsec's signature",
         [](Input in) {
             Ed25519Seed seed;
             std::copy(in.begin(), in.end(), seed.begin());
             Drop(SignWithSeed(seed, Nonce));
             platform::WipeAll(seed);
         },
         SeedLength},
    });
}

TEST(LoginStack, ScramblesLeaveNothingOfTheirInput) {
    ExpectNothingLeft({
        {"the 4.1 scramble", [](Input in) { Drop(ComputeScramble41(Text(in), Scramble.data())); },
         PasswordLengths},
        {"the pre-4.1 scramble",
         [](Input in) { Drop(ComputeScramble323(Text(in), Scramble.data())); }, PasswordLengths},
        {"the re-challenge's stage 1", [](Input in) { Drop(PasswordHashStage1(Text(in))); },
         PasswordLengths},
        {"the re-challenge's stage 2",
         [](Input in) {
             Sha1Digest stage1;
             std::copy(in.begin(), in.end(), stage1.begin());
             Drop(PasswordHashStage2(stage1, Salt.data()));
             platform::WipeAll(stage1);
         },
         DigestLength},
        {"the re-challenge's xor",
         [](Input in) {
             Sha1Digest reply;
             PasswordCrypt(Scramble.data(), reply.data(), in.data(), reply.size());
             platform::WipeAll(reply);
         },
         DigestLength},
    });
}

// What a login may do beyond answering a challenge.
enum class Allowed { Nothing, FetchingTheKey, ClearToAProvenServer };

// A whole login with the plugin: each answer it gives to the server's packets and the key the
// server's proof is made of, each wiped as the session wipes them.
void LogIn(const char* plugin, Input password, const std::vector<Bytes>& serverPackets,
           Allowed allowed = Allowed::Nothing) {
    LoginContext context;
    context.password = Text(password);
    context.getServerPublicKey = allowed == Allowed::FetchingTheKey;
    context.serverProven = context.enableClearPassword = allowed == Allowed::ClearToAProvenServer;
    const std::unique_ptr<AuthPlugin> login = CreateAuthPlugin(plugin, context);
    Drop(login->Start(serverPackets.front()));
    for (std::size_t i = 1; i < serverPackets.size(); ++i) {
        if (std::optional<std::vector<std::uint8_t>> answer = login->Continue(serverPackets[i])) {
            Drop(*answer);
        }
    }
    Drop(login->ProofKey());
}

TEST(LoginStack, PluginsLeaveNothingOfThePassword) {
    RsaPem();
    ExpectNothingLeft({
        {NativePasswordPlugin, [](Input in) { LogIn(NativePasswordPlugin, in, {Scramble}); },
         PasswordLengths},
        {CachingSha2Plugin, [](Input in) { LogIn(CachingSha2Plugin, in, {Scramble}); },
         PasswordLengths},
        {"sha256_password, over RSA",
         [](Input in) {
             LogIn(Sha256PasswordPlugin, in, {Scramble, test_support::ToBytes(RsaPem())},
                   Allowed::FetchingTheKey);
         },
         PasswordLengths},
        {Ed25519Plugin, [](Input in) { LogIn(Ed25519Plugin, in, {Nonce}); }, PasswordLengths},
        {ParsecPlugin,
         [](Input in) {
             Bytes saltPacket = {'P', 0};
             saltPacket.insert(saltPacket.end(), Salt.begin(), Salt.end());
             LogIn(ParsecPlugin, in, {Nonce, saltPacket});
         },
         PasswordLengths},
        {ClearPasswordPlugin,
         [](Input in) { LogIn(ClearPasswordPlugin, in, {{}}, Allowed::ClearToAProvenServer); },
         PasswordLengths},
    });
}

}  // namespace
