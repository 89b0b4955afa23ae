#include "net/request.h"

#include "net/tlstrust.h"
#include "testing/cases.h"

#include <ne_auth.h>

#include <array>

TEST(Request, providesCredentialsThatFit)
{
    const std::string s255(255, 'x');
    const std::string s256(256, 'x');
    expectEach<std::tuple<std::string, std::string>>(
        {{{s255, s255},
          s255 + "/" + s255 + "TRACE: attempting L authentication as user '" + s255 + "'\n"},
         {{s256, s256}, "old/oldERROR: L username length (256) exceeds maximum supported (256)\n"},
         {{"u", s256}, "old/oldERROR: L password length (256) exceeds maximum supported (256)\n"}},
        [](const std::string& sUser, const std::string& sPassword) {
            std::array<char, NE_ABUFSIZ> vUser = {"old"};
            std::array<char, NE_ABUFSIZ> vPassword = {"old"};
            const int iResult =
                provideCredentials("L", sUser, sPassword, 0, vUser.data(), vPassword.data());
            EXPECT_EQ(iResult, vUser.data() == sUser ? 0 : -1);
            return std::string(vUser.data()) + "/" + vPassword.data();
        },
        TRACE);
}

TEST(Request, refusesHeadersThatHarm)
{
    const std::tuple<const char*, bool, bool> vCases[] = {
        // value, as challenge, as authentication information
        {"Digest realm=\"a, , b\", nonce=x", true, true},
        {"Negotiate, Basic realm=x", true, false},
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
        {"Digest\tnonce=x", true, true}};
    for (const auto& [pValue, bChallenge, bInfo] : vCases) {
        EXPECT_EQ(isGoodChallenge(pValue), bChallenge) << pValue;
        EXPECT_EQ(isGoodAuthenticationInfo(pValue), bInfo) << pValue;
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
