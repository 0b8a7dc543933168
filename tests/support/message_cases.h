#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "mysql_client/mysql_errors.h"
#include "tests/support/protocol_bytes.h"

// Named byte tables for the tests of the message decoders: each case decodes to a description
// or raises an exact error, decoded from a heap block of exactly its size so that the sanitizers
// catch a read past its end.
namespace test_support::message_cases {

// What a call raised: the code and the whole message, or code 0 when it raised nothing.
struct Outcome {
    int code = 0;
    std::string message;

    bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.code << " \"" << o.message << "\"";
}

inline Outcome Malformed(const std::string& detail) {
    return {mysql_client::CR_MALFORMED_PACKET, "Malformed packet\r\n" + detail};
}

// Runs decode on an exact copy of bytes; what it raised, if anything.
template <typename Decoder>
Outcome Decode(const Bytes& bytes, Decoder decode) {
    const ExactBytes exact(bytes);
    try {
        decode(exact.Span());
    } catch (const mysql_client::EMySqlException& e) {
        return {e.ErrorCode(), e.Message()};
    }
    return {};
}

// A case that decodes to a description or raises an error.
struct Case {
    const char* name;
    Bytes bytes;
    std::string decoded;  // empty when the case raises
    Outcome raised;
};

inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

inline Case Good(const char* name, Bytes bytes, std::string decoded) {
    return {name, std::move(bytes), std::move(decoded), {}};
}

inline Case Bad(const char* name, Bytes bytes, Outcome raised) {
    return {name, std::move(bytes), "", std::move(raised)};
}

// Decodes the case's bytes with describe and compares the description or the error.
inline void Check(const Case& c,
                  const std::function<std::string(std::span<const std::uint8_t>)>& describe) {
    std::string decoded;
    const Outcome outcome =
        Decode(c.bytes, [&](std::span<const std::uint8_t> bytes) { decoded = describe(bytes); });
    EXPECT_EQ(outcome, c.raised) << "bytes: " << Hex(c.bytes).substr(0, 200);
    EXPECT_EQ(decoded, c.decoded);
}

}  // namespace test_support::message_cases
