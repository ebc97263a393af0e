#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include "../util/QtPrinters.h"
#include "../util/RecordingDialogs.h"
#include "core/SettingsFile.h"
#include "ui/frmInfo.h"

using testutil::RecordingDialogs;

namespace {

class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = core::SettingsFilePath(dir.path());
    core::SharedState state;
    RecordingDialogs dialogs;
    std::unique_ptr<ui::frmInfo> window;

    void SetUp() override { window = std::make_unique<ui::frmInfo>(state, dialogs, path); }

    template <class T>
    T* control(const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }
    QByteArray fileBytes() {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

struct Placement {
    const char* name;
    int left, top, width, height;  // twips
};

class Layout : public WindowTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(Layout, ControlSitsAtItsTwipsDividedBy15) {
    const Placement& p = GetParam();
    QWidget* widget = control<QWidget>(p.name);
    ASSERT_NE(widget, nullptr) << p.name;
    EXPECT_EQ(widget->geometry(), QRect(p.left / 15, p.top / 15, p.width / 15, p.height / 15))
        << p.name;
}

INSTANTIATE_TEST_SUITE_P(
    Controls, Layout,
    ::testing::Values(
        Placement{"txtPop3", 1320, 240, 2895, 375}, Placement{"txtUser", 1320, 720, 2895, 375},
        Placement{"txtPass", 1320, 1200, 2895, 375}, Placement{"txtSMTP", 1320, 1800, 2895, 375},
        Placement{"txtAcc", 1320, 2280, 2895, 375}, Placement{"imgIcon", 120, 2760, 480, 480},
        Placement{"txtSend", 1320, 2760, 2895, 375}, Placement{"optIgnor", 1320, 3240, 1095, 180},
        Placement{"optAll", 2520, 3240, 1455, 180}, Placement{"txtEdit", 1320, 3480, 2895, 360},
        Placement{"cmdAdd", 360, 3720, 615, 375}, Placement{"lstRej", 1320, 3840, 2895, 780},
        Placement{"lstAll", 1320, 3840, 2895, 780}, Placement{"comdel", 360, 4200, 615, 375},
        Placement{"txtTime", 1440, 4680, 615, 375}, Placement{"txtLength", 1440, 5160, 615, 375},
        Placement{"cmdUpdate", 3360, 5160, 975, 375}, Placement{"lblInfo", 240, 5640, 4095, 375},
        Placement{"lblTime", 240, 6000, 4095, 255}),
    [](const auto& info) { return std::string(info.param.name); });

struct Caption {
    const char* name;
    const char* text;
    int left, top;  // twips; labels size themselves
};

class Captions : public WindowTest, public ::testing::WithParamInterface<Caption> {};

TEST_P(Captions, ShowTheirTextAtTheirPlace) {
    const Caption& c = GetParam();
    QWidget* widget = control<QWidget>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
        EXPECT_FALSE(label->autoFillBackground()) << "labels let the window's green through";
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text)) << "sized to fit";
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    }
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(widget->pos(), QPoint(c.left / 15, c.top / 15));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Captions,
    ::testing::Values(
        Caption{"lblText0", "POP3Server", 120, 360}, Caption{"lblText4", "UserName", 120, 840},
        Caption{"lblText3", "Password", 120, 1320}, Caption{"lblText1", "SMTPServer", 120, 1920},
        Caption{"lblText10", "送信アカウント", 120, 2400}, Caption{"lblText9", "転送先", 360, 2880},
        Caption{"lblMode", "転送無効", 240, 3240}, Caption{"optIgnor", "無効設定", 1320, 3240},
        Caption{"optAll", "全文転送設定", 2520, 3240}, Caption{"cmdAdd", "追加", 360, 3720},
        Caption{"comdel", "削除", 360, 4200}, Caption{"lblText5", "チェック間隔", 120, 4800},
        Caption{"lblText6", "（秒）", 2040, 4800}, Caption{"cmdUpdate", "更新", 3360, 5160},
        Caption{"lblText8", "本文有効文字数", 120, 5280},
        Caption{"lblText7", "（文字 ）", 2040, 5280}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, WindowColoursFontsAndSize) {
    EXPECT_EQ(window->size(), QSize(300, 424));
    EXPECT_EQ(window->windowTitle(), "Tarnpost");
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(192, 255, 192));
    for (const char* name : {"lblInfo", "lblTime"}) {
        QLabel* status = control<QLabel>(name);
        EXPECT_TRUE(status->autoFillBackground()) << name;
        EXPECT_EQ(status->palette().color(QPalette::Window), QColor(255, 224, 192)) << name;
    }
    for (const char* name : {"optIgnor", "optAll"})
        EXPECT_EQ(control<QWidget>(name)->palette().color(QPalette::Window), QColor(192, 255, 192));
    for (const char* name : {"txtPop3", "txtUser", "txtPass", "txtSMTP", "txtAcc", "txtSend",
                             "txtEdit", "txtTime", "txtLength", "lblInfo"}) {
        const QFont font = control<QWidget>(name)->font();
        EXPECT_EQ(font.families().value(0), "ＭＳ Ｐゴシック") << name;
        EXPECT_TRUE(font.families().contains("IPAPGothic")) << name;
        EXPECT_EQ(font.pointSize(), 12) << name;
        EXPECT_FALSE(font.bold() || font.italic() || font.underline() || font.strikeOut()) << name;
    }
    EXPECT_NE(control<QWidget>("lblTime")->font().pointSize(), 12) << "the window's own font";
}

TEST_F(WindowTest, InitialStateBeforeAnyHandler) {
    for (QLineEdit* box : window->findChildren<QLineEdit*>()) EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(window->lstRej->count() + window->lstAll->count(), 0);
    EXPECT_TRUE(window->lblInfo->text().isEmpty());
    EXPECT_TRUE(window->lblTime->text().isEmpty());
    EXPECT_TRUE(window->optIgnor->isChecked());
    EXPECT_FALSE(window->optAll->isChecked());
    EXPECT_FALSE(window->lstRej->isHidden());
    EXPECT_TRUE(window->lstAll->isHidden());
    EXPECT_TRUE(window->imgIcon->isHidden());
    EXPECT_FALSE(window->tmInt->isActive());
    EXPECT_EQ(window->tmInt->interval(), 0);
    EXPECT_EQ(window->txtPass->echoMode(), QLineEdit::Password);
    for (QLineEdit* box : {window->txtEdit, window->txtTime, window->txtLength, window->txtPass})
        EXPECT_FALSE(box->testAttribute(Qt::WA_InputMethodEnabled))
            << box->objectName().toStdString();
    EXPECT_EQ(window->lblText[2], nullptr) << "the label array has no element 2";
}

TEST_F(WindowTest, PasswordShowsOneStarPerCharacter) {
    window->txtPass->setText("abc");
    EXPECT_EQ(window->txtPass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                  window->txtPass),
              '*');
    EXPECT_EQ(window->txtPass->displayText(), "***");
}

TEST_F(WindowTest, FocusMovesInTheStoredOrder) {
    const QStringList expected = {
        "txtPop3", "txtUser", "txtPass",   "txtSMTP", "txtAcc",  "txtSend",  "txtTime", "txtLength",
        "cmdAdd",  "comdel",  "cmdUpdate", "lstRej",  "txtEdit", "optIgnor", "optAll",  "lstAll"};
    QStringList order;
    QWidget* widget = window->txtPop3;
    for (int i = 0; i < 200 && order.size() < expected.size();
         ++i, widget = widget->nextInFocusChain())
        if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
    EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, FormLoadCopiesTheLoadedSettings) {
    state.pop3Server = "pop", state.smtpServer = "smtp", state.userName = "u", state.password = "p";
    state.mailAccount = "me@x.jp", state.forwardTo = "to@x.jp";
    state.intervalSec = 60, state.maxBodyChars = -5;
    state.rejectList = {"a@x", "b@x", "c@x"}, state.rejectCount = 3;
    window->Show();
    EXPECT_EQ(window->txtPop3->text(), "pop");
    EXPECT_EQ(window->txtSMTP->text(), "smtp");
    EXPECT_EQ(window->txtUser->text(), "u");
    EXPECT_EQ(window->txtPass->text(), "p");
    EXPECT_EQ(window->txtAcc->text(), "me@x.jp");
    EXPECT_EQ(window->txtSend->text(), "to@x.jp");
    EXPECT_EQ(window->txtTime->text(), "60");
    EXPECT_EQ(window->txtLength->text(), "-5");
    ASSERT_EQ(window->lstRej->count(), 3);
    EXPECT_EQ(window->lstRej->item(2)->text(), "c@x");
    EXPECT_EQ(window->lstAll->count(), 0);
    // A second showing (after a failed set-up) loads nothing again.
    window->txtPop3->setText("typed");
    window->Show();
    EXPECT_EQ(window->txtPop3->text(), "typed");
    EXPECT_EQ(window->lstRej->count(), 3);
}

QStringList items(QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

TEST_F(WindowTest, AddKeepsTheTextAsTypedAndIgnoresBlanks) {
    window->Show();
    window->txtEdit->setText("  abc ");
    window->cmdAdd_Click();
    EXPECT_EQ(items(window->lstRej), QStringList{"  abc "});
    EXPECT_EQ(state.rejectCount, 1);
    EXPECT_TRUE(window->txtEdit->text().isEmpty());
    window->txtEdit->setText("   ");
    window->cmdAdd_Click();
    EXPECT_EQ(state.rejectCount, 1);
    EXPECT_EQ(window->txtEdit->text(), "   ");
    EXPECT_TRUE(dialogs.informed.isEmpty());
}

TEST_F(WindowTest, DeleteRemovesTheFirstEqualItemOfTheChosenList) {
    window->Show();
    for (const char* entry : {"a@x", "b@x", "a@x"}) {
        window->txtEdit->setText(entry);
        window->cmdAdd_Click();
    }
    window->optAll->click();
    window->txtEdit->setText("@y.jp");
    window->cmdAdd_Click();
    EXPECT_EQ(state.fullTextCount, 1);

    window->txtEdit->setText("a@x");
    window->comdel_Click();
    EXPECT_EQ(dialogs.informed, QStringList{"該当無し"}) << "a@x is on the other list";
    EXPECT_EQ(window->txtEdit->text(), "a@x");

    window->optIgnor->click();
    window->comdel_Click();
    EXPECT_EQ(items(window->lstRej), (QStringList{"b@x", "a@x"}));
    EXPECT_EQ(state.rejectCount, 2);
    EXPECT_TRUE(window->txtEdit->text().isEmpty());

    window->txtEdit->setText("B@x");
    window->comdel_Click();
    EXPECT_EQ(dialogs.informed.size(), 2) << "letter case differs";
    window->txtEdit->clear();
    window->comdel_Click();
    EXPECT_EQ(dialogs.informed.size(), 2) << "an empty delete is ignored silently";
    EXPECT_EQ(items(window->lstAll), QStringList{"@y.jp"});
}

TEST_F(WindowTest, DeletingTheOnlyItemEmptiesTheList) {
    window->Show();
    window->optAll->click();
    window->txtEdit->setText("solo@x");
    window->cmdAdd_Click();
    window->txtEdit->setText("solo@x");
    window->comdel_Click();
    EXPECT_EQ(window->lstAll->count(), 0);
    EXPECT_EQ(state.fullTextCount, 0);
    window->txtEdit->setText("solo@x");
    window->comdel_Click();
    EXPECT_EQ(dialogs.informed, QStringList{"該当無し"});
}

TEST_F(WindowTest, OptionButtonsSwitchTheListAndKeepTheEditText) {
    window->Show();
    window->txtEdit->setText("kept");
    window->optAll->click();
    EXPECT_TRUE(window->lstRej->isHidden());
    EXPECT_FALSE(window->lstAll->isHidden());
    EXPECT_EQ(window->lblMode->text(), "全文転送");
    window->optIgnor->click();
    EXPECT_FALSE(window->lstRej->isHidden());
    EXPECT_TRUE(window->lstAll->isHidden());
    EXPECT_EQ(window->lblMode->text(), "転送無効");
    EXPECT_EQ(window->txtEdit->text(), "kept");
}

TEST_F(WindowTest, ClickingAnItemCopiesItUnlessEmpty) {
    state.rejectList = {"x@y", ""}, state.rejectCount = 2;
    window->Show();
    window->lstRej->setCurrentRow(0);
    window->lstRej_Click();
    EXPECT_EQ(window->txtEdit->text(), "x@y");
    window->lstRej->setCurrentRow(1);
    window->lstRej_Click();
    EXPECT_EQ(window->txtEdit->text(), "x@y");
}

TEST_F(WindowTest, ChoosingAnItemWithTheArrowKeysCopiesItToo) {
    state.rejectList = {"x@y", "z@w"}, state.rejectCount = 2;
    window->Show();
    window->lstRej->setFocus();
    window->lstRej->setCurrentRow(0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(window->lstRej, &down);
    EXPECT_EQ(window->txtEdit->text(), "z@w");
    window->optAll->click();
    window->lstAll->addItem("all@x");
    window->lstAll->setCurrentRow(0);
    EXPECT_EQ(window->txtEdit->text(), "all@x");
}

TEST_F(WindowTest, OptionButtonsArePaintedInTheWindowsGreen) {
    window->Show();
    for (QRadioButton* option : {window->optIgnor, window->optAll}) {
        const QImage image = option->grab().toImage();
        const qreal scale = image.devicePixelRatio();
        // The right end, past the caption.
        EXPECT_EQ(image.pixelColor(int((option->width() - 2) * scale), int(scale)),
                  QColor(192, 255, 192))
            << option->objectName().toStdString();
    }
}

// Every status text the cycle writes, with the font the window has here.
TEST_F(WindowTest, StatusTextsShowWhole) {
    window->Show();
    for (const QString& text :
         {QStringLiteral("150件のメール(19件全文)を転送しました"),
          QStringLiteral("全文転送を拒否されたメールがあります: 552 5.3.4 Message size exceeds "
                         "fixed limit for this recipient"),
          QStringLiteral("メールチェックに失敗しました")}) {
        window->SetLblInfo(text);
        QLabel* info = window->lblInfo;
        const QRect needed = info->fontMetrics().boundingRect(
            info->contentsRect(), int(info->alignment()) | Qt::TextWordWrap, text);
        EXPECT_LE(needed.width(), info->contentsRect().width()) << text.toStdString();
        EXPECT_LE(needed.height(), info->contentsRect().height()) << text.toStdString();
    }
}

TEST_F(WindowTest, TheSmtpPasswordIsMaskedWhileTheFieldIsNotEdited) {
    const QString server = "smtp://relay:s3cret@smtp.example.jp:587";
    state.smtpServer = server;
    state.pop3Server = "pop.example.jp", state.userName = "u", state.password = "p";
    window->Show();
    // Painted as a box holding the masked text would be.
    QLineEdit masked(window.get());
    masked.setGeometry(window->txtSMTP->geometry());
    masked.setFont(window->txtSMTP->font());
    masked.setText("smtp://relay:******@smtp.example.jp:587");
    masked.setCursorPosition(0);
    window->txtSMTP->setCursorPosition(0);
    masked.show();
    EXPECT_EQ(window->txtSMTP->grab().toImage(), masked.grab().toImage());
    EXPECT_EQ(window->txtSMTP->text(), server) << "the value itself stays";
    window->cmdUpdate_Click();
    EXPECT_TRUE(fileBytes().contains("s3cret")) << "and is saved as typed";
}

TEST_F(WindowTest, EditsReachTheCycleOnlyThroughASave) {
    state.rejectList = {"a@x"}, state.rejectCount = 1;
    window->Show();
    window->txtEdit->setText("a@x");
    window->comdel_Click();
    EXPECT_EQ(state.rejectList, QStringList{"a@x"}) << "the loaded list is unchanged";
    EXPECT_EQ(state.rejectCount, 0);
}

void fillRequired(ui::frmInfo& w) {
    w.txtPop3->setText("pop");
    w.txtUser->setText("user");
    w.txtPass->setText(" pass ");
    w.txtSend->setText("to@x.jp");
}

TEST_F(WindowTest, SaveWritesEveryLineAndReloads) {
    window->Show();
    fillRequired(*window);
    // Pasted line breaks would end the setting's line (CR) or stay in the password (LF).
    QApplication::clipboard()->setText("smtp\r\n");
    window->txtSMTP->paste();
    window->txtPass->clear();
    QApplication::clipboard()->setText(" pa\nss \r");
    window->txtPass->paste();
    window->txtAcc->setText("me@x.jp");
    window->txtTime->setText("1.5");
    window->txtLength->setText("");
    for (const char* entry : {"  abc ", "b@x"}) {
        window->txtEdit->setText(entry);
        window->cmdAdd_Click();
    }
    window->optAll->click();
    window->txtEdit->setText("@y.jp");
    window->cmdAdd_Click();

    window->cmdUpdate_Click();
    EXPECT_EQ(fileBytes(),
              "POP3,pop\r\nSMTP,smtp\r\nUSER_NAME,user\r\nPASSWD, pass \r\nTRANS,to@x.jp\r\n"
              "MAILACC,me@x.jp\r\nINTERVAL,1.5\r\nLENGTH,100\r\nREJECT,  abc \r\nREJECT,b@x\r\n"
              "ALLTRANS,@y.jp\r\n");
    EXPECT_EQ(window->txtLength->text(), "100");
    EXPECT_EQ(dialogs.informed, QStringList{"更新完了"});
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_EQ(state.password, "pass");
    EXPECT_EQ(state.intervalSec, 2);
    EXPECT_EQ(state.rejectList, (QStringList{"abc", "b@x"}));
    EXPECT_EQ(state.settingsAccepted, core::kTrue);
    EXPECT_EQ(state.restartRequested, core::kTrue);
    EXPECT_EQ(items(window->lstRej), (QStringList{"  abc ", "b@x"}))
        << "list boxes keep their text";

    window->cmdUpdate_Click();
    EXPECT_EQ(state.rejectList.size(), 2) << "saving twice keeps each entry once";
}

struct SaveStop {
    const char* name;
    const char* field;
    const char* text;
    const char* said;  // the box naming the faulty field; none for an empty required field
};

class SaveStops : public WindowTest, public ::testing::WithParamInterface<SaveStop> {};

TEST_P(SaveStops, AFaultyFieldStopsTheSave) {
    window->Show();
    fillRequired(*window);
    window->txtTime->setText("abc");
    control<QLineEdit>(GetParam().field)->setText(QString::fromUtf8(GetParam().text));
    window->cmdUpdate_Click();
    EXPECT_EQ(fileBytes(), "<missing>");
    EXPECT_EQ(state.settingsAccepted, core::kFalse);
    if (*GetParam().said) {
        EXPECT_EQ(dialogs.informed, QStringList{QString::fromUtf8(GetParam().said)});
    } else {
        EXPECT_TRUE(dialogs.informed.isEmpty());
        EXPECT_EQ(window->txtTime->text(), "abc") << "the stop comes before the defaults";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SaveStops,
    ::testing::Values(
        SaveStop{"pop3", "txtPop3", "", ""}, SaveStop{"user", "txtUser", "", ""},
        SaveStop{"pass", "txtPass", "", ""}, SaveStop{"pass_of_line_breaks", "txtPass", "\r\n", ""},
        SaveStop{"interval_too_big", "txtTime", "2147483648", "チェック間隔の値が範囲外です"},
        SaveStop{"length_too_small", "txtLength", "-3e9", "本文有効文字数の値が範囲外です"},
        SaveStop{"forward_with_blank", "txtSend", "to @x.jp",
                 "転送先のメールアドレスが正しくありません"},
        SaveStop{"forward_without_at", "txtSend", "to.x.jp",
                 "転送先のメールアドレスが正しくありません"},
        SaveStop{"account_with_wide_blank", "txtAcc", "me@x.jp\u3000",
                 "送信アカウントのメールアドレスが正しくありません"},
        SaveStop{"account_without_at", "txtAcc", "me",
                 "送信アカウントのメールアドレスが正しくありません"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AnIntervalBelowOneSecondSavesAsSixty) {
    window->Show();
    fillRequired(*window);
    for (const char* interval : {"0", "0.4", "-5"}) {
        window->txtTime->setText(interval);
        window->cmdUpdate_Click();
        EXPECT_EQ(state.intervalSec, 60) << interval;
        EXPECT_EQ(window->txtTime->text(), "60") << interval;
    }
}

TEST_F(WindowTest, EmptyForwardingAddressAsksAndCancelWritesNothing) {
    window->Show();
    fillRequired(*window);
    window->txtSend->clear();
    window->txtTime->setText("letters");
    dialogs.answerOk = false;
    window->cmdUpdate_Click();
    EXPECT_EQ(dialogs.asked, QStringList{"メールチェッカーとして動作します"});
    EXPECT_EQ(fileBytes(), "<missing>");
    EXPECT_EQ(window->txtTime->text(), "60") << "defaults set before the question stay";
    EXPECT_EQ(state.restartRequested, core::kFalse);

    dialogs.answerOk = true;
    window->cmdUpdate_Click();
    EXPECT_TRUE(fileBytes().contains("\r\nTRANS,\r\n"));
    EXPECT_EQ(state.restartRequested, core::kTrue);
}

TEST_F(WindowTest, BlankUserNameIsSavedAndLoadsAsEmpty) {
    window->Show();
    fillRequired(*window);
    window->txtUser->setText("   ");
    window->cmdUpdate_Click();
    EXPECT_EQ(dialogs.informed, QStringList{"更新完了"});
    EXPECT_TRUE(state.userName.isEmpty());
    EXPECT_EQ(state.settingsAccepted, core::kTrue);
}

TEST_F(WindowTest, AFileThatCannotBeWrittenIsReportedAndNothingElseHappens) {
    window = std::make_unique<ui::frmInfo>(state, dialogs, dir.filePath("missing/Tarnpost.ini"));
    window->Show();
    fillRequired(*window);
    state.userName = "before";
    window->cmdUpdate_Click();
    ASSERT_EQ(dialogs.informed.size(), 1);
    EXPECT_NE(dialogs.informed[0], "更新完了");
    EXPECT_TRUE(dialogs.details[0].contains("missing/Tarnpost.ini"));
    EXPECT_EQ(state.userName, "before") << "no reload";
    EXPECT_EQ(state.restartRequested, core::kFalse);
}

TEST_F(WindowTest, TimerRaisesCheckDueEveryIntervalTicks) {
    struct Case {
        std::int32_t interval;
        std::vector<int> dueTicks;
    };
    for (const Case& c :
         {Case{5, {5, 10, 15}}, Case{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
          Case{0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
          Case{-3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}) {
        state.intervalSec = c.interval;
        state.tickCount = 0;
        std::vector<int> due;
        for (int tick = 1; tick <= 15; ++tick) {
            state.checkDue = core::kFalse;
            window->tmInt_Timer();
            if (state.checkDue == core::kTrue) due.push_back(tick);
        }
        EXPECT_EQ(due, c.dueTicks) << "interval " << c.interval;
    }
    state.intervalSec = std::numeric_limits<std::int32_t>::max();
    state.tickCount = state.intervalSec - 1;
    window->tmInt_Timer();
    EXPECT_EQ(state.checkDue, core::kTrue);
    EXPECT_EQ(state.tickCount, 0);
}

}  // namespace

namespace {

// Paints the window as a person sees it; scripts/screenshot.sh runs this under Xvfb and
// keeps the picture (TARNPOST_SCREENSHOT names the file).
TEST_F(WindowTest, PaintsTheWindowGreenWithOrangeStatusLines) {
    state.pop3Server = "pop.example.jp", state.userName = "taro", state.password = "secret";
    state.smtpServer = "smtp.example.jp", state.mailAccount = "relay@example.jp";
    state.forwardTo = "taro@example.com", state.intervalSec = 60, state.maxBodyChars = 100;
    state.rejectList = {"spam@example.com", "@ads.example.net"}, state.rejectCount = 2;
    window->Show();
    window->SetLblInfo("150件のメール(19件全文)を転送しました");
    window->SetLblTime("2026/12/07 09:05:00");
    const QImage image = window->grab().toImage();
    ASSERT_EQ(image.size() / image.devicePixelRatio(), QSize(300, 424));
    const qreal scale = image.devicePixelRatio();
    auto colourAt = [&](int x, int y) { return image.pixelColor(int(x * scale), int(y * scale)); };
    EXPECT_EQ(colourAt(2, 2), QColor(192, 255, 192)) << "window background";
    EXPECT_EQ(colourAt(280, 398), QColor(255, 224, 192)) << "the status line's lower right";
    if (const QString path = qEnvironmentVariable("TARNPOST_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

// The real boxes: one left open when the program ends is closed as Cancel would close it.
struct OpenBoxCase {
    const char* name;
    bool question;
};

class OpenBox : public ::testing::TestWithParam<OpenBoxCase> {};

TEST_P(OpenBox, IsClosedAsCancelWhenTheProgramEnds) {
    ui::QtDialogs dialogs;
    QTimer::singleShot(50, [&] { dialogs.DismissOpen(); });
    // Should the box stay open, this answers it with OK so that the test ends and fails.
    bool rescued = false;
    QTimer::singleShot(5000, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                rescued = true;
                box->done(QMessageBox::Ok);
            }
    });
    if (GetParam().question)
        EXPECT_FALSE(dialogs.AskOkCancel("設定を保存しますか")) << "closed is Cancel";
    else
        dialogs.Inform("新たに1件のメールが届きました");
    EXPECT_FALSE(rescued);
    dialogs.DismissOpen();  // with no box open: nothing to do
}

struct ButtonsCase {
    const char* name;
    bool question;
    QStringList buttons;
};

class BoxButtons : public ::testing::TestWithParam<ButtonsCase> {};

// The boxes speak the window's language: no Qt button text in English.
TEST_P(BoxButtons, AreOkAndTheJapaneseCancel) {
    ui::QtDialogs dialogs;
    QStringList seen;
    QTimer::singleShot(50, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                for (QAbstractButton* button : box->buttons()) seen << button->text();
                if (!box->informativeText().isEmpty()) seen << box->informativeText();
                box->done(QMessageBox::Ok);
            }
    });
    if (GetParam().question)
        dialogs.AskOkCancel("メールチェッカーとして動作します");
    else
        dialogs.Inform("ＰＯＰ３サーバー接続失敗", "no connection to pop.example.jp:995",
                       "接続できません");
    seen.sort();
    EXPECT_EQ(seen, GetParam().buttons);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxButtons,
                         ::testing::Values(ButtonsCase{"inform", false, {"OK", "接続できません"}},
                                           ButtonsCase{"question", true, {"OK", "キャンセル"}}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Boxes, OpenBox,
                         ::testing::Values(OpenBoxCase{"inform", false},
                                           OpenBoxCase{"question", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
