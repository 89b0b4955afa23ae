#include "net/request.h"

#include "net/tlstrust.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <ne_auth.h>

#include <array>

TEST(Request, hasATextForEveryResult)
{
    ne_session* pSession = ne_session_create("http", "h", 80);
    ne_set_error(pSession, "own text");
    std::string sTexts = neErrorText(NE_OK, pSession) + "\n" + neErrorText(NE_ERROR, pSession);
    ne_session_destroy(pSession);
    for (int i = 0; i <= 10; ++i) {
        sTexts += "\n" + neErrorText(i, nullptr);
        EXPECT_EQ(isTransient(i), i == 1 || i == 5 || i == 6);
    }
    EXPECT_EQ(sTexts,
              "own text\nown text\nno error\ngeneric error\n"
              "server or proxy hostname lookup failed\nauthentication failed on server\n"
              "authentication failed on proxy\ncould not connect to server\n"
              "connection timed out\nthe precondition failed\nretry the request\n"
              "received server redirect\n<unknown error code>");
}

TEST(Request, providesCredentialsOnce)
{
    const std::string s255(255, 'x');
    const std::string s256(256, 'x');
    const struct {
        int attempt;
        std::string user;
        std::string password;
        std::string log;  ///< at TRACE if the credentials are sent
    } vCases[] = {
        {0, "u", "", "TRACE: attempting L authentication as user 'u'\n"},
        {0, s255, s255, "TRACE: attempting L authentication as user '" + s255 + "'\n"},
        {1, "u", "p", "ERROR: L authentication as user 'u' failed\n"},
        {0, "", "p", "ERROR: L authentication requested but no credentials set\n"},
        {0, s256, s256, "ERROR: L username length (256) exceeds maximum supported (256)\n"},
        {0, "u", s256, "ERROR: L password length (256) exceeds maximum supported (256)\n"},
    };
    for (const auto& test : vCases) {
        LogCapture log(TRACE);
        std::array<char, NE_ABUFSIZ> vUser = {"old"};
        std::array<char, NE_ABUFSIZ> vPassword = {"old"};
        const int iResult = provideCredentials("L", test.user, test.password, test.attempt,
                                               vUser.data(), vPassword.data());
        const bool bSent = test.log.starts_with("TRACE");
        EXPECT_EQ(iResult, bSent ? 0 : -1);
        EXPECT_EQ(vUser.data(), bSent ? test.user : "old");
        EXPECT_EQ(vPassword.data(), bSent ? test.password : "old");
        EXPECT_EQ(log.text(), test.log);
    }
}

TEST(TlsTrust, findsAllCertificatesOfAPemFile)
{
    const std::string sBegin = "-----BEGIN CERTIFICATE-----";
    const std::string sEnd = "-----END CERTIFICATE-----";
    EXPECT_EQ(pemCertificates("subject=a\n" + sBegin + "\nAB\r\nCD==\n" + sEnd +
                              "\n-----BEGIN PRIVATE KEY-----\nXX\n-----END PRIVATE KEY-----\n" +
                              sBegin + "\nEF\n" + sEnd + sBegin + "\ncut"),
              (std::vector<std::string>{"ABCD==", "EF"}));
}
