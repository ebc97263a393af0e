// The demo's mail servers: a local Dovecot and SMTP server with a few sample Japanese
// mails, and a ready Tarnpost.ini in the given folder. Prints "ready" and where the
// forwarded mail can be read, then runs until its standard input closes or a signal
// (SIGTERM, SIGINT, SIGHUP) arrives; either way it stops the servers it started.

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <cstdio>

#include "../tests/util/TestServers.h"

namespace {

// Does nothing: its only work is to interrupt the read below (no SA_RESTART), so main
// returns and the servers are stopped instead of left behind.
void interruptWait(int) {}

QByteArray sample(const char* from, const QString& subject, const QString& body,
                  const char* charset) {
    const QByteArray encodedSubject = "=?UTF-8?B?" + subject.toUtf8().toBase64() + "?=";
    QByteArray text = QString(body).replace("\n", "\r\n").toUtf8();
    QByteArray transfer = "8bit";
    if (QByteArray(charset) == "ISO-2022-JP") {
        QProcess iconv;  // the demo's mail is written as a Japanese mailer writes it
        iconv.start("iconv", {"-f", "UTF-8", "-t", "ISO-2022-JP"});
        iconv.waitForStarted();
        iconv.write(text);
        iconv.closeWriteChannel();
        iconv.waitForFinished();
        text = iconv.readAllStandardOutput();
        transfer = "7bit";
    }
    return QByteArray("From: ") + from + "\r\nTo: demo@example.jp\r\nSubject: " + encodedSubject +
           "\r\nDate: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset +
           "\r\nContent-Transfer-Encoding: " + transfer + "\r\n\r\n" + text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_servers FOLDER-OF-TARNPOST\n");
        return 2;
    }
    auto& servers = testutil::TestServers::Get();
    servers.AddUser("demo", "demo");
    servers.Deliver(
        "demo",
        sample("=?UTF-8?B?5bGx55Sw5aSq6YOO?= <yamada@example.jp>",
               QStringLiteral("来週の会議について"),
               QStringLiteral("お疲れさまです。山田です。\n来週の会議は火曜日の10時からです。\n"),
               "ISO-2022-JP"));
    servers.Deliver("demo", sample("boss@example.co.jp", QStringLiteral("至急確認お願いします"),
                                   QStringLiteral("添付の見積書を確認してください。\n"), "UTF-8"));
    servers.Deliver("demo",
                    sample("Sale <sale@ads.example.net>", QStringLiteral("本日限りの大特価"),
                           QStringLiteral("今すぐクリック！\n"), "UTF-8"));
    servers.Deliver(
        "demo", sample("Hanako <hanako@example.jp>", QStringLiteral("ランチ"),
                       QStringLiteral("明日のランチ、いつものお店でいかがですか？\n"), "UTF-8"));

    QFile settings(QString::fromLocal8Bit(argv[1]) + "/Tarnpost.ini");
    if (!settings.open(QIODevice::WriteOnly)) return 1;
    settings.write(
        QStringLiteral("POP3,pop3s://127.0.0.1:%1\r\nSMTP,smtp://relay:relay-pw@127.0.0.1:%2\r\n"
                       "USER_NAME,demo\r\nPASSWD,demo\r\nTRANS,you@example.jp\r\n"
                       "MAILACC,tarnpost@example.jp\r\nINTERVAL,10\r\nLENGTH,40\r\n"
                       "REJECT,sale@ads.example.net\r\nALLTRANS,@example.co.jp\r\n")
            .arg(servers.pop3sPort)
            .arg(servers.smtpTlsPort)
            .toUtf8());
    settings.close();
    std::printf("ready\nca %s\nmail %s\n", qPrintable(servers.caFile()),
                qPrintable(servers.smtpTlsSpool()));
    std::fflush(stdout);
    struct sigaction action {};
    action.sa_handler = interruptWait;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
