// The built program, started offscreen from a folder of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <random>

#include "../util/Eventually.h"
#include "../util/QtPrinters.h"
#include "../util/SilentServer.h"
#include "../util/TestServers.h"
#include "mail/mime/MessageReader.h"

namespace {

// CPU seconds the process has used so far, from /proc.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

class Program : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QProcess process;

    void writeSettings(const QByteArray& lines) {
        QFile file(folder.filePath("Tarnpost.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }

    // Copies the program into the test's folder, where it looks for its settings.
    void start() {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNPOST_BINARY), folder.filePath("tarnpost")));
        launch();
    }
    // Starts the copied program offscreen, trusting the test servers' CA.
    void launch() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("SSL_CERT_FILE", testutil::TestServers::Get().caFile());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(folder.filePath("tarnpost"), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST_F(Program, WithoutSettingsItWaitsIdleAndEndsOnSigterm) {
    start();
    QThread::sleep(2);
    ASSERT_EQ(process.state(), QProcess::Running) << "waits for settings";
    const double before = cpuSeconds(process.processId());
    QThread::sleep(3);
    const double used = cpuSeconds(process.processId()) - before;
    EXPECT_LT(used, 1.0) << "waiting for settings must not keep a core busy";
    EXPECT_FALSE(QFile::exists(folder.filePath("Tarnpost.ini"))) << "nothing saved by itself";
    EXPECT_FALSE(QFile::exists(folder.filePath("Tarnpost.journal"))) << "no connection made";

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, SigintEndsItToo) {
    start();
    QThread::sleep(1);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, ForwardsOverTlsAndEmptiesTheMailbox) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("program", "pw");
    servers.ClearReceived(servers.smtpTlsSpool());
    const QByteArray date = "Date: Mon, 7 Dec 2026 09:05:00 +0900\r\n";
    servers.Deliver("program",
                    "From: =?UTF-8?B?5LiK5Y+4?= <boss@x.jp>\r\nSubject: "
                    "=?ISO-2022-JP?B?GyRCO2o1XhsoQg==?=\r\n" +
                        date + "\r\nwhole\r\n");
    servers.Deliver("program",
                    "From: Ad <ad@spam.example>\r\nSubject: buy\r\n" + date + "\r\nads\r\n");
    servers.Deliver("program",
                    "From: Alice <alice@example.com>\r\nSubject: Hello\r\n" + date +
                        "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\ncaf\xe9\r\n");
    writeSettings(
        QStringLiteral("POP3,pop3s://127.0.0.1:%1\r\nSMTP,smtp://relay:relay-pw@127.0.0.1:%2\r\n"
                       "USER_NAME,program\r\nPASSWD,pw\r\nTRANS,to@x.jp\r\n"
                       "MAILACC,relay@x.jp\r\nINTERVAL,1\r\nLENGTH,0\r\n"
                       "REJECT,ad@spam.example\r\nALLTRANS,@x.jp\r\n")
            .arg(servers.pop3sPort)
            .arg(servers.smtpTlsPort)
            .toUtf8());
    start();
    ASSERT_TRUE(
        testutil::Eventually([&] { return servers.Received(servers.smtpTlsSpool()).size() >= 2; }));
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("program") == 0; }));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);

    const auto received = servers.Received(servers.smtpTlsSpool());
    ASSERT_EQ(received.size(), 2);
    const auto forward = mime::ReadMessage(received[0], QDateTime::currentDateTime());
    const auto digest = mime::ReadMessage(received[1], QDateTime::currentDateTime());
    EXPECT_EQ(forward.subject, "転送:至急");
    EXPECT_EQ(forward.body, "whole\r\n");
    EXPECT_EQ(forward.displayName, "自動転送");
    EXPECT_EQ(digest.subject, "3件のメール(1件全文)");
    EXPECT_EQ(digest.body,
              "No.1 09:05\r\nfrom Ad ad@spam.example\r\n転送拒否\r\n"
              "No.2 09:05\r\nfrom Alice alice@example.com\r\nHello\r\n-TEXT-\r\ncafé\r\n\r\n");
}

TEST_F(Program, SigtermWhileAServerIsSilentEndsAtOnce) {
    testutil::SilentServer silent;
    writeSettings(QStringLiteral("POP3,127.0.0.1:%1\r\nUSER_NAME,u\r\nPASSWD,pw\r\nINTERVAL,1\r\n")
                      .arg(silent.port)
                      .toUtf8());
    start();
    ASSERT_GT(silent.HoldClientsAndStopListening(20000), 0) << "the program connects";
    QThread::msleep(300);  // it waits for the greeting now
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(clock.elapsed(), 5000) << "not held for the 60-second timeout";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, SigtermWhileAMessageBoxWaitsEndsAtOnce) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("boxed", "pw");
    servers.Deliver("boxed", "From: a@x.jp\r\nSubject: s\r\n\r\nbody\r\n");
    writeSettings(
        QStringLiteral("POP3,127.0.0.1:%1\r\nUSER_NAME,boxed\r\nPASSWD,pw\r\nINTERVAL,1\r\n")
            .arg(servers.pop3Port)
            .toUtf8());
    start();
    // Check-only mode shows the box and waits.
    QFile log(folder.filePath("tarnpost.log"));
    ASSERT_TRUE(testutil::Eventually(
        [&] {
            log.close();
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("announcing 1 new");
        },
        20))
        << "the box is up";
    QThread::msleep(500);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000)) << "no box nobody answers holds the end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // Nobody saw the box: the mail is announced again at the next start.
    QFile journal(folder.filePath("Tarnpost.journal"));
    const QByteArray records = journal.open(QIODevice::ReadOnly) ? journal.readAll() : QByteArray();
    EXPECT_FALSE(records.startsWith("A ") || records.contains("\nA ")) << records.toStdString();
}

// Settings files bad in the ways the loader knows. A file that fails to load leaves the
// program waiting for settings, connected to nothing; one that loads despite its junk
// connects. Neither crashes, changes the file or keeps the program from ending.
struct SettingsCase {
    const char* name;
    std::function<QByteArray(const QByteArray& required)> text;
    bool loads;
};

QByteArray garbage(int size, unsigned seed) {  // any bytes but line ends, NUL included
    std::mt19937 random(seed);
    QByteArray bytes;
    while (bytes.size() < size)
        if (const char byte = char(random() % 256); byte != '\r' && byte != '\n') bytes += byte;
    return bytes;
}

class BadSettings : public Program, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BadSettings, GiveTheDocumentedResultAndNeverCrash) {
    testutil::SilentServer pop3;
    const QByteArray required =
        "POP3,127.0.0.1:" + QByteArray::number(pop3.port) + "\r\nUSER_NAME,u\r\nPASSWD,pw\r\n";
    const QByteArray text = GetParam().text(required);
    writeSettings(text);
    start();
    const int connections = pop3.HoldClientsAndStopListening(GetParam().loads ? 15000 : 3000);
    ASSERT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(connections > 0, GetParam().loads)
        << (GetParam().loads ? "loads and connects" : "waits for settings");
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    QFile file(folder.filePath("Tarnpost.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text) << "nothing saved by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettings,
    ::testing::Values(
        SettingsCase{"good", [](const QByteArray& required) { return required; }, true},
        SettingsCase{"lineOver32767Characters",
                     [](const QByteArray& required) {
                         return required + "TRANS," + QByteArray(40000, 'a') + "\r\n";
                     },
                     false},
        SettingsCase{"lineOf32767Characters",
                     [](const QByteArray& required) {
                         return required + "TRANS," + QByteArray(32767 - 6, 'a') + "\r\n";
                     },
                     true},
        SettingsCase{
            "numberOver32Bits",
            [](const QByteArray& required) { return required + "INTERVAL,2147483648\r\n"; }, false},
        SettingsCase{"hexNumberOver32Bits",
                     [](const QByteArray& required) { return required + "LENGTH,&H1FFFFFFFF\r\n"; },
                     false},
        SettingsCase{"hugeExponent",
                     [](const QByteArray& required) { return required + "INTERVAL,1E308\r\n"; },
                     false},
        SettingsCase{"binaryGarbageOnly", [](const QByteArray&) { return garbage(8192, 7); },
                     false},
        SettingsCase{"binaryGarbageLinesAroundGoodOnes",
                     [](const QByteArray& required) {
                         return garbage(3000, 11) + "\r\n" + required + garbage(3000, 13);
                     },
                     true},
        SettingsCase{"garbageLineOver32767Characters",
                     [](const QByteArray& required) { return required + garbage(40000, 17); },
                     false},
        SettingsCase{"missingPassword",
                     [](const QByteArray& required) {
                         return QByteArray(required).replace("PASSWD,pw\r\n", "");
                     },
                     false},
        SettingsCase{"requiredNamesWithBlanks",
                     [](const QByteArray& required) {
                         return QByteArray(required).replace("USER_NAME,", " USER_NAME ,");
                     },
                     false},
        SettingsCase{"emptyFile", [](const QByteArray&) { return QByteArray(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A relay's mailbox: every fifth mail from a sender forwarded whole, every seventh of the
// rest from a refused sender, the others listed in the digest by their subject "m-N".
const char* senderOf(int n) {
    return n % 5 == 0 ? "boss@x.jp" : n % 7 == 0 ? "spam@x.jp" : "a@x.jp";
}

void seed(testutil::TestServers& servers, const QString& user, int count, int first = 0) {
    servers.AddUser(user, "pw");
    for (int n = first; n < first + count; ++n)
        servers.Deliver(user, QStringLiteral("From: %1\r\nSubject: m-%2\r\n"
                                             "Date: Mon, 7 Dec 2026 09:05:00 +0900\r\n\r\n"
                                             "body of m-%2\r\n")
                                  .arg(senderOf(n))
                                  .arg(n)
                                  .toUtf8());
}

QByteArray relaySettings(const QString& user) {
    const auto& servers = testutil::TestServers::Get();
    return QStringLiteral(
               "POP3,127.0.0.1:%1\r\nSMTP,127.0.0.1:%2\r\nUSER_NAME,%3\r\n"
               "PASSWD,pw\r\nTRANS,to@x.jp\r\nMAILACC,relay@x.jp\r\n"
               "INTERVAL,1\r\nLENGTH,0\r\nREJECT,spam@x.jp\r\nALLTRANS,boss@x.jp\r\n")
        .arg(servers.pop3Port)
        .arg(servers.smtpPort)
        .arg(user)
        .toUtf8();
}

// A fresh relay: the mailbox seeded, the settings written, nothing received yet.
void prepareRelay(const QString& user, int count,
                  const std::function<void(const QByteArray&)>& writeSettings) {
    auto& servers = testutil::TestServers::Get();
    servers.ClearReceived(servers.smtpSpool());
    seed(servers, user, count);
    writeSettings(relaySettings(user));
}

// What the SMTP server received for a seeded mailbox, mail by mail. A forward sent again
// with the same Message-ID is the same mail again (a resend), not a second one.
struct Tally {
    int lost = 0, wholeTwice = 0, resent = 0, listedTwice = 0, refusedEntries = 0,
        refusedSeeded = 0;
};

Tally tally(const QList<QByteArray>& received, int count) {
    QMap<int, QSet<QByteArray>> whole;
    QMap<int, int> wholeSends, listed;
    Tally result;
    static const QRegularExpression messageId(QStringLiteral("(?im)^message-id:\\s*(\\S+)"));
    static const QRegularExpression subjectLine(QStringLiteral("\r\nm-(\\d+)\r\n-TEXT-"));
    for (const QByteArray& raw : received) {
        const auto mail = mime::ReadMessage(raw, QDateTime::currentDateTime());
        if (mail.subject.startsWith("転送:m-")) {
            const int n = mail.subject.mid(5).toInt();
            whole[n] << messageId.match(QString::fromLatin1(raw)).captured(1).toLatin1();
            ++wholeSends[n];
        }
        for (auto it = subjectLine.globalMatch(mail.body); it.hasNext();)
            ++listed[it.next().captured(1).toInt()];
        result.refusedEntries += mail.body.count(QStringLiteral("\r\n転送拒否\r\n"));
    }
    for (int n = 0; n < count; ++n) {
        if (QString(senderOf(n)) == "boss@x.jp") {
            result.lost += whole.value(n).isEmpty();
            result.wholeTwice += whole.value(n).size() > 1;
            result.resent += wholeSends.value(n) > 1;
        } else if (QString(senderOf(n)) == "a@x.jp") {
            result.lost += listed.value(n) == 0;
            result.listedTwice += listed.value(n) > 1;
        } else {
            ++result.refusedSeeded;
        }
    }
    return result;
}

// Every moment of a cycle is a moment the process may die. Whatever the moment, every
// mail is delivered in the end, none is forwarded whole twice, and the mailbox empties.
TEST_F(Program, KilledAtAnyMomentLosesNothingAndForwardsNothingTwice) {
    auto& servers = testutil::TestServers::Get();
    constexpr int kMails = 200;
    prepareRelay("killed", kMails, [this](const QByteArray& text) { writeSettings(text); });
    // Each run is killed once its cycle is under way (a forward has gone out), after a
    // delay that differs from run to run: during retrievals, forwards, the digest, the
    // deletions.
    // The SMTP server takes 30 ms per mail, so that a cycle lasts long enough to be hit.
    servers.SetSmtpFaults(servers.smtpSpool(), "HANG_DATA 0.03\n");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNPOST_BINARY), folder.filePath("tarnpost")));
    int kills = 0;
    for (; kills < 20 && servers.MailboxCount("killed") > 0; ++kills) {
        const int sentBefore = servers.ReceivedCount(servers.smtpSpool());
        launch();
        testutil::Eventually(
            [&] { return servers.ReceivedCount(servers.smtpSpool()) > sentBefore; }, 10);
        QThread::msleep(kills % 2 ? 20 + 6 * kills : 2 * kills);
        process.kill();  // SIGKILL
        ASSERT_TRUE(process.waitForFinished(10000));
    }
    servers.SetSmtpFaults(servers.smtpSpool(), {});
    const int leftBeforeLastStart = servers.MailboxCount("killed");
    const auto sentBeforeLastStart = servers.Received(servers.smtpSpool()).size();
    launch();
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("killed") == 0; }, 60))
        << servers.MailboxCount("killed") << " left, "
        << servers.Received(servers.smtpSpool()).size() << " received";
    QThread::sleep(2);  // a last check finds nothing more to send
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));

    // A forward the process died too soon to record is sent again with the same
    // Message-ID; a digest it died too soon to record lists its mails again.
    const Tally result = tally(servers.Received(servers.smtpSpool()), kMails);
    EXPECT_EQ(kills, 20) << "the mailbox emptied before every kill was made";
    EXPECT_EQ(result.lost, 0);
    EXPECT_EQ(result.wholeTwice, 0);
    std::printf(
        "%d kills over %d mails (%d left and %d sent before the last start): %d lost, "
        "%d forwarded whole twice, %d sent again as the same message, %d listed in two "
        "digests\n",
        kills, kMails, leftBeforeLastStart, int(sentBeforeLastStart), result.lost,
        result.wholeTwice, result.resent, result.listedTwice);
}

// A server fault, from the moment it starts to the moment it is mended.
enum class Fault {
    DigestRefused451,
    DigestRefused550,
    SmtpDroppedInData,
    SmtpSilentAfterData,
    Pop3StoppedMidCycle,
    Pop3Silent
};

struct FaultCase {
    const char* name;
    Fault fault;
    bool midCycle;    // starts once the first forward is out, rather than before the start
    int holdSeconds;  // how long it lasts
};

class ProgramUnderFault : public Program, public ::testing::WithParamInterface<FaultCase> {
protected:
    testutil::TestServers& servers = testutil::TestServers::Get();
    std::unique_ptr<testutil::SilentServer> silent;
    bool dovecotStopped = false;

    void inject(int wholeForwards) {
        switch (GetParam().fault) {
            case Fault::DigestRefused451:  // the whole forwards go through, the digest does not
            case Fault::DigestRefused550:
                servers.SetSmtpFaults(
                    servers.smtpSpool(),
                    "DATA_AFTER " + QByteArray::number(wholeForwards) +
                        (GetParam().fault == Fault::DigestRefused451 ? " 451\n" : " 550\n"));
                break;
            case Fault::SmtpDroppedInData:
                servers.SetSmtpFaults(servers.smtpSpool(), "DROP_DATA 1\n");
                break;
            case Fault::SmtpSilentAfterData:
                servers.SetSmtpFaults(servers.smtpSpool(), "HANG_DATA 600\n");
                break;
            case Fault::Pop3StoppedMidCycle:
            case Fault::Pop3Silent:
                // Dovecot lets its sessions finish when told to stop; a server that goes
                // away takes its sessions with it.
                servers.KillPop3Sessions();
                servers.StopDovecot();
                dovecotStopped = true;
                if (GetParam().fault == Fault::Pop3StoppedMidCycle) break;
                silent = std::make_unique<testutil::SilentServer>(servers.pop3Port);
                ASSERT_TRUE(silent->listening);
                break;
        }
    }
    void mend() {
        if (silent) {
            EXPECT_GT(silent->HoldClientsAndStopListening(10000), 0)
                << "the program came to the silent server";
        }
        servers.SetSmtpFaults(servers.smtpSpool(), {});
        if (dovecotStopped) servers.StartDovecot();
        dovecotStopped = false;
    }
    void TearDown() override {
        Program::TearDown();
        servers.SetSmtpFaults(servers.smtpSpool(), {});
        if (dovecotStopped) servers.StartDovecot();
    }
};

// Whatever fails and for however long, once it is mended every mail is delivered exactly
// once: none lost, none forwarded whole twice, none listed in two digests.
TEST_P(ProgramUnderFault, LosesNothingAndDuplicatesNothing) {
    const FaultCase& fault = GetParam();
    constexpr int kMails = 40;
    const QString user =
        QStringLiteral("fault-%1").arg(fault.name).toLower();  // Dovecot lower-cases user names
    prepareRelay(user, kMails, [this](const QByteArray& text) { writeSettings(text); });
    int wholeForwards = 0;
    for (int n = 0; n < kMails; ++n) wholeForwards += QString(senderOf(n)) == "boss@x.jp";

    if (!fault.midCycle) inject(wholeForwards);
    // The SMTP server takes 200 ms per mail, so that a fault lands in the middle of a cycle.
    if (fault.midCycle) servers.SetSmtpFaults(servers.smtpSpool(), "HANG_DATA 0.2\n");
    start();
    if (fault.midCycle) {
        ASSERT_TRUE(testutil::Eventually(
            [&] { return servers.ReceivedCount(servers.smtpSpool()) > 0; }, 20));
        inject(wholeForwards);
    }
    QThread::sleep(fault.holdSeconds);
    ASSERT_EQ(process.state(), QProcess::Running);
    const int leftDuringFault = servers.MailboxCount(user);
    mend();
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount(user) == 0; }, 120))
        << servers.MailboxCount(user) << " left";
    QThread::sleep(2);  // a last check finds nothing more to send
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);

    EXPECT_GT(leftDuringFault, 0) << "the fault kept mail on the server";
    const Tally result = tally(servers.Received(servers.smtpSpool()), kMails);
    EXPECT_EQ(result.lost, 0);
    EXPECT_EQ(result.wholeTwice, 0);
    EXPECT_EQ(result.resent, 0);
    EXPECT_EQ(result.listedTwice, 0);
    EXPECT_EQ(result.refusedEntries, result.refusedSeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramUnderFault,
    ::testing::Values(FaultCase{"digestRefused451", Fault::DigestRefused451, false, 4},
                      FaultCase{"digestRefused550", Fault::DigestRefused550, false, 4},
                      FaultCase{"smtpDroppedInData", Fault::SmtpDroppedInData, true, 4},
                      // Both wait out one of the program's timeouts (30 s to connect, 60 s idle).
                      FaultCase{"smtpSilentAfterData", Fault::SmtpSilentAfterData, true, 3},
                      FaultCase{"pop3StoppedMidCycle", Fault::Pop3StoppedMidCycle, true, 4},
                      FaultCase{"pop3Silent", Fault::Pop3Silent, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, APop3ServerRestartedBetweenCyclesIsNoTrouble) {
    auto& servers = testutil::TestServers::Get();
    constexpr int kMails = 10;
    prepareRelay("restarted", kMails, [this](const QByteArray& text) { writeSettings(text); });
    start();
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("restarted") == 0; }));
    servers.StopDovecot();
    servers.StartDovecot();
    seed(servers, "restarted", kMails, kMails);
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("restarted") == 0; }))
        << "the next cycle after the restart delivers the new mail";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    const Tally result = tally(servers.Received(servers.smtpSpool()), 2 * kMails);
    EXPECT_EQ(result.lost, 0);
    EXPECT_EQ(result.wholeTwice + result.resent + result.listedTwice, 0);
    EXPECT_EQ(result.refusedEntries, result.refusedSeeded);
}

// A real X server for the tests that must see and answer the program's message boxes.
class XServer {
public:
    XServer() {
        for (int n = 100 + getpid() % 50; n < 200 && display.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) continue;
            // Without -noreset the server resets whenever its last client leaves, and a
            // client that connects meanwhile is refused: every xdotool call is a client.
            xvfb.start("Xvfb", {QStringLiteral(":%1").arg(n), "-screen", "0", "800x600x24",
                                "-nolisten", "tcp", "-noreset"});
            // The socket appears before the server takes clients, and a program that
            // finds no display ends at once: ready means a client got its answer.
            if (xvfb.waitForStarted(5000) &&
                testutil::Eventually([&] { return answers(QStringLiteral(":%1").arg(n)); }, 10)) {
                display = QStringLiteral(":%1").arg(n);
            } else {
                xvfb.kill();
                xvfb.waitForFinished(5000);
            }
        }
    }
    ~XServer() {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    // Windows whose title is exactly title.
    QStringList windows(const QString& title) const {
        QProcess search;
        search.setProcessEnvironment(environment());
        search.start("xdotool", {"search", "--onlyvisible", "--name",
                                 "^" + QRegularExpression::escape(title) + "$"});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    void pressEnter(const QString& window) const {
        QProcess::execute("env", {"DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window,
                                  "key", "Return"});
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        return environment;
    }
    QString display;

private:
    static bool answers(const QString& display) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        probe.setProcessEnvironment(environment);
        probe.start("xdotool", {"getdisplaygeometry"});
        return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }

    QProcess xvfb;
};

TEST_F(Program, CheckOnlyAnnouncesNewMailOnceAcrossRestarts) {
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "no Xvfb display";
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("checker", "pw");
    for (int n = 0; n < 2; ++n)
        servers.Deliver("checker",
                        "From: a@x.jp\r\nSubject: s" + QByteArray::number(n) + "\r\n\r\nbody\r\n");
    writeSettings(
        QStringLiteral("POP3,127.0.0.1:%1\r\nUSER_NAME,checker\r\nPASSWD,pw\r\nINTERVAL,1\r\n")
            .arg(servers.pop3Port)
            .toUtf8());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNPOST_BINARY), folder.filePath("tarnpost")));
    // The message box is titled "Tarnpost", and so is the window until the set-up names
    // its mode: the window is known by that caption, and boxes are the other windows
    // titled "Tarnpost".
    QString window;
    auto run = [&] {
        QProcessEnvironment environment = x.environment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("SSL_CERT_FILE", servers.caFile());
        process.setProcessEnvironment(environment);
        process.start(folder.filePath("tarnpost"), {});
        window.clear();
        return process.waitForStarted(10000) && testutil::Eventually(
                                                    [&] {
                                                        const QStringList found =
                                                            x.windows("Tarnpost( Check only )");
                                                        if (found.size() == 1)
                                                            window = found.first();
                                                        return !window.isEmpty();
                                                    },
                                                    20);
    };
    auto boxes = [&] {
        QStringList found = x.windows("Tarnpost");
        found.removeAll(window);
        return found;
    };

    ASSERT_TRUE(run()) << "the window shows its mode";
    // One search can miss a window that is there, so what a search found is kept.
    QStringList shown;
    ASSERT_TRUE(testutil::Eventually([&] { return !(shown = boxes()).isEmpty(); }, 20))
        << "the new mail is announced; " << [&] {
               process.waitForFinished(1000);  // its state is only learned by waiting
               return process.state() == QProcess::Running
                          ? std::string("the program runs")
                          : "the program ended: " + process.readAllStandardError().toStdString();
           }();
    // The key can reach the box before it has the focus; it is pressed again only once the
    // box has had time to close, since a key that finds the box gone goes to the window.
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        x.pressEnter(shown.first());
        answered = testutil::Eventually(
            [&] { return !boxes().contains(shown.first()) && !boxes().contains(shown.first()); },
            2);
    }
    ASSERT_TRUE(answered);
    QThread::sleep(3);
    EXPECT_TRUE(boxes().isEmpty()) << "the same mail is not announced at every check";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));

    ASSERT_TRUE(run());
    QThread::sleep(4);
    EXPECT_TRUE(boxes().isEmpty()) << "nor after a restart";
    servers.Deliver("checker", "From: b@x.jp\r\nSubject: new\r\n\r\nbody\r\n");
    EXPECT_TRUE(testutil::Eventually([&] { return !boxes().isEmpty(); }, 20))
        << "a newer mail is announced";
    EXPECT_EQ(servers.MailboxCount("checker"), 3) << "Check-only mode deletes nothing";
}

}  // namespace
