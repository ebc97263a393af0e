// The real mail component against Dovecot and aiosmtpd.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

#include "../util/Eventually.h"
#include "../util/Pop3Relay.h"
#include "../util/QtPrinters.h"
#include "../util/SilentServer.h"
#include "../util/SmallDisk.h"
#include "../util/TestServers.h"
#include "mail/adapter/QtPop3Mail.h"
#include "mail/adapter/QtSmtpMail.h"
#include "mail/ledger/DeliveryLedger.h"
#include "mail/mime/MessageReader.h"
#include "mail/smtp/SmtpSession.h"

using testutil::TestServers;

namespace {

QByteArray simpleMail(const QByteArray& from, const QByteArray& subject, const QByteArray& body) {
    return "From: " + from + "\r\nTo: taro@example.jp\r\nSubject: " + subject +
           "\r\nDate: Mon, 7 Dec 2026 09:05:00 +0900\r\nMessage-ID: <" +
           QByteArray::number(qHash(body)) + "@test>\r\n\r\n" + body;
}

QString uniqueUser() {
    static int n = 0;
    return QStringLiteral("user%1").arg(++n);
}

class MailComponent : public ::testing::Test {
protected:
    TestServers& servers = TestServers::Get();
    QTemporaryDir folder;
    std::shared_ptr<ledger::DeliveryLedger> ledger =
        std::make_shared<ledger::DeliveryLedger>(folder.filePath("journal"));
    QString user = uniqueUser();
    net::Timeouts fast{5, 5};

    void SetUp() override {
        servers.AddUser(user, "pw");
        servers.ClearReceived(servers.smtpSpool());
        servers.SetSmtpFaults(servers.smtpSpool(), {});
    }

    QString pop3Url() const { return QStringLiteral("127.0.0.1:%1").arg(servers.pop3Port); }
    QString smtpUrl() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(servers.smtpPort); }

    // One mail to to@x.jp, as the cycle sends a forward or a digest.
    static bool send(mail::SmtpMail& smtp, const QString& subject, const QString& body) {
        smtp.ClearMail();
        return smtp.SetRecipient(1, "to@x.jp", {}) && smtp.SetSubject(subject) &&
               smtp.SetDetail(body) && smtp.Mail();
    }

    // A POP3 object as a fresh start of the program makes it, in the given mode.
    std::unique_ptr<mail::QtPop3Mail> pop3(bool forwarding) {
        auto object = std::make_unique<mail::QtPop3Mail>(ledger, fast);
        ledger->SmtpSetUp(forwarding);
        EXPECT_TRUE(object->Connect(pop3Url(), user, "pw")) << object->LastError().toStdString();
        return object;
    }

    // A Forwarding-mode cycle that has handed out its first mail and recorded it for
    // deletion, with the next one already on its way.
    void handleFirstMail(std::unique_ptr<mail::QtPop3Mail>& box, int waiting) {
        box = pop3(true);
        ASSERT_EQ(box->RecvMail(), waiting);
        QString body;
        std::int32_t first = box->OpenNewMail(body);
        ASSERT_EQ(first, 1);
        box->DeleteMail(first, 2);
    }
};

struct ConnectCase {
    const char* name;
    QString server;  // %1 plain port, %2 TLS port
    QString password;
    bool useOtherCa;
    bool expected;
};

class Pop3Connect : public MailComponent, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(Pop3Connect, LogsInOrSaysWhyNot) {
    const ConnectCase& c = GetParam();
    const QByteArray savedCa = qgetenv("SSL_CERT_FILE");
    if (c.useOtherCa) qputenv("SSL_CERT_FILE", servers.otherCaFile().toUtf8());
    mail::QtPop3Mail object(ledger, fast);
    const bool ok = object.Connect(QString(c.server)
                                       .replace("%1", QString::number(servers.pop3Port))
                                       .replace("%2", QString::number(servers.pop3sPort)),
                                   user, c.password);
    qputenv("SSL_CERT_FILE", savedCa);
    EXPECT_EQ(ok, c.expected) << object.LastError().toStdString();
    if (!ok) {
        EXPECT_FALSE(object.LastError().isEmpty());
    }
    // Only a refused log-in is one that retrying would not mend.
    EXPECT_EQ(object.LastFailureAuthentication(), c.password == QLatin1String("wrong"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Pop3Connect,
    ::testing::Values(ConnectCase{"bareHostPort", "127.0.0.1:%1", "pw", false, true},
                      ConnectCase{"url", "pop3://127.0.0.1:%1", "pw", false, true},
                      ConnectCase{"implicitTls", "pop3s://127.0.0.1:%2", "pw", false, true},
                      ConnectCase{"wrongPassword", "127.0.0.1:%1", "wrong", false, false},
                      ConnectCase{"untrustedCertificate", "pop3s://127.0.0.1:%2", "pw", true,
                                  false},
                      ConnectCase{"startTlsUntrustedFallsNotBackToPlain", "pop3s://127.0.0.1:%2",
                                  "pw", true, false},
                      ConnectCase{"nothingListening", "127.0.0.1:1", "pw", false, false},
                      ConnectCase{"notAServer", "pop3://", "pw", false, false},
                      ConnectCase{"smtpScheme", "smtp://127.0.0.1:%1", "pw", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CertificateCase {
    const char* name;
    const char* kind;  // what is wrong with the server's certificate (tls_server.py)
    bool smtp;
    const char* says;
};

class BadCertificate : public MailComponent,
                       public ::testing::WithParamInterface<CertificateCase> {};

// Both protocols check the certificate alike, and the credential never crosses.
TEST_P(BadCertificate, EndsTheSessionBeforeAnyCredential) {
    const CertificateCase& c = GetParam();
    const int port = testutil::FreePort();
    const QString log = folder.filePath("tls.log");
    auto server = testutil::StartPythonServer(
        "tls_server.py",
        {QString::number(port), servers.caFile(), servers.dir() + "/ca.key", c.kind,
         c.smtp ? "220 tls ESMTP" : "+OK tls", log},
        port);
    ASSERT_TRUE(server);
    QString error;
    if (c.smtp) {
        mail::QtSmtpMail smtp(ledger, fast);
        EXPECT_FALSE(smtp.Connect(QStringLiteral("smtps://u:secret@127.0.0.1:%1").arg(port)));
        error = smtp.LastError();
    } else {
        mail::QtPop3Mail box(ledger, fast);
        EXPECT_FALSE(box.Connect(QStringLiteral("pop3s://127.0.0.1:%1").arg(port), user, "secret"));
        error = box.LastError();
    }
    EXPECT_TRUE(error.contains(QLatin1String(c.says), Qt::CaseInsensitive)) << error.toStdString();
    QFile file(log);
    ASSERT_TRUE(testutil::Eventually([&] { return file.exists(); }, 10));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One line per connection, the readiness probe's included.
    for (const QByteArray& line : file.readAll().trimmed().split('\n'))
        EXPECT_EQ(line, QByteArray("0")) << "no byte crossed over TLS";
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, BadCertificate,
    ::testing::Values(CertificateCase{"pop3OtherHost", "otherHost", false, "host name"},
                      CertificateCase{"pop3Expired", "expired", false, "expired"},
                      CertificateCase{"pop3SelfSigned", "selfSigned", false, "self-signed"},
                      CertificateCase{"smtpOtherHost", "otherHost", true, "host name"},
                      CertificateCase{"smtpExpired", "expired", true, "expired"},
                      CertificateCase{"smtpSelfSigned", "selfSigned", true, "self-signed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailComponent, ASetUpWithAnUnusableJournalFails) {
    QTemporaryDir folder;
    const QString path = folder.filePath("journal");
    ASSERT_TRUE(QDir().mkdir(path));
    mail::QtPop3Mail object(std::make_shared<ledger::DeliveryLedger>(path), fast);
    EXPECT_FALSE(object.Connect(QStringLiteral("127.0.0.1:%1").arg(servers.pop3Port), user, "pw"));
    EXPECT_TRUE(object.LastError().contains(path)) << object.LastError().toStdString();
}

// A forward the server accepted while the journal's disk was full stops the check before
// anything more is sent or deleted; once there is room it is recorded, not sent again.
TEST_F(MailComponent, AFullDiskStopsTheCheckBeforeAnythingIsDeleted) {
    testutil::SmallDisk disk;
    const QString path = disk.FilePath("journal");
    auto shared = std::make_shared<ledger::DeliveryLedger>(path);
    servers.Deliver(user, simpleMail("a@x.jp", "one", "first\r\n"));
    servers.Deliver(user, simpleMail("b@x.jp", "two", "second\r\n"));
    mail::QtSmtpMail smtp(shared, fast);
    for (int check = 0; check < 2; ++check) {
        ASSERT_TRUE(smtp.Connect(smtpUrl())) << smtp.LastError().toStdString();
        ASSERT_TRUE(smtp.SetSender("relay@x.jp", {}));
        mail::QtPop3Mail box(shared, fast);
        if (check == 1) {
            EXPECT_FALSE(box.Connect(pop3Url(), user, "pw")) << "the journal cannot record";
            EXPECT_TRUE(box.LastError().contains(path)) << box.LastError().toStdString();
            break;
        }
        ASSERT_TRUE(box.Connect(pop3Url(), user, "pw")) << box.LastError().toStdString();
        ASSERT_EQ(box.RecvMail(), 2);
        QString body;
        ASSERT_EQ(box.OpenNewMail(body), 1);
        disk.Fill();
        EXPECT_FALSE(send(smtp, "forward", body));
        EXPECT_TRUE(smtp.LastError().contains(path)) << smtp.LastError().toStdString();
        EXPECT_FALSE(smtp.LastFailurePermanent());
    }
    EXPECT_EQ(servers.MailboxCount(user), 2);
    EXPECT_EQ(servers.ReceivedCount(servers.smtpSpool()), 1);
    disk.Free();
    mail::QtPop3Mail box(shared, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl()));
    ASSERT_TRUE(box.Connect(pop3Url(), user, "pw"));
    EXPECT_EQ(box.RecvMail(), 1) << "the forward is recorded now, the other mail is new";
}

TEST_F(MailComponent, DeletionsReachTheServerOnlyWithRefresh) {
    servers.Deliver(user, simpleMail("a@x.jp", "one", "first\r\n"));
    servers.Deliver(user, simpleMail("b@x.jp", "two", "second\r\n"));
    {
        auto box = pop3(true);
        ASSERT_EQ(box->RecvMail(), 2);
        QString body;
        for (std::int32_t n; (n = box->OpenNewMail(body)) > 0;) box->DeleteMail(n, 2);
        // No Refresh: the cycle failed or the process ended.
    }
    EXPECT_EQ(servers.MailboxCount(user), 2);
    auto box = pop3(true);
    ASSERT_EQ(box->RecvMail(), 2) << "nothing was delivered, so both are new again";
    QString body;
    for (std::int32_t n; (n = box->OpenNewMail(body)) > 0;) box->DeleteMail(n, 2);
    box->Refresh();
    EXPECT_EQ(servers.MailboxCount(user), 0);
}

// After OpenNewMail returns, the next message is already on its way. Whatever ends the
// session then must wait for that retrieval, use none of it, and delete only what the
// cycle handed to DeleteMail.
enum class CycleEnd { Refresh, NextCycle, ObjectGone };

struct EarlyEndCase {
    const char* name;
    CycleEnd end;
    int leftOnServer;
};

class EndWhileTheNextMailIsRetrieved : public MailComponent,
                                       public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EndWhileTheNextMailIsRetrieved, DeletesOnlyWhatWasHandledAndReadsTheRestAfresh) {
    const EarlyEndCase& c = GetParam();
    // The second message is large, so that its retrieval is still running when the
    // session ends.
    const QStringList bodies = {
        "first\r\n", "second\r\n" + QString("0123456789abcdef\r\n").repeated(250000), "third\r\n"};
    for (const QString& body : bodies)
        servers.Deliver(user, simpleMail("a@x.jp", "m", body.toLatin1()));
    std::unique_ptr<mail::QtPop3Mail> box;
    ASSERT_NO_FATAL_FAILURE(handleFirstMail(box, 3));
    switch (c.end) {
        case CycleEnd::Refresh:
            box->Refresh();
            break;
        case CycleEnd::NextCycle:
            EXPECT_EQ(box->RecvMail(), 3) << "no Refresh, nothing delivered";
            break;
        case CycleEnd::ObjectGone:
            box.reset();
            break;
    }
    EXPECT_EQ(servers.MailboxCount(user), c.leftOnServer);

    box = pop3(true);
    ASSERT_EQ(box->RecvMail(), c.leftOnServer);
    QString body;
    QStringList read;
    for (std::int32_t n; (n = box->OpenNewMail(body)) > 0;) {
        read << body;
        box->DeleteMail(n, 2);
    }
    EXPECT_TRUE(read == bodies.mid(3 - c.leftOnServer)) << "bodies read: " << read.size();
    box->Refresh();
    EXPECT_EQ(servers.MailboxCount(user), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWhileTheNextMailIsRetrieved,
                         ::testing::Values(EarlyEndCase{"refresh", CycleEnd::Refresh, 2},
                                           EarlyEndCase{"nextCycle", CycleEnd::NextCycle, 3},
                                           EarlyEndCase{"objectGone", CycleEnd::ObjectGone, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailComponent, ASessionDroppedWhileMailIsRetrievedAheadLosesNothing) {
    // Large enough that the retrieval window cannot hold them all before the kill.
    const QByteArray filler = QByteArray(3 * 1024 * 1024, 'x')
                                  .replace(QByteArray(1000, 'x'), QByteArray(998, 'x') + "\r\n");
    for (int i = 0; i < 6; ++i)
        servers.Deliver(
            user, simpleMail("a@x.jp", "m", "body " + QByteArray::number(i) + "\r\n" + filler));
    std::unique_ptr<mail::QtPop3Mail> box;
    ASSERT_NO_FATAL_FAILURE(handleFirstMail(box, 6));
    servers.KillPop3Sessions();
    // Mail already retrieved before the kill may still be handed out; the loss shows
    // by the end of the list at the latest, and then the cycle has failed.
    QString body;
    std::int32_t n = 0;
    int opened = 1;
    while ((n = box->OpenNewMail(body)) > 0 && opened < 6) {
        ++opened;
        box->DeleteMail(n, 2);
    }
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(box->LastError().isEmpty());
    EXPECT_EQ(servers.MailboxCount(user), 6);

    box = pop3(true);
    EXPECT_EQ(box->RecvMail(), 6) << "a failed cycle delivered nothing";
}

TEST_F(MailComponent, ReadsTheMessageThroughTheComponent) {
    servers.Deliver(user,
                    "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\r\n"
                    "Subject: =?UTF-8?B?5Lya6K2w?=\r\n"
                    "Date: Mon, 7 Dec 2026 09:05:00 +0900 (JST)\r\n"
                    "\r\n"
                    "hello\r\n.dot line\r\n");
    auto box = pop3(true);
    ASSERT_EQ(box->RecvMail(), 1);
    QString body, name, address, date, subject, other;
    std::int32_t mailNo = box->OpenNewMail(body), attachments = -1;
    ASSERT_EQ(mailNo, 1);
    EXPECT_TRUE(box->GetMailInfo(mailNo, name, address, date, subject, other, attachments));
    EXPECT_EQ(body, "hello\r\n.dot line\r\n");
    EXPECT_EQ(name, "山田");
    EXPECT_EQ(address, "yamada@example.jp");
    EXPECT_EQ(date, "2026/12/07 09:05:00 +0900");
    EXPECT_EQ(subject, "会議");
    EXPECT_EQ(attachments, 0);
    EXPECT_EQ(box->OpenNewMail(body), 0);
}

TEST_F(MailComponent, CheckOnlyAnnouncesOnceAcrossRestartsAndForwardingStillDelivers) {
    servers.Deliver(user, simpleMail("a@x.jp", "one", "first\r\n"));
    {
        auto box = pop3(false);
        ASSERT_EQ(box->RecvMail(), 1);
        box->SetAutoSave(true);
        EXPECT_EQ(box->MailCount(), 1);
    }
    {
        auto box = pop3(false);
        EXPECT_EQ(box->RecvMail(), 0) << "announced before the restart";
        EXPECT_EQ(box->MailCount(), 1) << "still waiting in the mailbox";
    }
    servers.Deliver(user, simpleMail("b@x.jp", "two", "second\r\n"));
    {
        auto box = pop3(false);
        EXPECT_EQ(box->RecvMail(), 1);
        EXPECT_EQ(box->MailCount(), 2);
    }
    auto box = pop3(true);
    EXPECT_EQ(box->RecvMail(), 2) << "announced is not delivered";
    EXPECT_EQ(servers.MailboxCount(user), 2);
}

TEST_F(MailComponent, AMailForwardedWholeIsNeverForwardedAgain) {
    servers.Deliver(user, simpleMail("boss@x.jp", "whole", "forward me\r\n"));
    servers.Deliver(user, simpleMail("a@x.jp", "digest", "list me\r\n"));
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl())) << smtp.LastError().toStdString();
    ASSERT_TRUE(smtp.SetSender("me@x.jp", "自動転送"));
    {
        auto box = pop3(true);
        ASSERT_EQ(box->RecvMail(), 2);
        QString body;
        ASSERT_EQ(box->OpenNewMail(body), 1);
        ASSERT_TRUE(send(smtp, "転送:whole", body));
        // The process dies here, before DeleteMail and before the digest.
    }
    auto box = pop3(true);
    EXPECT_EQ(box->RecvMail(), 1) << "only the mail that was not delivered is new";
    QString body;
    ASSERT_EQ(box->OpenNewMail(body), 1);
    EXPECT_EQ(body, "list me\r\n");
    std::int32_t one = 1;
    box->DeleteMail(one, 2);
    EXPECT_EQ(box->OpenNewMail(body), 0);
    box->Refresh();
    EXPECT_EQ(servers.MailboxCount(user), 0) << "the forwarded one is deleted with the rest";
}

QByteArray messageIdOf(const QByteArray& raw) {
    static const QRegularExpression id(QStringLiteral("(?im)^message-id:\\s*(\\S+)"));
    return id.match(QString::fromLatin1(raw)).captured(1).toLatin1();
}

// The mode and the journal live in the ledger both objects hold, not in anything one
// object installs for the other.
TEST_F(MailComponent, OnlyASuccessfulSmtpSetUpMeansForwarding) {
    servers.Deliver(user, simpleMail("a@x.jp", "one", "first\r\n"));
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_FALSE(smtp.Connect(QStringLiteral("127.0.0.1:1")));
    mail::QtPop3Mail box(ledger, fast);
    ASSERT_TRUE(box.Connect(pop3Url(), user, "pw"));
    ASSERT_EQ(box.RecvMail(), 1);
    box.SetAutoSave(true);
    EXPECT_EQ(box.RecvMail(), 0) << "announced once, as in Check-only mode";
}

TEST_F(MailComponent, AForwardingCheckAnnouncesNothing) {
    servers.Deliver(user, simpleMail("a@x.jp", "one", "first\r\n"));
    {
        auto box = pop3(true);
        ASSERT_EQ(box->RecvMail(), 1);
        box->SetAutoSave(true);  // and the check then fails
    }
    auto box = pop3(false);
    EXPECT_EQ(box->RecvMail(), 1) << "Check-only mode still announces it";
}

TEST_F(MailComponent, AReplacedPop3ObjectStillRecordsDelivery) {
    servers.Deliver(user, simpleMail("boss@x.jp", "whole", "forward me\r\n"));
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl()));
    smtp.SetSender("me@x.jp", "自動転送");
    auto old = std::make_unique<mail::QtPop3Mail>(ledger, fast);
    auto box = std::make_unique<mail::QtPop3Mail>(ledger, fast);  // made before the old one goes
    old.reset();
    ASSERT_TRUE(box->Connect(pop3Url(), user, "pw"));
    ASSERT_EQ(box->RecvMail(), 1);
    QString body;
    ASSERT_EQ(box->OpenNewMail(body), 1);
    ASSERT_TRUE(send(smtp, "転送:whole", body));
    box.reset();  // the check ends before Refresh

    EXPECT_EQ(pop3(true)->RecvMail(), 0) << "the forward was recorded: never again";
}

TEST_F(MailComponent, AForwardSentAgainKeepsItsMessageId) {
    servers.Deliver(user, simpleMail("boss@x.jp", "whole", "forward me\r\n"));
    // Two starts whose journals know nothing: the forward goes out twice.
    for (const char* journal : {"first", "second"}) {
        auto start = std::make_shared<ledger::DeliveryLedger>(folder.filePath(journal));
        mail::QtSmtpMail smtp(start, fast);
        ASSERT_TRUE(smtp.Connect(smtpUrl()));
        smtp.SetSender("me@x.jp", "自動転送");
        mail::QtPop3Mail box(start, fast);
        ASSERT_TRUE(box.Connect(pop3Url(), user, "pw"));
        ASSERT_EQ(box.RecvMail(), 1);
        QString body;
        ASSERT_EQ(box.OpenNewMail(body), 1);
        ASSERT_TRUE(send(smtp, "転送:whole", body));
        ASSERT_EQ(box.OpenNewMail(body), 0);
        smtp.ClearMail();
        smtp.SetRecipient(1, "to@x.jp", {});
        smtp.SetSubject(QStringLiteral("digest of the %1 start").arg(journal));
        ASSERT_TRUE(smtp.Mail());
    }
    const auto received = servers.Received(servers.smtpSpool());
    ASSERT_EQ(received.size(), 4);
    EXPECT_FALSE(messageIdOf(received[0]).isEmpty());
    EXPECT_EQ(messageIdOf(received[0]), messageIdOf(received[2])) << "the same mail, sent again";
    EXPECT_NE(messageIdOf(received[1]), messageIdOf(received[3]))
        << "digests that differ are each their own";
    EXPECT_NE(messageIdOf(received[0]), messageIdOf(received[1]));
}

TEST_F(MailComponent, SentMailArrivesAsWrittenWithoutHeaderInjection) {
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl())) << smtp.LastError().toStdString();
    ASSERT_TRUE(smtp.SetSender("me@x.jp", "自動転送"));
    smtp.ClearMail();
    ASSERT_TRUE(smtp.SetRecipient(1, "to@x.jp", {}));
    ASSERT_TRUE(smtp.SetSubject("3件のメール\r\nBcc: victim@evil.example"));
    const QString body = QStringLiteral("No.1 09:05\r\n.leading dot\r\n") + QString(2000, u'長') +
                         QStringLiteral("\r\n.\r\nend\r\n");
    ASSERT_TRUE(smtp.SetDetail(body));
    ASSERT_TRUE(smtp.Mail()) << smtp.LastError().toStdString();

    const auto received = servers.Received(servers.smtpSpool());
    ASSERT_EQ(received.size(), 1);
    const QByteArray& raw = received[0];
    EXPECT_FALSE(raw.contains("\nBcc:")) << raw.left(800).constData();
    EXPECT_FALSE(raw.contains("\r\n\r\n\r\nBcc"));
    for (const QByteArray& line : raw.split('\n')) EXPECT_LE(line.size(), 999);
    const mime::ReadMail read = mime::ReadMessage(raw, QDateTime::currentDateTime());
    EXPECT_EQ(read.subject, "3件のメール  Bcc: victim@evil.example");
    EXPECT_EQ(read.body, body);
    EXPECT_EQ(read.displayName, "自動転送");
    EXPECT_EQ(read.address, "me@x.jp");
    const QByteArray headers = "\n" + raw.left(raw.indexOf("\r\n\r\n")).toLower();
    for (const char* header : {"\ndate: ", "\nmessage-id: <", "\nmime-version: 1.0", "\nto: "})
        EXPECT_TRUE(headers.contains(header)) << header << "\n" << headers.constData();
}

struct SmtpFault {
    const char* name;
    QByteArray faults;
    bool permanent;  // a 5xx at any stage refuses this mail for good
};

class SmtpRefusal : public MailComponent, public ::testing::WithParamInterface<SmtpFault> {};

TEST_P(SmtpRefusal, MailReportsFalseAndNothingIsStored) {
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl()));
    smtp.SetSender("me@x.jp", "自動転送");
    smtp.ClearMail();
    smtp.SetRecipient(1, "to@x.jp", {});
    smtp.SetSubject("s");
    smtp.SetDetail("b");
    servers.SetSmtpFaults(servers.smtpSpool(), GetParam().faults);
    EXPECT_FALSE(smtp.Mail());
    EXPECT_FALSE(smtp.LastError().isEmpty());
    EXPECT_EQ(smtp.LastFailurePermanent(), GetParam().permanent) << smtp.LastError().toStdString();
    EXPECT_TRUE(servers.Received(servers.smtpSpool()).isEmpty());
    servers.SetSmtpFaults(servers.smtpSpool(), {});
    EXPECT_TRUE(smtp.Mail()) << "the same object sends once the server accepts again: "
                             << smtp.LastError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stages, SmtpRefusal,
                         ::testing::Values(SmtpFault{"mail552", "MAIL 552\n", true},
                                           SmtpFault{"mail451", "MAIL 451\n", false},
                                           SmtpFault{"rcpt550", "RCPT 550\n", true},
                                           SmtpFault{"rcpt451", "RCPT 451\n", false},
                                           SmtpFault{"data554", "DATA 554\n", true},
                                           SmtpFault{"data451", "DATA 451\n", false},
                                           SmtpFault{"noAnswerAfterData", "HANG_DATA 30\n", false},
                                           SmtpFault{"droppedMidData", "DROP_DATA 1\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SmtpTlsCase {
    const char* name;
    QHash<QByteArray, QByteArray> serverLines;  // what the relay rewrites ("" drops)
};

class SmtpTlsRequired : public MailComponent, public ::testing::WithParamInterface<SmtpTlsCase> {};

// A server that counts as remote must set up STARTTLS before the password is sent; the
// session never carries on in plain text.
TEST_P(SmtpTlsRequired, NoPasswordCrossesWithoutTls) {
    testutil::Pop3Relay relay(servers.smtpTlsPort, {.lines = GetParam().serverLines});
    const net::ServerAddress server{.url = QStringLiteral("smtp://127.0.0.1:%1").arg(relay.port),
                                    .host = QStringLiteral("127.0.0.1"),
                                    .port = static_cast<quint16>(relay.port),
                                    .user = "relay",
                                    .password = "relay-pw",
                                    .requireTls = true};
    smtp::SmtpSession session(server, fast, nullptr);
    const net::Status opened = session.Open();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.contains("no password was sent"))
        << opened.error().message.toStdString();
    const QByteArray sent = relay.clientBytes();
    EXPECT_FALSE(sent.contains("AUTH")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("MAIL FROM")) << sent.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpTlsRequired,
    ::testing::Values(SmtpTlsCase{"startTlsHidden", {{"250-STARTTLS", ""}, {"250 STARTTLS", ""}}},
                      SmtpTlsCase{"startTlsRefused",
                                  {{"220 Ready to start TLS", "454 TLS not available now"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailComponent, AKeptConnectionTheServerClosedWhileIdleIsOpenedAgain) {
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl()));
    smtp.SetSender("me@x.jp", "自動転送");
    servers.SetSmtpFaults(servers.smtpSpool(), "CLOSE_IDLE 1\n");
    ASSERT_TRUE(send(smtp, "first", "b\r\n")) << smtp.LastError().toStdString();
    QThread::msleep(600);  // the server says 421 and closes meanwhile
    EXPECT_TRUE(send(smtp, "second", "b\r\n")) << smtp.LastError().toStdString();
    EXPECT_EQ(servers.Received(servers.smtpSpool()).size(), 2);
}

// The server took the mail but its answer cannot be read: sent again it keeps its
// Message-ID, and after the second time it is not sent at all.
TEST_F(MailComponent, AnUnconfirmedMailIsSentAtMostTwiceUnderOneMessageId) {
    mail::QtSmtpMail smtp(ledger, fast);
    ASSERT_TRUE(smtp.Connect(smtpUrl()));
    smtp.SetSender("me@x.jp", "自動転送");
    servers.SetSmtpFaults(servers.smtpSpool(), "JUNK_REPLY 1\n");
    for (int check = 0; check < 4; ++check) {
        EXPECT_FALSE(send(smtp, "digest", "the same digest\r\n"));
        EXPECT_EQ(smtp.LastFailurePermanent(), check >= 2) << check;
    }
    const auto received = servers.Received(servers.smtpSpool());
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(messageIdOf(received[0]), messageIdOf(received[1]));
}

TEST_F(MailComponent, StartTlsWithAuth) {
    mail::QtSmtpMail smtp(ledger, fast);
    const QString good =
        QStringLiteral("smtp://relay:relay-pw@127.0.0.1:%1").arg(servers.smtpTlsPort);
    const QString bad = QStringLiteral("smtp://relay:nope@127.0.0.1:%1").arg(servers.smtpTlsPort);
    EXPECT_FALSE(smtp.Connect(bad));
    ASSERT_TRUE(smtp.Connect(good)) << smtp.LastError().toStdString();
    servers.ClearReceived(servers.smtpTlsSpool());
    smtp.SetSender("me@x.jp", "自動転送");
    smtp.ClearMail();
    smtp.SetRecipient(1, "to@x.jp", {});
    smtp.SetSubject("tls");
    smtp.SetDetail("over TLS\r\n");
    ASSERT_TRUE(smtp.Mail()) << smtp.LastError().toStdString();
    EXPECT_EQ(servers.Received(servers.smtpTlsSpool()).size(), 1);
}

TEST_F(MailComponent, UnusableAddressesAreRefusedBeforeTheWire) {
    mail::QtSmtpMail smtp(ledger, fast);
    EXPECT_FALSE(smtp.SetSender("", "x"));
    EXPECT_FALSE(smtp.SetSender("me@x.jp\r\nRCPT TO:<a@b>", "x"));
    EXPECT_FALSE(smtp.SetRecipient(1, "a b@x.jp", {}));
    EXPECT_TRUE(smtp.SetRecipient(1, "to@x.jp\r\n", {})) << "a stray line end is dropped";
}

TEST_F(MailComponent, AServerThatNeverAnswersFailsWithinTheTimeout) {
    testutil::SilentServer silent;
    net::Timeouts shortTimeouts{2, 2};
    QElapsedTimer clock;
    clock.start();
    mail::QtPop3Mail box(ledger, shortTimeouts);
    EXPECT_FALSE(box.Connect(QStringLiteral("127.0.0.1:%1").arg(silent.port), user, "pw"));
    mail::QtSmtpMail smtp(ledger, shortTimeouts);
    EXPECT_FALSE(smtp.Connect(QStringLiteral("127.0.0.1:%1").arg(silent.port)));
    EXPECT_LT(clock.elapsed(), 30000) << "bounded by the idle timeout, not forever";
}

TEST_F(MailComponent, AnEndingProgramStopsWaitingOnASilentServer) {
    testutil::SilentServer silent;
    std::thread end([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ledger->ending = true;
    });
    QElapsedTimer clock;
    clock.start();
    mail::QtPop3Mail box(ledger);  // the program's 60-second timeouts
    EXPECT_FALSE(box.Connect(QStringLiteral("127.0.0.1:%1").arg(silent.port), user, "pw"));
    end.join();
    EXPECT_LT(clock.elapsed(), 5000) << "the end does not wait for the timeout";
    mail::QtSmtpMail smtp(ledger);
    EXPECT_FALSE(smtp.Connect(QStringLiteral("127.0.0.1:%1").arg(servers.smtpPort)))
        << "nothing new starts";
}

TEST_F(MailComponent, AFiveMegabyteMessageIsRetrievedWhole) {
    QByteArray big;
    for (int i = 0; big.size() < 5 * 1024 * 1024; ++i)
        big += "line " + QByteArray::number(i) + " of a large message\r\n";
    servers.Deliver(user, simpleMail("a@x.jp", "big", big));
    auto box = pop3(true);
    ASSERT_EQ(box->RecvMail(), 1);
    QString body;
    ASSERT_EQ(box->OpenNewMail(body), 1);
    EXPECT_EQ(body.toLatin1(), big);
}

}  // namespace
