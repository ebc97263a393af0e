// The program as installed and as a service: an installed copy in a read-only folder,
// the headless mode end to end, its log, and the single-instance lock, each with real
// processes against the real test servers.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>

#include "../util/Eventually.h"
#include "../util/TestServers.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// smtp: the SMTP setting; the plain test server unless given.
QByteArray forwardingSettings(const QString& user, const char* password, QString smtp = {}) {
    auto& servers = testutil::TestServers::Get();
    if (smtp.isEmpty()) smtp = QStringLiteral("127.0.0.1:%1").arg(servers.smtpPort);
    return QStringLiteral(
               "POP3,127.0.0.1:%1\r\nSMTP,%2\r\nUSER_NAME,%3\r\nPASSWD,%4\r\n"
               "TRANS,to@x.jp\r\nMAILACC,relay@x.jp\r\nINTERVAL,1\r\nLENGTH,0\r\n"
               "ALLTRANS,boss@x.jp\r\n")
        .arg(servers.pop3Port)
        .arg(smtp, user, QString::fromLatin1(password))
        .toUtf8();
}

class Desktop : public ::testing::Test {
protected:
    QTemporaryDir home;
    std::vector<std::unique_ptr<QProcess>> processes;

    QString config() const { return home.filePath("config"); }
    QString state() const { return home.filePath("state"); }

    // Starts program with the XDG folders inside the test's own home.
    QProcess& launch(const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("SSL_CERT_FILE", testutil::TestServers::Get().caFile());
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", config());
        environment.insert("XDG_STATE_HOME", state());
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return *processes.back();
    }
    QProcess& headless(const QString& settings) {
        return launch(QStringLiteral(TARNPOST_BINARY), {"--headless", "--settings", settings});
    }
    static void terminate(QProcess& process) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
    void TearDown() override {
        for (auto& process : processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }
};

TEST_F(Desktop, InstalledCopyInAReadOnlyFolderUsesXdgFoldersAndForwards) {
    const QString prefix = home.filePath("prefix");
    QProcess install;
    install.start("cmake", {"--install", TARNPOST_BUILD_DIR, "--prefix", prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    for (const char* installed :
         {"bin/tarnpost", "share/applications/org.tarnpost.Tarnpost.desktop",
          "share/icons/hicolor/scalable/apps/tarnpost.svg",
          "share/icons/hicolor/48x48/apps/tarnpost.png",
          "share/metainfo/org.tarnpost.Tarnpost.metainfo.xml", "share/man/man1/tarnpost.1.gz",
          "lib/systemd/user/tarnpost.service"})
        EXPECT_TRUE(QFile::exists(prefix + '/' + installed)) << installed;
    const QString bin = prefix + "/bin";
    QFile::setPermissions(bin,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    auto& servers = testutil::TestServers::Get();
    servers.AddUser("installed", "pw");
    servers.ClearReceived(servers.smtpSpool());
    servers.Deliver("installed", "From: boss@x.jp\r\nSubject: s\r\n\r\nwhole\r\n");
    writeFile(config() + "/tarnpost/Tarnpost.ini", forwardingSettings("installed", "pw"));

    QProcess& program = launch(bin + "/tarnpost", {});
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("installed") == 0; }));
    EXPECT_EQ(servers.ReceivedCount(servers.smtpSpool()), 1);
    terminate(program);
    EXPECT_EQ(QDir(bin).entryList(QDir::Files), QStringList{"tarnpost"})
        << "nothing written beside it";
    EXPECT_TRUE(QFile::exists(state() + "/tarnpost/Tarnpost.journal"));
    EXPECT_TRUE(readAll(state() + "/tarnpost/tarnpost.log").contains("forwarded a mail"));
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(Desktop, HeadlessForwardsAndLogsWhatItDidWithoutSecrets) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("headless", "secret-pw");
    servers.ClearReceived(servers.smtpTlsSpool());
    servers.Deliver("headless", "From: boss@x.jp\r\nSubject: s\r\n\r\nwhole-body-text\r\n");
    servers.Deliver("headless", "From: other@y.jp\r\nSubject: t\r\n\r\nlisted-body-text\r\n");
    const QString settings = home.filePath("service/Tarnpost.ini");
    writeFile(settings,
              forwardingSettings(
                  "headless", "secret-pw",
                  QStringLiteral("smtp://relay:relay-pw@127.0.0.1:%1").arg(servers.smtpTlsPort)));

    QProcess& program = headless(settings);
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("headless") == 0; }));
    EXPECT_EQ(servers.ReceivedCount(servers.smtpTlsSpool()), 2) << "one forward, one digest";
    terminate(program);

    const QByteArray log = readAll(home.filePath("service/tarnpost.log"));
    for (const char* expected :
         {"tarnpost.app: Tarnpost", "(headless)", "tarnpost.check: check started",
          "forwarded a mail from \"boss@x.jp\" to \"to@x.jp\"", "digest sent to \"to@x.jp\" with 1",
          "tarnpost.mail: SMTP server accepted mail \"<tarnpost.", "to \"to@x.jp\"",
          "ended with exit code 0"})
        EXPECT_TRUE(log.contains(expected)) << expected << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("and smtp://127.0.0.1:")) << "the server, without its account";
    for (const char* secret : {"secret-pw", "relay-pw", "whole-body-text", "listed-body-text"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(Desktop, HeadlessSetUpFailureRetriesUntilTheServerIsBack) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("comeback", "pw");
    servers.ClearReceived(servers.smtpSpool());
    servers.Deliver("comeback", "From: boss@x.jp\r\nSubject: s\r\n\r\nwhole\r\n");
    const QString settings = home.filePath("service/Tarnpost.ini");
    writeFile(settings, forwardingSettings("comeback", "pw"));
    servers.StopDovecot();

    QProcess& program = headless(settings);
    const QString log = home.filePath("service/tarnpost.log");
    ASSERT_TRUE(
        testutil::Eventually([&] { return readAll(log).count("next set-up attempt") >= 2; }, 20))
        << readAll(log).toStdString();
    EXPECT_TRUE(readAll(log).contains("ＰＯＰ３サーバー接続失敗"));
    EXPECT_EQ(program.state(), QProcess::Running);
    servers.StartDovecot();
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("comeback") == 0; }, 40))
        << readAll(log).toStdString();
    EXPECT_EQ(servers.ReceivedCount(servers.smtpSpool()), 1);
    terminate(program);
}

TEST_F(Desktop, ASecondCopyOnTheSameSettingsEndsAndAKilledOneLeavesNoLock) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("locked", "pw");
    const QString settings = home.filePath("service/Tarnpost.ini");
    writeFile(settings, forwardingSettings("locked", "pw"));
    const QString log = home.filePath("service/tarnpost.log");

    QProcess& first = headless(settings);
    ASSERT_TRUE(testutil::Eventually([&] { return readAll(log).contains("check started"); }));
    QProcess& second = headless(settings);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_TRUE(readAll(log).contains("another copy is running; lock " +
                                      QFile::encodeName(home.filePath("service/Tarnpost.lock"))));
    EXPECT_EQ(first.state(), QProcess::Running);

    // A killed copy leaves its lock file behind; the next copy takes it over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_TRUE(QFile::exists(home.filePath("service/Tarnpost.lock")));
    servers.Deliver("locked", "From: boss@x.jp\r\nSubject: s\r\n\r\nwhole\r\n");
    QProcess& third = headless(settings);
    ASSERT_TRUE(testutil::Eventually([&] { return servers.MailboxCount("locked") == 0; }))
        << readAll(log).toStdString();
    terminate(third);
}

TEST_F(Desktop, AWindowedSecondCopySaysSoAndLeavesTheMailAlone) {
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("twice", "pw");
    servers.ClearReceived(servers.smtpSpool());
    const QString settings = home.filePath("service/Tarnpost.ini");
    writeFile(settings, forwardingSettings("twice", "pw").replace("INTERVAL,1", "INTERVAL,3600"));
    const QString log = home.filePath("service/tarnpost.log");
    QProcess& first = headless(settings);
    ASSERT_TRUE(testutil::Eventually([&] { return readAll(log).contains("check done"); }));
    servers.Deliver("twice", "From: boss@x.jp\r\nSubject: s\r\n\r\nwhole\r\n");

    // The second copy's box waits for an answer; SIGTERM answers it.
    QProcess& second = launch(QStringLiteral(TARNPOST_BINARY), {"--settings", settings});
    ASSERT_TRUE(
        testutil::Eventually([&] { return readAll(log).contains("another copy is running"); }, 20));
    QThread::sleep(2);
    EXPECT_EQ(second.state(), QProcess::Running) << "the box is up";
    EXPECT_EQ(servers.MailboxCount("twice"), 1);
    EXPECT_EQ(servers.ReceivedCount(servers.smtpSpool()), 0);
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_EQ(servers.MailboxCount("twice"), 1) << "the mail waits for the first copy's check";
    terminate(first);
}

}  // namespace
