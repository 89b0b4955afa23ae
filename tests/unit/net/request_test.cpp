#include "net/request.h"

#include "net/tlstrust.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <ne_auth.h>

#include <array>
#include <tuple>

TEST(Request, hasATextForEveryResult)
{
    std::string sTexts;
    for (int i = 0; i <= 10; ++i) {
        sTexts += neErrorText(i, nullptr) + (isTransient(i) ? " (retried)\n" : "\n");
    }
    EXPECT_EQ(sTexts,
              "no error\ngeneric error (retried)\nserver or proxy hostname lookup failed\n"
              "authentication failed on server\nauthentication failed on proxy\n"
              "could not connect to server (retried)\nconnection timed out (retried)\n"
              "the precondition failed\nretry the request\nreceived server redirect\n"
              "<unknown error code>\n");
}

TEST(Request, providesCredentialsThatFit)
{
    const std::string s255(255, 'x');
    const std::string s256(256, 'x');
    const std::tuple<std::string, std::string, std::string> vCases[] = {
        {s255, s255, "TRACE: attempting L authentication as user '" + s255 + "'\n"},
        {s256, s256, "ERROR: L username length (256) exceeds maximum supported (256)\n"},
        {"u", s256, "ERROR: L password length (256) exceeds maximum supported (256)\n"}};
    for (const auto& [sUser, sPassword, sLog] : vCases) {
        SCOPED_TRACE(sUser);
        const LogCapture log(TRACE);
        std::array<char, NE_ABUFSIZ> vUser = {"old"};
        std::array<char, NE_ABUFSIZ> vPassword = {"old"};
        const int iResult =
            provideCredentials("L", sUser, sPassword, 0, vUser.data(), vPassword.data());
        EXPECT_EQ(std::to_string(iResult) + vUser.data() + "/" + vPassword.data() + log.text(),
                  (iResult == 0 ? "0" + sUser + "/" + sPassword : "-1old/old") + sLog);
    }
}

TEST(Request, refusesHeadersThatHarm)
{
    const std::tuple<const char*, bool, bool> vCases[] = {
        // value, as challenge, as authentication information
        {"Digest realm=\"a, , b\", nonce=x", true, true},
        {"Negotiate, Basic realm=x", true, false},
        {"NTLM", true, false},
        {"", false, false},
        {"Basic realm=x, ", false, false},
        {"NTLM, , Basic realm=x", false, false},
        {"Basic realm=\"x,\t", false, true},
        {"Digest a\"=b, ", false, false},
        {"Digest a\"b, c, d=\"", true, false},
        {"x", true, false},
        {"qop=auth, rspauth=\"x, y\"", true, true},
        {"qop=auth, x", true, false},
        {"Digest nonce=\"a\rb\"", false, false},  // it would send this back
        {"Digest\tnonce=x", true, true},
    };
    for (const auto& [pValue, bChallenge, bInfo] : vCases) {
        SCOPED_TRACE(pValue);
        EXPECT_EQ(isGoodChallenge(pValue), bChallenge);
        EXPECT_EQ(isGoodAuthenticationInfo(pValue), bInfo);
    }
}

TEST(TlsTrust, findsAllCertificatesOfAPemFile)
{
    const std::string sBegin = "-----BEGIN CERTIFICATE-----";
    const std::string sEnd = "-----END CERTIFICATE-----";
    EXPECT_EQ(pemCertificates("subject=a\n" + sBegin + "\nAB\r\nC \t\vD==\f\n" + sEnd +
                              "\n-----BEGIN PRIVATE KEY-----\nXX\n-----END PRIVATE KEY-----\n" +
                              sBegin + "\ncut\n" + sBegin + "\nEF\n" + sEnd + sBegin + "\ncut"),
              (std::vector<std::string>{"ABCD==", "EF"}));
}
