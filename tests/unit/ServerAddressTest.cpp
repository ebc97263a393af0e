// Server settings as users write them: the form each becomes, whether TLS is required
// before credentials, and what a log or a message may show of them.

#include <gtest/gtest.h>

#include "mail/net/ServerAddress.h"

namespace {

struct AddressCase {
    const char* setting;
    net::Protocol protocol;
    const char* url;  // nullptr: refused
    bool implicitTls, requireTls, cleartext;
    bool oauth2 = false;
};

class ServerAddressForms : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddressForms, ParsesToItsPolicy) {
    const AddressCase& c = GetParam();
    QString why;
    const auto address = net::ParseServerAddress(QString::fromUtf8(c.setting), c.protocol, &why);
    if (!c.url) {
        EXPECT_FALSE(address) << address->url.toStdString();
        EXPECT_FALSE(why.contains("secret")) << why.toStdString();
        return;
    }
    ASSERT_TRUE(address) << why.toStdString();
    EXPECT_EQ(address->url.toStdString(), c.url);
    EXPECT_EQ(address->implicitTls, c.implicitTls);
    EXPECT_EQ(address->requireTls, c.requireTls);
    EXPECT_EQ(address->cleartext, c.cleartext);
    EXPECT_EQ(address->oauth2, c.oauth2);
}

using P = net::Protocol;
INSTANTIATE_TEST_SUITE_P(
    Forms, ServerAddressForms,
    ::testing::Values(
        AddressCase{"pop.example.jp", P::Pop3, "pop3://pop.example.jp:110", false, true, false},
        AddressCase{"pop.example.jp:995", P::Pop3, "pop3s://pop.example.jp:995", true, false,
                    false},
        AddressCase{"pop3://192.0.2.10", P::Pop3, "pop3://192.0.2.10:110", false, true, false},
        AddressCase{"pop3+cleartext://pop.example.jp:1110", P::Pop3, "pop3://pop.example.jp:1110",
                    false, false, true},
        AddressCase{"127.0.0.1:110", P::Pop3, "pop3://127.0.0.1:110", false, false, false},
        AddressCase{"localhost", P::Pop3, "pop3://localhost:110", false, false, false},
        AddressCase{"pop3://[::1]:1110", P::Pop3, "pop3://[::1]:1110", false, false, false},
        AddressCase{"smtp://u:p@smtp.example.jp:587", P::Smtp, "smtp://smtp.example.jp:587", false,
                    true, false},
        AddressCase{"smtps://smtp.example.jp", P::Smtp, "smtps://smtp.example.jp:465", true, false,
                    false},
        AddressCase{"smtp+cleartext://u:p@smtp.example.jp", P::Smtp, "smtp://smtp.example.jp:25",
                    false, false, true},
        AddressCase{"pop3s+oauth2://outlook.office365.com", P::Pop3,
                    "pop3s://outlook.office365.com:995", true, false, false, true},
        AddressCase{"pop3+oauth2://127.0.0.1:1110", P::Pop3, "pop3://127.0.0.1:1110", false, true,
                    false, true},
        AddressCase{"smtp+oauth2://me@example.com@smtp.office365.com", P::Smtp,
                    "smtp://smtp.office365.com:587", false, true, false, true},
        AddressCase{"smtps+oauth2://me%40gmail.com@smtp.gmail.com", P::Smtp,
                    "smtps://smtp.gmail.com:465", true, false, false, true},
        AddressCase{"smtps+oauth2://smtp.gmail.com", P::Smtp, nullptr},
        AddressCase{"pop3+oauth2://pop.example.jp", P::Smtp, nullptr},
        AddressCase{"pop3+cleartext://pop.example.jp", P::Smtp, nullptr},
        AddressCase{"smtp://user:secret@host/path", P::Smtp, nullptr},
        AddressCase{"smtp://user:secret@ho st", P::Smtp, nullptr},
        AddressCase{"smtp://user:sec@ret@host/x", P::Smtp, nullptr},
        AddressCase{"ftp://user:secret@host", P::Smtp, nullptr}));

struct RedactCase {
    const char* setting;
    const char* shown;
};

class ServerSettingRedaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(ServerSettingRedaction, HidesThePassword) {
    EXPECT_EQ(net::RedactServerSetting(QString::fromUtf8(GetParam().setting)).toStdString(),
              GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServerSettingRedaction,
    ::testing::Values(RedactCase{"smtp://user:pw@host:25", "smtp://user:***@host:25"},
                      RedactCase{"smtp://user:p@ss@host", "smtp://user:***@host"},
                      RedactCase{"user:pw@host", "user:***@host"},
                      RedactCase{"smtp://user@host:25", "smtp://user@host:25"},
                      RedactCase{"host:25", "host:25"}));

}  // namespace
