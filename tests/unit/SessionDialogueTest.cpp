// Both mail sessions against a scripted server behind the transport seam: what crosses,
// byte for byte, and how commands are grouped.

#include <gtest/gtest.h>

#include "mail/net/Sasl.h"
#include "mail/pop3/Pop3ReplyReader.h"
#include "mail/pop3/Pop3Session.h"
#include "mail/smtp/SmtpData.h"
#include "mail/smtp/SmtpSession.h"
#include "tests/util/QtPrinters.h"
#include "tests/util/ScriptedTransport.h"

namespace {

using testutil::Script;
using testutil::ScriptedServer;

const net::Timeouts kFast{.connectSeconds = 2, .idleSeconds = 1, .minBytesPerSecond = 1 << 20};

net::ServerAddress address(const char* setting, net::Protocol protocol, bool remote = false) {
    net::ServerAddress server = *net::ParseServerAddress(setting, protocol, nullptr);
    server.requireTls = remote && !server.implicitTls;
    return server;
}

Script smtpServer(const QByteArray& extensions) {
    Script script;
    script.greeting = "220 scripted ESMTP\r\n";
    script.replies = {{"EHLO", "250-scripted\r\n" + extensions + "250 8BITMIME\r\n"},
                      {"STARTTLS", "220 go ahead\r\n"},
                      {"AUTH", "235 accepted\r\n"},
                      {"MAIL", "250 ok\r\n"},
                      {"RCPT", "250 ok\r\n"},
                      {"DATA", "354 go on\r\n"},
                      {"RSET", "250 ok\r\n"},
                      {"QUIT", "221 bye\r\n"}};
    return script;
}

const smtp::Envelope kEnvelope{"me@x.jp", "to@x.jp"};
const QByteArray kMessage = "Subject: s\r\n\r\n.line with a dot\r\nend\r\n";

// The writes after EHLO up to QUIT: how the session grouped the mail's commands.
QList<QByteArray> mailWrites(const testutil::Dialogue& dialogue) {
    QList<QByteArray> writes;
    for (const QByteArray& write : dialogue.writes)
        if (!write.startsWith("EHLO") && !write.startsWith("QUIT")) writes.append(write);
    return writes;
}

struct GroupCase {
    const char* name;
    QByteArray extensions;
    QList<QByteArray> writes;
};

class SmtpGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(SmtpGroups, OneWritePerRoundTripTheServerAllows) {
    ScriptedServer server({smtpServer(GetParam().extensions)});
    {
        smtp::SmtpSession session(address("smtp://127.0.0.1:25", net::Protocol::Smtp), kFast,
                                  nullptr, server.factory());
        ASSERT_TRUE(session.Open());
        bool dataSent = false;
        const net::Status sent = session.Send(kEnvelope, kMessage, &dataSent);
        ASSERT_TRUE(sent) << sent.error().message.toStdString();
        EXPECT_TRUE(dataSent);
    }
    EXPECT_EQ(mailWrites(server.dialogues().at(0)), GetParam().writes);
    EXPECT_TRUE(server.dialogues().at(0).received.endsWith("QUIT\r\n"));
}

const QByteArray kStuffed = "Subject: s\r\n\r\n..line with a dot\r\nend\r\n.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Extensions, SmtpGroups,
    ::testing::Values(
        GroupCase{
            "none", "", {"MAIL FROM:<me@x.jp>\r\n", "RCPT TO:<to@x.jp>\r\n", "DATA\r\n", kStuffed}},
        GroupCase{"pipelining",
                  "250-PIPELINING\r\n",
                  {"MAIL FROM:<me@x.jp>\r\nRCPT TO:<to@x.jp>\r\nDATA\r\n", kStuffed}},
        GroupCase{"pipeliningAndSize",
                  "250-PIPELINING\r\n250-SIZE 1000000\r\n",
                  {"MAIL FROM:<me@x.jp> SIZE=37\r\nRCPT TO:<to@x.jp>\r\nDATA\r\n", kStuffed}},
        GroupCase{"chunking",
                  "250-PIPELINING\r\n250-CHUNKING\r\n",
                  {"MAIL FROM:<me@x.jp>\r\nRCPT TO:<to@x.jp>\r\nBDAT 37 LAST\r\n", kMessage}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StageCase {
    const char* name;
    QByteArray command;  // the stage whose reply is replaced; "." for the end of data
    QByteArray reply;
    bool permanent;
};

class SmtpStages : public ::testing::TestWithParam<StageCase> {};

// RFC 5321: 5xx at any stage refuses this mail for good, 4xx asks to try later; the
// connection stays usable either way.
TEST_P(SmtpStages, EveryStageIsClassified) {
    Script script = smtpServer("250-PIPELINING\r\n");
    if (GetParam().command == ".")
        script.endOfData = GetParam().reply;
    else
        script.replies[GetParam().command] = GetParam().reply;
    ScriptedServer server({script});
    smtp::SmtpSession session(address("smtp://127.0.0.1", net::Protocol::Smtp), kFast, nullptr,
                              server.factory());
    ASSERT_TRUE(session.Open());
    bool dataSent = false;
    const net::Status sent = session.Send(kEnvelope, kMessage, &dataSent);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().permanent, GetParam().permanent) << sent.error().message.toStdString();
    EXPECT_EQ(sent.error().code, GetParam().reply.left(3).toInt());
    EXPECT_EQ(server.dialogues().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpStages,
    ::testing::Values(StageCase{"mail552", "MAIL", "552 5.3.4 too big\r\n", true},
                      StageCase{"mail451", "MAIL", "451 4.3.0 try later\r\n", false},
                      StageCase{"rcpt550", "RCPT", "550 5.1.1 no such user\r\n", true},
                      StageCase{"rcpt450", "RCPT", "450 4.2.0 greylisted\r\n", false},
                      StageCase{"data554", "DATA", "554 5.5.1 no valid recipients\r\n", true},
                      StageCase{"endOfData554", ".", "554 5.7.1 content refused\r\n", true},
                      StageCase{"endOfData452", ".", "452 4.3.1 disk full\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PolicyCase {
    const char* name;
    QByteArray extensions;
    QByteArray startTlsReply;
    bool opens;
};

class SmtpPolicy : public ::testing::TestWithParam<PolicyCase> {};

// To a remote server the password crosses only after STARTTLS succeeded.
TEST_P(SmtpPolicy, NoAuthBeforeTls) {
    Script script = smtpServer(GetParam().extensions + "250-AUTH PLAIN LOGIN\r\n");
    script.replies["STARTTLS"] = GetParam().startTlsReply;
    ScriptedServer server({script});
    smtp::SmtpSession session(address("smtp://u:secret@mail.example", net::Protocol::Smtp, true),
                              kFast, nullptr, server.factory());
    const net::Status opened = session.Open();
    EXPECT_EQ(bool(opened), GetParam().opens);
    const testutil::Dialogue& seen = server.dialogues().at(0);
    const qsizetype auth = seen.received.indexOf("AUTH");
    if (GetParam().opens) {
        ASSERT_GE(auth, 0);
        EXPECT_TRUE(seen.tlsBeforeByte(auth)) << seen.received.toStdString();
    } else {
        EXPECT_EQ(auth, -1) << seen.received.toStdString();
        EXPECT_TRUE(opened.error().message.contains("smtp+cleartext://"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SmtpPolicy,
                         ::testing::Values(PolicyCase{"startTls", "250-STARTTLS\r\n", "220 go\r\n",
                                                      true},
                                           PolicyCase{"startTlsHidden", "", "220 go\r\n", false},
                                           PolicyCase{"startTlsRefused", "250-STARTTLS\r\n",
                                                      "454 4.7.0 TLS not available\r\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TokenCase {
    const char* name;
    QByteArray mechanisms;  // as EHLO lists them
    QByteArray afterToken;  // the server's answer to the token line
    QList<QByteArray> sent;
    bool opens;
};

class SmtpToken : public ::testing::TestWithParam<TokenCase> {};

// The mechanism alone, the token after the 334; a refusal that arrives as one more 334
// is acknowledged before the final reply, which fails the log-in as an authentication.
TEST_P(SmtpToken, TwoStepLogIn) {
    const TokenCase& c = GetParam();
    net::ServerAddress server = address("smtp+oauth2://me@x.jp@127.0.0.1:25", net::Protocol::Smtp);
    server.password = "tok";
    const bool bearer = c.mechanisms.contains("OAUTHBEARER");
    const QByteArray token =
        net::SaslResponses(bearer ? net::SaslMechanism::OAuthBearer : net::SaslMechanism::XOAuth2,
                           {"me@x.jp", "tok", "127.0.0.1", 25})[0];
    Script script = smtpServer("250-AUTH " + c.mechanisms + "\r\n");
    script.replies["AUTH"] = "334 \r\n";
    script.replies[token.toUpper()] = c.afterToken;  // the script looks lines up in capitals
    script.replies[bearer ? "AQ==" : ""] = "535 5.7.8 token refused\r\n";
    ScriptedServer scripted({script});
    smtp::SmtpSession session(server, kFast, nullptr, scripted.factory());
    const net::Status opened = session.Open();
    EXPECT_EQ(bool(opened), c.opens);
    if (!c.opens) {
        EXPECT_EQ(opened.error().kind, net::Error::Kind::Authentication);
    }
    QList<QByteArray> sent = scripted.dialogues().at(0).writes.mid(1);  // after EHLO
    if (!sent.isEmpty() && sent.back().startsWith("QUIT")) sent.removeLast();
    QList<QByteArray> wanted;
    for (const QByteArray& line : c.sent) wanted << (line == "token" ? token : line) + "\r\n";
    EXPECT_EQ(sent, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SmtpToken,
    ::testing::Values(
        TokenCase{"accepted", "XOAUTH2", "235 ok\r\n", {"AUTH XOAUTH2", "token"}, true},
        TokenCase{"bearerPreferred",
                  "XOAUTH2 OAUTHBEARER",
                  "235 ok\r\n",
                  {"AUTH OAUTHBEARER", "token"},
                  true},
        TokenCase{"refusedAndAcknowledged",
                  "XOAUTH2",
                  "334 eyJzdGF0dXMiOiI0MDEifQ==\r\n",
                  {"AUTH XOAUTH2", "token", ""},
                  false},
        TokenCase{"bearerRefusedAndAcknowledged",
                  "OAUTHBEARER",
                  "334 eyJzdGF0dXMiOiI0MDEifQ==\r\n",
                  {"AUTH OAUTHBEARER", "token", "AQ=="},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// With more mail to follow, the next mail's group travels with this one's end of data,
// so a forward costs one round trip; a session that ends with a group open never sends
// the "." (or a QUIT that would be read as message text), so nothing more is delivered.
TEST(SmtpConnection, TheNextGroupTravelsWithTheEndOfData) {
    ScriptedServer server({smtpServer("250-PIPELINING\r\n")});
    const QByteArray group = "MAIL FROM:<me@x.jp>\r\nRCPT TO:<to@x.jp>\r\nDATA\r\n";
    for (const bool lastMoreToFollow : {false, true}) {
        {
            smtp::SmtpSession session(address("smtp://127.0.0.1", net::Protocol::Smtp), kFast,
                                      nullptr, server.factory());
            ASSERT_TRUE(session.Open());
            bool dataSent = false;
            for (const bool more : {true, true, lastMoreToFollow}) {
                const net::Status sent = session.Send(kEnvelope, kMessage, &dataSent, more);
                ASSERT_TRUE(sent) << sent.error().message.toStdString();
            }
        }
        const testutil::Dialogue& seen = server.dialogues().last();
        QList<QByteArray> expected = {group, kStuffed + group, kStuffed + group,
                                      lastMoreToFollow ? kStuffed + group : kStuffed};
        EXPECT_EQ(mailWrites(seen), expected);
        EXPECT_EQ(seen.received.endsWith("QUIT\r\n"), !lastMoreToFollow);
    }
}

TEST(SmtpConnection, AServerThatClosedWhileIdleIsReachedAgain) {
    Script closing = smtpServer("250-PIPELINING\r\n");
    closing.closeAfterMails = 1;
    ScriptedServer server({closing, smtpServer("250-PIPELINING\r\n")});
    smtp::SmtpSession session(address("smtp://127.0.0.1", net::Protocol::Smtp), kFast, nullptr,
                              server.factory());
    ASSERT_TRUE(session.Open());
    bool dataSent = false;
    ASSERT_TRUE(session.Send(kEnvelope, kMessage, &dataSent));
    const net::Status again = session.Send(kEnvelope, kMessage, &dataSent);
    EXPECT_TRUE(again) << again.error().message.toStdString();
    EXPECT_EQ(server.dialogues().size(), 2);
}

TEST(SmtpConnection, AStalledPipelineFallsBackToOneCommandAtATime) {
    Script stalling = smtpServer("250-PIPELINING\r\n");
    stalling.answerFirstOfEachWriteOnly = true;
    ScriptedServer server({stalling, smtpServer("250-PIPELINING\r\n")});
    smtp::SmtpSession session(address("smtp://127.0.0.1", net::Protocol::Smtp), kFast, nullptr,
                              server.factory());
    ASSERT_TRUE(session.Open());
    bool dataSent = false;
    const net::Status sent = session.Send(kEnvelope, kMessage, &dataSent);
    EXPECT_TRUE(sent) << sent.error().message.toStdString();
    EXPECT_FALSE(session.Pipelining());
    ASSERT_EQ(server.dialogues().size(), 2);
    EXPECT_EQ(mailWrites(server.dialogues().at(1)).first(), "MAIL FROM:<me@x.jp>\r\n");
}

TEST(SmtpConnection, AnUnreadableFinalReplyLeavesTheMailUnconfirmed) {
    Script script = smtpServer("");
    script.endOfData = QByteArray(64 * 1024, 'x') + "\r\n";
    ScriptedServer server({script});
    smtp::SmtpSession session(address("smtp://127.0.0.1", net::Protocol::Smtp), kFast, nullptr,
                              server.factory());
    ASSERT_TRUE(session.Open());
    bool dataSent = false;
    const net::Status sent = session.Send(kEnvelope, kMessage, &dataSent);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(dataSent);
    EXPECT_EQ(sent.error().code, 0);
    EXPECT_EQ(server.dialogues().size(), 1) << "never sent again on its own";
}

TEST(SmtpData, LineEndsAndDotsAsRfc5321Asks) {
    EXPECT_EQ(smtp::DotStuffed("a\n.b\r.\r\n..c"), "a\r\n..b\r\n..\r\n...c\r\n.\r\n");
    EXPECT_EQ(smtp::WithCrLf("a\n.b"), "a\r\n.b\r\n");
}

Script pop3Server(bool stls) {
    Script script;
    script.greeting = "+OK ready\r\n";
    script.unknown = "-ERR unknown\r\n";
    script.replies = {{"CAPA", QByteArray("+OK\r\nPIPELINING\r\nUIDL\r\nSASL PLAIN\r\n") +
                                   (stls ? "STLS\r\n" : "") + ".\r\n"},
                      {"CAPA@tls", "+OK\r\nPIPELINING\r\nUIDL\r\nSASL PLAIN\r\n.\r\n"},
                      {"STLS", "+OK begin TLS\r\n"},
                      {"AUTH", "+OK logged in\r\n"},
                      {"UIDL", "+OK\r\n1 uid-1\r\n.\r\n"},
                      {"LIST", "+OK\r\n1 20\r\n.\r\n"},
                      {"RETR", "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n"},
                      {"DELE", "+OK\r\n"},
                      {"QUIT", "+OK bye\r\n"}};
    return script;
}

// TLS first, then the log-in, the listing as one group, no DELE before the caller asks
// for the deletions, and QUIT last.
TEST(Pop3Dialogue, AWholeSessionByteForByte) {
    ScriptedServer server({pop3Server(true)});
    pop3::Pop3Session box(address("mail.example", net::Protocol::Pop3, true), "u", "pw", kFast, {},
                          nullptr, server.factory());
    ASSERT_TRUE(box.Open());
    ASSERT_TRUE(box.List());
    box.RequestRetr(1, 20);
    ASSERT_TRUE(box.NextRetr());
    EXPECT_FALSE(server.dialogues().at(0).received.contains("DELE"));
    ASSERT_TRUE(box.DeleteAndQuit({1}));
    const testutil::Dialogue& seen = server.dialogues().at(0);
    const QByteArray plain = QByteArray("\0u\0pw", 5).toBase64();
    EXPECT_EQ(seen.received, "CAPA\r\nSTLS\r\nCAPA\r\nAUTH PLAIN " + plain +
                                 "\r\nUIDL\r\nLIST\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n");
    EXPECT_EQ(seen.tlsAt, QByteArray("CAPA\r\nSTLS\r\n").size());
    EXPECT_TRUE(seen.writes.contains("UIDL\r\nLIST\r\n"));
}

// A listing line past the line bound is cut after its dot is unstuffed, so the kept
// part is the same however the server's bytes are split into reads.
TEST(Pop3Reply, AnOverLongListingLineReadsTheSameInAnyChunking) {
    const QByteArray reply = "+OK\r\n1 a\r\n..abcdefghijkl\r\n2 b\r\n.\r\n";
    const pop3::Pop3Expect expect{.multiLine = true, .maxLineBytes = 8, .maxBodyBytes = 64};
    auto read = [&](qsizetype chunk) {
        pop3::Pop3ReplyReader reader;
        reader.Begin(expect);
        for (qsizetype fed = 0; reader.Parse() == pop3::Pop3ReplyReader::Step::NeedMore;
             fed += chunk)
            reader.Feed(QByteArrayView(reply).sliced(fed, std::min(chunk, reply.size() - fed)));
        return reader.TakeBody();
    };
    const QByteArray whole = read(reply.size());
    EXPECT_EQ(whole, "1 a\r\n.abcdefg\r\n2 b\r\n");
    for (qsizetype chunk = 1; chunk < reply.size(); ++chunk) EXPECT_EQ(read(chunk), whole) << chunk;
}

TEST(Pop3Dialogue, NoCredentialWithoutStlsToARemoteServer) {
    ScriptedServer server({pop3Server(false)});
    pop3::Pop3Session box(address("mail.example", net::Protocol::Pop3, true), "u", "pw", kFast, {},
                          nullptr, server.factory());
    const net::Status opened = box.Open();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.contains("pop3+cleartext://"));
    EXPECT_EQ(server.dialogues().at(0).received, "CAPA\r\n");
}

}  // namespace

namespace {

struct SaslCase {
    const char* name;
    QByteArray got, wanted;  // wanted as the mechanism's documentation gives it
};

class Sasl : public ::testing::TestWithParam<SaslCase> {};

TEST_P(Sasl, AsDocumented) { EXPECT_EQ(GetParam().got, GetParam().wanted); }

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, Sasl,
    ::testing::Values(
        SaslCase{"plain",
                 net::SaslResponses(net::SaslMechanism::Plain,
                                    {.user = "tim", .secret = "tanstaaftanstaaf"})[0],
                 "AHRpbQB0YW5zdGFhZnRhbnN0YWFm"},  // RFC 4616 §4 with RFC 5034's example
        SaslCase{"xoauth2Google",
                 net::SaslResponses(net::SaslMechanism::XOAuth2,
                                    {.user = "someuser@example.com",
                                     .secret = "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"})[0],
                 "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52"
                 "YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ=="},
        SaslCase{"oauthBearerEscapesTheName",
                 QByteArray::fromBase64(net::SaslResponses(net::SaslMechanism::OAuthBearer,
                                                           {.user = "a,b=c", .secret = "t"})[0]),
                 QByteArray("n,a=a=2Cb=3Dc,\x01"
                            "auth=Bearer t\x01\x01")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
