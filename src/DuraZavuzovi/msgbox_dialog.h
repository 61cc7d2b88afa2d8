#pragma once
// The program's own notice box: a frameless modal dialog with an icon, a
// title, a plain-text message, a main button that may open a web page, an
// optional second button with a handler and an optional link line.
//
// Constructing a box shows it: the constructor runs the dialog modally and
// returns once the user has closed it, so a caller writes one statement per
// notice and goes on afterwards. The box opens centred on the window of its
// parent, on that window's screen; a message longer than its text area gets
// a scrollbar.
#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace DuraZavuzovi {

// The form of the box (widgets named as in Ui_MsgBoxDialog.ui) with the main
// button's link kept beside them; defined where the form is built.
struct MsgBoxForm;

class MsgBoxDialog : public QDialog {
    Q_OBJECT
public:
    MsgBoxDialog(QWidget* parent, const QString& TitleText, const QString& InfoText, const QString& BtnText,
                 const QString& linkTobrowser, const QString& optional_text = QString(),
                 const QString& optional_link = QString(), const QString& BtnText2 = QString(),
                 std::function<void()> onBtnClick2 = nullptr);
    ~MsgBoxDialog() override;

    // Widgets are reachable by object name (titleText, infoText, btnText,
    // btnText_2, closeBtn, optionalText, label); the main button's link:
    QString link() const;
    // Whether the box was closed with its main button.
    bool main_button_pressed() const;

    // The address a link text stands for, when it is one the box may hand to
    // the browser: an absolute http:// or https:// URL with a host. Anything
    // else (file:, javascript:, a bare word, a text with "http" in the middle)
    // gives nullopt.
    static std::optional<QUrl> web_link(const QString& text);
    // Opens a web link in the default browser; false (and nothing opened)
    // when the text is not a web link or the desktop refused.
    static bool open_web_link(const QString& text);

public Q_SLOTS:
    void onBtnClick();
    void custom_function();
    void onCloseBtn();

private:
    // Centres the box on its parent's window, moved as little as it takes to
    // lie on that window's screen.
    void place_over_parent();

    std::unique_ptr<MsgBoxForm> ui;
    std::function<void()> onBtnClick2;
};

}  // namespace DuraZavuzovi
