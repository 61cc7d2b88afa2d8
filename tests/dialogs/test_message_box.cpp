// The program's own notice box: its form, its buttons, which links it
// hands to the browser, where it opens and that every message the program
// composes for it can be read whole.
#include "DuraZavuzovi/msgbox_dialog.h"
#include "dialog_test_support.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/login_thread.h"
#include "DuraZavuzovi/notices.h"
#include "get_signal.h"
#include "olymptrade_login.h"
#include "platform/captcha.h"
#include "platform/settings.h"
#include "platform/webdriver.h"
#include "pocketoption_client/web_login.h"
#include "support/url_catcher.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest looks up PrintTo through the argument's own namespace, so these two stay global, next
// to QPoint and QRect, and not in the unnamed namespace below. Without them a failed geometry
// check would print raw bytes.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << "x" << r.height();
}

namespace {

using DuraZavuzovi::MsgBoxDialog;

using test_support::UrlCatcher;

// What a box displayed, copied out by value while it was open, so a test can check it after the
// box has been destroyed.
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
    // isHidden() asks whether the button itself was hidden, while isVisible() would also depend on
    // the widgets around it being on screen.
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
    // Filled by the callback below through a reference. It must therefore be declared before the
    // box is constructed, and it stays all default if no box was ever shown.
    Shown shown;
    bool pressed = false;
    // Registered before the box exists, because the constructor blocks until the box is closed and
    // nothing after it could press a button in time.
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        shown = inspect(box);
        // The two caption buttons are QPushButtons and the close button is a QToolButton, so the
        // widget type for the lookup has to follow from the name.
        if (std::string(button) == "btnText" || std::string(button) == "btnText_2")
            dialog_test::child<QPushButton>(box, button)->click();
        else
            dialog_test::child<QToolButton>(box, button)->click();
        // Reached after click() has returned, so the flag shows that the callback ran to its end
        // and not only that a box appeared.
        pressed = true;
    });
    // Declared before the box so that it is destroyed after it. In the reverse order the parent's
    // destructor would delete its child, which lives on the stack.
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
    // The caption is padded with two blanks on each side, so "OK" becomes "  OK  " and an empty
    // caption becomes four blanks, as the next test expects.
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
    // Had the message been read as HTML, toPlainText() would return "reason & more" without the
    // tags.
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
        // A new catcher for each case, so the count below starts from zero and a link opened by an
        // earlier row cannot be counted again.
        UrlCatcher urls;
        show_and_press("btnText", "VERSION", "Please Download Last Version 5.2", "Download", QString::fromLatin1(c.link));
        // An ASSERT and not an EXPECT, because the next check reads opened[0], which must not
        // happen on an empty list.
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
    // Both a valid link and a handler are supplied, so either action would leave a trace if the
    // close button set it off.
    show_and_press("closeBtn", "Notice", "text", "Go", "https://example.org", "", "", "Other", [&] { ++handled; });
    EXPECT_TRUE(urls.opened.isEmpty());
    EXPECT_EQ(handled, 0);
}

TEST(MsgBoxDialogTest, SecondButtonRunsItsHandlerThenCloses)
{
    UrlCatcher urls;
    int handled = 0;
    // The main link is valid here too, so the empty list below shows that the second button does
    // not also do the main button's work.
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
    // The first row has both a caption and a web link. Each other row spoils one of the two, and
    // then the line must be entirely empty, not a caption without a link.
    const Case cases[] = {
        {"Watch Tutorial", "https://example.org/video", true},
        {"Watch Tutorial", "", false},
        {"", "https://example.org/video", false},
        {"Watch Tutorial", "javascript:alert(1)", false},
        {"Watch Tutorial", "file:///tmp/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.link);
        // The main link is left empty, so the optional link alone decides what the line shows.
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
    // The expected text is HTML-escaped: "&" in the address becomes "&amp;" and the tags in the
    // caption become "&lt;b&gt;", so they show as typed.
    EXPECT_EQ(s.link_line, QStringLiteral("<a href=\"https://example.org/v?a=1&amp;b=2\" style=\"color: "
                                          "red\">&lt;b&gt;x&lt;/b&gt;</a>"));
    // A double quote in the address would end the href attribute early. Such a link is refused as
    // a whole, leaving the line empty, instead of being escaped.
    s = show_and_press("closeBtn", "t", "i", "OK", "", "x", "https://example.org/a\"onmouseover=\"x");
    EXPECT_EQ(s.link_line, QString());
}

TEST(MsgBoxDialogTest, EscapeClosesLikeTheCloseButton)
{
    UrlCatcher urls;
    bool closed = false;
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        // QDialog answers the Escape key by calling reject(), so calling it directly takes the
        // same way out without sending a key event.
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
        // The sizes and positions are fixed pixels. The message area ends at 46 + 63 = 109 and the
        // button row starts at 110, so a taller message area would run into the buttons.
        EXPECT_EQ(box->size(), QSize(398, 170));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Dialog"));
        EXPECT_EQ(dialog_test::child<QLabel>(box, "label")->geometry(), QRect(20, 10, 51, 51));
        EXPECT_TRUE(dialog_test::child<QLabel>(box, "label")->hasScaledContents());
        // A null pixmap here would mean the label has no picture, for instance because its image
        // could not be loaded.
        EXPECT_FALSE(dialog_test::child<QLabel>(box, "label")->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(dialog_test::child<QLabel>(box, "titleText")->geometry(), QRect(100, 20, 261, 20));
        auto* info = dialog_test::child<QPlainTextEdit>(box, "infoText");
        EXPECT_EQ(info->geometry(), QRect(100, 46, 261, 63));
        EXPECT_TRUE(info->isReadOnly());
        EXPECT_EQ(info->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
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
        // Registered from inside the outer box's callback, when the outer box is already up, so
        // the next box to appear is the inner one.
        dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* inner) {
            order.push_back("inner shown");
            inner->reject();
        });
        // This constructor blocks in turn while the outer one is still blocked further up the
        // stack. The outer box is rejected only after the inner one has returned, which gives the
        // order checked at the end.
        MsgBoxDialog inner(outer, "inner", "i", "OK", "");
        order.push_back("inner returned");
        outer->reject();
    });
    QWidget parent;
    MsgBoxDialog outer(&parent, "outer", "i", "OK", "");
    order.push_back("outer returned");
    EXPECT_EQ(order, (std::vector<std::string>{"inner shown", "inner returned", "outer returned"}));
}

// How a message lies in the box's text area while the box is shown: the
// document's own extent against the area it is shown in, both measured here.
struct Reading {
    qreal text_height = 0;
    qreal text_width = 0;
    int area_height = 0;
    int area_width = 0;
    bool scrollbar_shown = false;
    int scroll_range = 0;
    QString shown_text;

    // Text exactly as large as the area counts as fitting. Both directions must hold, since the
    // horizontal scroll bar is switched off and could not help with a wide line.
    bool fits() const { return text_height <= area_height && text_width <= area_width; }
};

Reading read_info(QPlainTextEdit* info)
{
    Reading r;
    const QTextDocument* document = info->document();
    // The layout of a QPlainTextEdit reports its document height in lines, not pixels, so the
    // pixel height is added up from the blocks instead.
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // The first line starts one document margin down; the last block's
    // rectangle holds the bottom margin.
    r.text_height = document->documentMargin();
    // A block is one paragraph with all its wrapped lines, so a long message without line breaks
    // is a single tall block. Heights add up, while the width is that of the widest block.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        r.text_height += rect.height();
        r.text_width = std::max(r.text_width, rect.width());
    }
    // The viewport leaves out the frame and any visible scroll bar, so this is the room the text
    // really has and is smaller than the widget.
    r.area_height = info->viewport()->height();
    r.area_width = info->viewport()->width();
    r.scrollbar_shown = info->verticalScrollBar()->isVisible();
    r.scroll_range = info->verticalScrollBar()->maximum() - info->verticalScrollBar()->minimum();
    r.shown_text = info->toPlainText();
    return r;
}

Reading show_and_read(const QString& title, const QString& text)
{
    Reading reading;
    dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
        // Measured while the box is open: the scroll bar's visibility and the viewport's final
        // size mean nothing once the box is closed.
        reading = read_info(dialog_test::child<QPlainTextEdit>(box, "infoText"));
        box->reject();
    });
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    MsgBoxDialog box(&parent, title, text, "OK", "");
    return reading;
}

// One message to try in the box. The first field only labels it in failure output; the other two
// are passed to the box.
struct Notice {
    std::string what;
    QString title;
    QString text;
};

QString q(const std::string& text) { return QString::fromStdString(text); }

// The messages the program composes for its box, taken from the code that
// composes them; the longest a broker's reason can make them among them.
std::vector<Notice> program_notices(test_support::TestEnv& env)
{
    using DuraZavuzovi::Login_thread;
    using DuraZavuzovi::LoginDialogue;
    namespace notices = DuraZavuzovi::notices;
    const QString failed = "Login Failed!!!";
    const QString error = "Login Error";
    std::vector<Notice> out;
    // Adds every login text twice, under the title "Login Failed!!!" and under "Login Error", so
    // one call yields two notices.
    const auto login = [&](const std::string& what, const QString& text) {
        out.push_back({"login: " + what, failed, text});
        out.push_back({"re-login: " + what, error, text});
    };

    // Login.
    login("empty credentials", Login_thread::kEmptyCredentials);
    login("stopped", Login_thread::login_error(DuraZavuzovi::LoginThreadAttempt::kStopped));
    login("no client", Login_thread::not_available("Pocket Option"));
    login("no broker", Login_thread::login_error(Login_thread::kNoBroker));
    login("unknown broker", Login_thread::login_error(Login_thread::unknown_broker("Olymp Trade 2")));
    login("Quotex session", Login_thread::kQuotexSessionFail);
    login("Quotex user data", Login_thread::kQuotexUserDataFail);
    login("Binance test network", Login_thread::kBinanceTestnetDown);
    login("no answer", LoginDialogue::no_answer("Pocket Option", 300));
    login("no login worker", LoginDialogue::kUnavailable);
    login("no reason", Login_thread::login_error(Login_thread::readable_reason("")));
    login("two-step", Login_thread::login_error(Login_thread::readable_reason(R"({"code": "verify"})")));
    login("broker's message",
          Login_thread::login_error(Login_thread::readable_reason(R"({"message": "Invalid login or password"})")));
    // The phrase has 65 characters, so the loop stops after 31 rounds at 2015 characters, the
    // first length not below 2000.
    std::string words;
    while (words.size() < 2000)
        words += "the broker refused this login for a reason it explains at length ";
    login("longest reason", Login_thread::login_error(Login_thread::readable_reason(words)));
    // The same idea with no blank to wrap at: the line has to be broken inside the word, or it
    // would be wider than the area.
    login("longest reason without blanks",
          Login_thread::login_error(Login_thread::readable_reason(std::string(2000, 'x'))));
    login("as root", Login_thread::login_error(q(platform::sandbox_refusal(0, {}).value_or(""))));

    // Settings.
    env.set("browser/extra_args", "--no-sandbox");
    try {
        platform::browser_extra_args();
        ADD_FAILURE() << "a bad browser/extra_args was read";
    } catch (const platform::BrowserStartRefused& e) {
        login("browser/extra_args", Login_thread::login_error(e.what()));
    }
    // Cleared again so that the refused value does not stay in the settings for the calls that
    // follow.
    env.set("browser/extra_args", "");
    login("Olymp Trade captcha", Login_thread::login_error(Login_thread::olymptrade_sign_in_off(
                                     olymptrade_login::sign_in_settings().missing)));
    login("Pocket Option captcha", Login_thread::login_error(q(pocketoption_client::signin_captcha_task().error)));
    platform::captcha::RecaptchaTask task;
    task.website_url = "https://example.org/";
    task.website_key = "site-key";
    login("captcha service",
          Login_thread::login_error(Login_thread::captcha_not_solved(platform::captcha::Solver().solve(task).error)));
    out.push_back({"signal server", "Error", Signal::kNoHost});

    // Signals and trading.
    out.push_back({"signal link", "Error", Signal::kConnectError});
    // Four keys that must be refused: empty, with "/#", with a tab and a trailing blank, and with
    // a leading blank. An accepted key would give an empty text and fail the check below.
    for (const char* key : {"", "a/#", "a\tb ", " key"}) {
        const QString problem = signal_key_problem(key).value_or("");
        EXPECT_FALSE(problem.isEmpty()) << key;
        out.push_back({std::string("signal key \"") + key + "\"", "Signal Key", problem});
    }
    // Unlike the login texts, these notices bring their own title, so each is added once.
    const auto window = [&](const std::string& what, const notices::Notice& notice) {
        out.push_back({what, notice.title, notice.text});
    };
    window("not logged in", notices::login_first());
    window("key required", notices::key_required());
    window("key invalid", notices::key_invalid());
    window("free key page not set", notices::free_key_url_missing());
    window("version", notices::newer_version("5.2"));
    // The newest version is the version server's answer: any number of
    // parts of up to 18 digits.
    QStringList parts;
    for (int i = 0; i < 40; ++i)
        parts << QStringLiteral("123456789012345678");
    // Forty parts of 18 digits and 39 dots make 759 characters without a blank. Eighteen digits
    // still fit a signed 64-bit integer.
    const QString longest_version = parts.join(QLatin1Char('.'));
    // Confirms that the version check accepts so long an answer and ranks it above "0". If it were
    // rejected, value_or(0) would make this fail, and the notice would not be a realistic one.
    EXPECT_GT(DuraZavuzovi::version_check::compare_versions(longest_version.toStdString(), "0").value_or(0), 0);
    window("longest version", notices::newer_version(longest_version));
    return out;
}

TEST(MsgBoxDialogTest, EveryMessageTheProgramComposesFitsOrScrolls)
{
    // Kept alive for the whole loop, because program_notices() changes settings through it and the
    // boxes are shown afterwards.
    dialog_test::DialogEnv env;
    int scrolled = 0;
    for (const Notice& notice : program_notices(env.env)) {
        SCOPED_TRACE(notice.what + ": " + notice.text.toStdString());
        const Reading r = show_and_read(notice.title, notice.text);
        // Checked for every notice, fitting or not: the box must hold the complete text and not a
        // shortened one.
        EXPECT_EQ(r.shown_text, notice.text);
        // Never wider than the area: a line that long is wrapped.
        EXPECT_LE(r.text_width, r.area_width);
        if (r.fits())
            continue;
        ++scrolled;
        EXPECT_TRUE(r.scrollbar_shown) << "text " << r.text_height << " px high, area " << r.area_height << " px";
        EXPECT_GT(r.scroll_range, 0);
    }
    // The longest reasons never fit; they scroll.
    EXPECT_GE(scrolled, 2);
}

TEST(MsgBoxDialogTest, OpensCentredOnTheWindowOfItsParentAndOnItsScreen)
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // Three quarters of the screen leaves an eighth free on each side. On an 800x600 screen the
    // window is 600x450, with 100 px to the left and right and 75 px above and below.
    const QSize window_size(room.width() * 3 / 4, room.height() * 3 / 4);
    struct Case {
        const char* where;
        QPoint centre;
    };
    // The second offset stays inside that margin: 80 px left and 30 px up on 800x600. In the two
    // corner rows the window's centre is the screen's corner, so a centred box would hang off the
    // screen and has to be moved in.
    const Case cases[] = {
        {"mid screen", room.center()},
        {"left of the middle", room.center() - QPoint(room.width() / 10, room.height() / 20)},
        {"over the bottom right corner", room.bottomRight()},
        {"over the top left corner", room.topLeft()},
    };
    int centred = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget window;
        QRect frame(QPoint(), window_size);
        frame.moveCenter(c.centre);
        window.setGeometry(frame);
        window.show();
        // The box speaks for the window of the widget that opens it.
        QWidget* inner = new QWidget(&window);
        inner->setGeometry(0, 0, 40, 30);
        QRect shown;
        dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
            shown = box->frameGeometry();
            box->reject();
        });
        MsgBoxDialog box(inner, "Notice", "text", "OK", "");
        // The owner's actual frame is read back instead of reusing the requested one, since the
        // window system may add a border or move the window.
        const QRect owner = window.frameGeometry();
        EXPECT_TRUE(room.contains(shown)) << testing::PrintToString(shown);
        EXPECT_TRUE(owner.intersects(shown));
        // Centred wherever that keeps it on the screen.
        QRect over_owner(QPoint(), shown.size());
        over_owner.moveCenter(owner.center());
        if (room.contains(over_owner)) {
            ++centred;
            EXPECT_EQ(shown.center(), owner.center());
        }
    }
    // Makes sure the exact check ran at least twice, as it should for the two rows near mid
    // screen, and was not skipped for every row.
    EXPECT_GE(centred, 2);
}

}  // namespace

