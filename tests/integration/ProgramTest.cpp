// The built program, started offscreen from a folder of its own.

#include "../util/QtPrinters.h"
#include "../util/TestServers.h"
#include "mail/adapter/MessageReader.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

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

// Waits (bounded) until check() holds.
template <class Check>
bool eventually(Check check, int seconds = 30) {
    for (int i = 0; i < seconds * 200; ++i) {
        if (check()) return true;
        QThread::msleep(5);
    }
    return check();
}

TEST_F(Program, ForwardsOverTlsAndEmptiesTheMailbox) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("program", "pw");
    servers.ClearReceived(servers.smtpTlsSpool());
    const QByteArray date = "Date: Mon, 7 Dec 2026 09:05:00 +0900\r\n";
    servers.Deliver("program", "From: =?UTF-8?B?5LiK5Y+4?= <boss@x.jp>\r\nSubject: =?ISO-2022-JP?B?GyRCO2o1XhsoQg==?=\r\n" +
                                   date + "\r\nwhole\r\n");
    servers.Deliver("program", "From: Ad <ad@spam.example>\r\nSubject: buy\r\n" + date + "\r\nads\r\n");
    servers.Deliver("program", "From: Alice <alice@example.com>\r\nSubject: Hello\r\n" + date +
                                   "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\ncaf\xe9\r\n");
    writeSettings(QStringLiteral("POP3,pop3s://127.0.0.1:%1\r\nSMTP,smtp://relay:relay-pw@127.0.0.1:%2\r\n"
                                 "USER_NAME,program\r\nPASSWD,pw\r\nTRANS,to@x.jp\r\n"
                                 "MAILACC,relay@x.jp\r\nINTERVAL,1\r\nLENGTH,0\r\n"
                                 "REJECT,ad@spam.example\r\nALLTRANS,@x.jp\r\n")
                      .arg(servers.pop3sPort)
                      .arg(servers.smtpTlsPort)
                      .toUtf8());
    start();
    ASSERT_TRUE(eventually([&] { return servers.Received(servers.smtpTlsSpool()).size() >= 2; }));
    ASSERT_TRUE(eventually([&] { return servers.MailboxCount("program") == 0; }));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);

    const auto received = servers.Received(servers.smtpTlsSpool());
    ASSERT_EQ(received.size(), 2);
    const auto forward = mail::ReadMessage(received[0], QDateTime::currentDateTime());
    const auto digest = mail::ReadMessage(received[1], QDateTime::currentDateTime());
    EXPECT_EQ(forward.subject, "転送:至急");
    EXPECT_EQ(forward.body, "whole\r\n");
    EXPECT_EQ(forward.displayName, "自動転送");
    EXPECT_EQ(digest.subject, "3件のメール(1件全文)");
    EXPECT_EQ(digest.body,
              "No.1 09:05\r\nfrom Ad ad@spam.example\r\n転送拒否\r\n"
              "No.2 09:05\r\nfrom Alice alice@example.com\r\nHello\r\n-TEXT-\r\ncafé\r\n\r\n");
}

// Every moment of a cycle is a moment the process may die. Whatever the moment, every
// mail is delivered in the end, none is forwarded whole twice, and the mailbox empties.
TEST_F(Program, KilledAtAnyMomentLosesNothingAndForwardsNothingTwice) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("killed", "pw");
    servers.ClearReceived(servers.smtpSpool());
    constexpr int kMails = 200;
    auto sender = [](int n) { return n % 5 == 0 ? "boss@x.jp" : n % 7 == 0 ? "spam@x.jp" : "a@x.jp"; };
    for (int n = 0; n < kMails; ++n)
        servers.Deliver("killed", QStringLiteral("From: %1\r\nSubject: m-%2\r\n"
                                                 "Date: Mon, 7 Dec 2026 09:05:00 +0900\r\n\r\n"
                                                 "body of m-%2\r\n")
                                      .arg(sender(n))
                                      .arg(n)
                                      .toUtf8());
    writeSettings(QStringLiteral("POP3,127.0.0.1:%1\r\nSMTP,127.0.0.1:%2\r\nUSER_NAME,killed\r\n"
                                 "PASSWD,pw\r\nTRANS,to@x.jp\r\nMAILACC,relay@x.jp\r\n"
                                 "INTERVAL,1\r\nLENGTH,0\r\nREJECT,spam@x.jp\r\nALLTRANS,boss@x.jp\r\n")
                      .arg(servers.pop3Port)
                      .arg(servers.smtpPort)
                      .toUtf8());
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
        eventually([&] { return servers.ReceivedCount(servers.smtpSpool()) > sentBefore; }, 10);
        QThread::msleep(kills % 2 ? 20 + 6 * kills : 2 * kills);
        process.kill();  // SIGKILL
        ASSERT_TRUE(process.waitForFinished(10000));
    }
    servers.SetSmtpFaults(servers.smtpSpool(), {});
    const int leftBeforeLastStart = servers.MailboxCount("killed");
    const auto sentBeforeLastStart = servers.Received(servers.smtpSpool()).size();
    launch();
    ASSERT_TRUE(eventually([&] { return servers.MailboxCount("killed") == 0; }, 60))
        << servers.MailboxCount("killed") << " left, "
        << servers.Received(servers.smtpSpool()).size() << " received";
    QThread::sleep(2);  // a last check finds nothing more to send
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));

    // A forward the process died too soon to record is sent again with the same
    // Message-ID: the same mail again, not a second one.
    QMap<int, QSet<QByteArray>> whole;
    QMap<int, int> wholeSends, listed;
    static const QRegularExpression messageId(QStringLiteral("(?im)^message-id:\\s*(\\S+)"));
    static const QRegularExpression subjectLine(QStringLiteral("\r\nm-(\\d+)\r\n-TEXT-"));
    for (const QByteArray& raw : servers.Received(servers.smtpSpool())) {
        const auto mail = mail::ReadMessage(raw, QDateTime::currentDateTime());
        if (mail.subject.startsWith("転送:m-")) {
            const int n = mail.subject.mid(5).toInt();
            whole[n] << messageId.match(QString::fromLatin1(raw)).captured(1).toLatin1();
            ++wholeSends[n];
        }
        for (auto it = subjectLine.globalMatch(mail.body); it.hasNext();) ++listed[it.next().captured(1).toInt()];
    }
    int lost = 0, wholeTwice = 0, resent = 0, listedTwice = 0;
    for (int n = 0; n < kMails; ++n) {
        if (QString(sender(n)) == "boss@x.jp") {
            lost += whole.value(n).isEmpty();
            wholeTwice += whole.value(n).size() > 1;
            resent += wholeSends.value(n) > 1;
        } else if (QString(sender(n)) == "a@x.jp") {
            lost += listed.value(n) == 0;
            listedTwice += listed.value(n) > 1;
        }
    }
    EXPECT_EQ(kills, 20) << "the mailbox emptied before every kill was made";
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wholeTwice, 0);
    std::printf("%d kills over %d mails (%d left and %d sent before the last start): %d lost, "
                "%d forwarded whole twice, %d sent again as the same message, %d listed in two "
                "digests\n",
                kills, kMails, leftBeforeLastStart, int(sentBeforeLastStart), lost, wholeTwice, resent,
                listedTwice);
}

// A real X server for the tests that must see and answer the program's message boxes.
class XServer {
public:
    XServer() {
        for (int n = 100 + getpid() % 50; n < 200 && display.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) continue;
            xvfb.start("Xvfb", {QStringLiteral(":%1").arg(n), "-screen", "0", "800x600x24", "-nolisten", "tcp"});
            if (xvfb.waitForStarted(5000) &&
                eventually([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 10))
                display = QStringLiteral(":%1").arg(n);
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
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"});
        search.waitForFinished(5000);
        return QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    void pressEnter(const QString& window) const {
        QProcess::execute("env", {"DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window, "key", "Return"});
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        return environment;
    }
    QString display;

private:
    QProcess xvfb;
};

TEST_F(Program, CheckOnlyAnnouncesNewMailOnceAcrossRestarts) {
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "no Xvfb display";
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("checker", "pw");
    for (int n = 0; n < 2; ++n)
        servers.Deliver("checker", "From: a@x.jp\r\nSubject: s" + QByteArray::number(n) + "\r\n\r\nbody\r\n");
    writeSettings(QStringLiteral("POP3,127.0.0.1:%1\r\nUSER_NAME,checker\r\nPASSWD,pw\r\nINTERVAL,1\r\n")
                      .arg(servers.pop3Port)
                      .toUtf8());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNPOST_BINARY), folder.filePath("tarnpost")));
    auto run = [&] {
        QProcessEnvironment environment = x.environment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("SSL_CERT_FILE", servers.caFile());
        process.setProcessEnvironment(environment);
        process.start(folder.filePath("tarnpost"), {});
        return process.waitForStarted(10000);
    };
    // The message box is titled "Tarnpost"; the window says "Tarnpost( Check only )".
    auto boxes = [&] { return x.windows("Tarnpost"); };

    ASSERT_TRUE(run());
    ASSERT_TRUE(eventually([&] { return !boxes().isEmpty(); }, 20)) << "the new mail is announced";
    EXPECT_EQ(x.windows("Tarnpost( Check only )").size(), 1);
    x.pressEnter(boxes().first());
    ASSERT_TRUE(eventually([&] { return boxes().isEmpty(); }, 10));
    QThread::sleep(3);
    EXPECT_TRUE(boxes().isEmpty()) << "the same mail is not announced at every check";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));

    ASSERT_TRUE(run());
    QThread::sleep(4);
    EXPECT_TRUE(boxes().isEmpty()) << "nor after a restart";
    servers.Deliver("checker", "From: b@x.jp\r\nSubject: new\r\n\r\nbody\r\n");
    EXPECT_TRUE(eventually([&] { return !boxes().isEmpty(); }, 20)) << "a newer mail is announced";
    EXPECT_EQ(servers.MailboxCount("checker"), 3) << "Check-only mode deletes nothing";
}

}  // namespace
