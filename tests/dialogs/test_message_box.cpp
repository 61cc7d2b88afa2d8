// The program's own notice box: its form, its buttons and which links it
// hands to the browser.
#include "DuraZavuzovi/msgbox_dialog.h"
#include "dialog_test_support.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using DuraZavuzovi::MsgBoxDialog;

// Takes the URLs the desktop would open, per scheme, instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher()
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "ftp", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "ftp", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

struct Shown {
    QString title, info, button, button2, link_line, link;
    bool button2_visible = false;
    bool frameless = false;
};

Shown inspect(MsgBoxDialog* box)
{
    Shown s;
    s.title = dialog_test::child<QLabel>(box, "titleText")->text();
    s.info = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
    s.button = dialog_test::child<QPushButton>(box, "btnText")->text();
    auto* second = dialog_test::child<QPushButton>(box, "btnText_2");
    s.button2 = second->text();
    s.button2_visible = !second->isHidden();
    s.link_line = dialog_test::child<QLabel>(box, "optionalText")->text();
    s.link = box->link();
    s.frameless = box->windowFlags() & Qt::FramelessWindowHint;
    return s;
}

// Shows a box, records what it shows and presses the named button.
Shown show_and_press(const char* button, const QString& title, const QString& info, const QString& btn,
                     const QString& link, const QString& optional_text = QString(),
                     const QString& optional_link = QString(), const QString& btn2 = QString(),
                     std::function<void()> handler = nullptr)
{
    Shown shown;
    bool pressed = false;
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        shown = inspect(box);
        if (std::string(button) == "btnText" || std::string(button) == "btnText_2")
            dialog_test::child<QPushButton>(box, button)->click();
        else
            dialog_test::child<QToolButton>(box, button)->click();
        pressed = true;
    });
    QWidget parent;
    MsgBoxDialog box(&parent, title, info, btn, link, optional_text, optional_link, btn2, std::move(handler));
    // The constructor returns only after the box was closed.
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.parent(), &parent);
    return shown;
}

TEST(MsgBoxDialogTest, ShowsItsTextsAndClosesOnTheMainButton)
{
    UrlCatcher urls;
    const Shown s = show_and_press("btnText", "Login", "Please Login First", "OK", "");
    EXPECT_EQ(s.title, QStringLiteral("Login"));
    EXPECT_EQ(s.info, QStringLiteral("Please Login First"));
    EXPECT_EQ(s.button, QStringLiteral("  OK  "));
    EXPECT_FALSE(s.button2_visible);
    EXPECT_EQ(s.link_line, QString());
    EXPECT_TRUE(s.frameless);
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST(MsgBoxDialogTest, EmptyButtonCaptionIsFourBlanksAndStillCloses)
{
    const Shown s = show_and_press("btnText", "Error", "receiver failed", "", "");
    EXPECT_EQ(s.button, QStringLiteral("    "));
}

TEST(MsgBoxDialogTest, MarkupInTheMessageShowsAsTyped)
{
    const Shown s = show_and_press("closeBtn", "<b>Title</b>", "<i>reason</i> & more", "OK", "");
    EXPECT_EQ(s.info, QStringLiteral("<i>reason</i> & more"));
    EXPECT_EQ(s.title, QStringLiteral("<b>Title</b>"));
}

TEST(MsgBoxDialogTest, MainButtonOpensOnlyWebLinks)
{
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/download", true},
        {"http://example.org/free-key?x=1", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"", false},
        {"see http://example.org", false},       // "http" in the middle is not a link
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"http://", false},
        {"https:relative", false},
        {" https://example.org", false},
        {"example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        UrlCatcher urls;
        show_and_press("btnText", "VERSION", "Please Download Last Version 5.2", "Download", QString::fromLatin1(c.link));
        ASSERT_EQ(urls.opened.size(), c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(urls.opened[0], QUrl(QString::fromLatin1(c.link)));
        }
    }
}

TEST(MsgBoxDialogTest, CloseButtonNeitherOpensNorRunsTheHandler)
{
    UrlCatcher urls;
    int handled = 0;
    show_and_press("closeBtn", "Notice", "text", "Go", "https://example.org", "", "", "Other", [&] { ++handled; });
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_EQ(handled, 0);
}

TEST(MsgBoxDialogTest, SecondButtonRunsItsHandlerThenCloses)
{
    UrlCatcher urls;
    int handled = 0;
    const Shown s =
        show_and_press("btnText_2", "Notice", "text", "Go", "https://example.org", "", "", "Retry", [&] { ++handled; });
    EXPECT_TRUE(s.button2_visible);
    EXPECT_EQ(s.button2, QStringLiteral("  Retry  "));
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST(MsgBoxDialogTest, LinkLineNeedsBothTextAndAWebLink)
{
    struct Case {
        const char* text;
        const char* link;
        bool shown;
    };
    const Case cases[] = {
        {"Watch Tutorial", "https://example.org/video", true},
        {"Watch Tutorial", "", false},
        {"", "https://example.org/video", false},
        {"Watch Tutorial", "javascript:alert(1)", false},
        {"Watch Tutorial", "file:///tmp/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.link);
        const Shown s = show_and_press("closeBtn", "Signal Key is Required !", "hint", "Get Free Signal Key", "",
                                       QString::fromLatin1(c.text), QString::fromLatin1(c.link));
        if (c.shown) {
            EXPECT_EQ(s.link_line, QStringLiteral("<a href=\"https://example.org/video\" style=\"color: red\">"
                                                  "Watch Tutorial</a>"));
        } else {
            EXPECT_EQ(s.link_line, QString());
        }
    }
    // Neither the link nor its caption can break out of the anchor.
    Shown s = show_and_press("closeBtn", "t", "i", "OK", "", "<b>x</b>", "https://example.org/v?a=1&b=2");
    EXPECT_EQ(s.link_line, QStringLiteral("<a href=\"https://example.org/v?a=1&amp;b=2\" style=\"color: "
                                          "red\">&lt;b&gt;x&lt;/b&gt;</a>"));
    s = show_and_press("closeBtn", "t", "i", "OK", "", "x", "https://example.org/a\"onmouseover=\"x");
    EXPECT_EQ(s.link_line, QString());
}

TEST(MsgBoxDialogTest, EscapeClosesLikeTheCloseButton)
{
    UrlCatcher urls;
    bool closed = false;
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        box->reject();
        closed = true;
    });
    QWidget parent;
    MsgBoxDialog box(&parent, "t", "i", "OK", "https://example.org");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST(MsgBoxDialogTest, FormLayout)
{
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        EXPECT_EQ(box->objectName(), QStringLiteral("MsgBoxDialog"));
        EXPECT_EQ(box->size(), QSize(398, 170));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Dialog"));
        EXPECT_EQ(dialog_test::child<QLabel>(box, "label")->geometry(), QRect(20, 10, 51, 51));
        EXPECT_TRUE(dialog_test::child<QLabel>(box, "label")->hasScaledContents());
        EXPECT_FALSE(dialog_test::child<QLabel>(box, "label")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(dialog_test::child<QLabel>(box, "titleText")->geometry(), QRect(100, 20, 261, 20));
        auto* info = dialog_test::child<QPlainTextEdit>(box, "infoText");
        EXPECT_EQ(info->geometry(), QRect(100, 46, 261, 63));
        EXPECT_TRUE(info->isReadOnly());
        EXPECT_EQ(info->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(info->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(dialog_test::child<QToolButton>(box, "closeBtn")->geometry(), QRect(370, 10, 21, 23));
        EXPECT_EQ(dialog_test::child<QToolButton>(box, "closeBtn")->text(), QStringLiteral("X"));
        EXPECT_EQ(dialog_test::child<QWidget>(box, "layoutWidget")->geometry(), QRect(100, 110, 271, 53));
        EXPECT_EQ(dialog_test::child<QPushButton>(box, "btnText")->height(), 34);
        box->reject();
    });
    QWidget parent;
    MsgBoxDialog box(&parent, "t", "i", "OK", "");
}

TEST(MsgBoxDialogTest, ABoxOpenedFromInsideAnotherClosesFirst)
{
    std::vector<std::string> order;
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* outer) {
        dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* inner) {
            order.push_back("inner shown");
            inner->reject();
        });
        MsgBoxDialog inner(outer, "inner", "i", "OK", "");
        order.push_back("inner returned");
        outer->reject();
    });
    QWidget parent;
    MsgBoxDialog outer(&parent, "outer", "i", "OK", "");
    order.push_back("outer returned");
    EXPECT_EQ(order, (std::vector<std::string>{"inner shown", "inner returned", "outer returned"}));
}

}  // namespace

#include "test_message_box.moc"
