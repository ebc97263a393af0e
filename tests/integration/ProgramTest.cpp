// The built program, started offscreen from a folder of its own.

#include "../util/QtPrinters.h"
#include "../util/TestServers.h"
#include "mail/adapter/MessageReader.h"

#include <QDir>
#include <QFile>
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

    void start() {
        const QString binary = folder.filePath("tarnpost");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNPOST_BINARY), binary));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("SSL_CERT_FILE", testutil::TestServers::Get().caFile());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(binary, {});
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
    for (int i = 0; i < seconds * 10; ++i) {
        if (check()) return true;
        QThread::msleep(100);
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

}  // namespace
