#pragma once

#include "data_access/provider/cr_props.h"

namespace data_access::mysql {

// Property numbers of the MySQL provider's objects.
inline constexpr int prConnectionTimeout = 1001;
inline constexpr int prFieldsAsString = 1005;
inline constexpr int prNullForZeroDate = 1006;
inline constexpr int prCompress = 1007;
inline constexpr int prCharset = 1009;
inline constexpr int prProtocol = 1011;
inline constexpr int prEnableBoolean = 1014;
inline constexpr int prCreateConnection = 1015;
inline constexpr int prCommandTimeout = 1016;
inline constexpr int prOpenNext = 1017;
inline constexpr int prUseUnicode = 1018;
inline constexpr int prEmbParams = 1019;
inline constexpr int prSSL_Cipher = 1020;
inline constexpr int prSSL_CA = 1021;
inline constexpr int prSSL_Key = 1022;
inline constexpr int prSSL_Cert = 1023;
inline constexpr int prSSL_Mode = 1024;
inline constexpr int prIsCanOpenNext = 1025;
inline constexpr int prUnixSocket = 1026;
inline constexpr int prParamPosition = 1027;
inline constexpr int prFillParamPosition = 1028;
inline constexpr int prUseHandler = 1029;
inline constexpr int prEmbedded = 1030;
inline constexpr int prDirect = 1031;
inline constexpr int prCheckPrecision = 1032;
inline constexpr int prOptimizedBigInt = 1033;
inline constexpr int prBinaryAsString = 1034;
inline constexpr int prCheckBackslashes = 1035;
inline constexpr int prNeedBackslashes = 1036;
inline constexpr int prNullForZeroDelphiDate = 1041;
inline constexpr int prInteractive = 1042;
inline constexpr int prMaxAllowedPacket = 1043;
inline constexpr int prGetServerPublicKey = 1044;
inline constexpr int prServerPublicKey = 1045;
inline constexpr int prEnableCleartextPlugin = 1046;

// How a connection reaches the server.
enum TMyProtocol {
    mpDefault = 0,
    mpTCP = 1,
    mpSocket = 2,
    mpPipe = 3,
    mpMemory = 4,
    mpSSL = 5,
    mpHttp = 6
};

// How a connection uses TLS. smDefault leaves it to the protocol: TLS whenever the server offers
// it with mpSSL (checking the certificate when an authority is given), none otherwise; the
// others are the protocol client's modes by the same numbers.
enum TMySSLMode {
    smDefault = 0,
    smDisabled = 1,
    smPreferred = 2,
    smRequired = 3,
    smVerifyCA = 4,
    smVerifyIdentity = 5
};

}  // namespace data_access::mysql
