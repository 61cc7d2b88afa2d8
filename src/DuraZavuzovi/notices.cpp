#include "DuraZavuzovi/notices.h"

#include "DuraZavuzovi/msgbox_dialog.h"
#include "platform/pytext.h"
#include "platform/settings.h"

namespace DuraZavuzovi::notices {

Notice login_first() { return {QStringLiteral("Login"), QStringLiteral("Please Login First")}; }

Notice key_required()
{
    return {QStringLiteral("Signal Key is Required !"),
            QStringLiteral("To run the Pexaron you need input the Signal Key from TradingView/ MT4 or you can try our "
                           "Free Signal Key from our Website.")};
}

Notice key_invalid()
{
    return {QStringLiteral("Invalid Signal Key"),
            QStringLiteral("A signal key cannot contain \"#\" or \"+\" and cannot begin or end with blanks. Please "
                           "check the key.")};
}

Notice newer_version(const QString& newest)
{
    return {QStringLiteral("VERSION"), QStringLiteral("Please Download Last Version ") + newest};
}

Notice free_key_url_missing()
{
    return {QStringLiteral("Free Signal Key"),
            QStringLiteral("The free signal key address is not set (setting vendor/free_signal_key_url).")};
}

MsgBoxDialog* show_key_required(QWidget* parent, const QString& tutorial_link)
{
    const Notice notice = key_required();
    const QString page = platform::settings::value(QStringLiteral("vendor/free_signal_key_url"));
    auto* box = new MsgBoxDialog(parent, notice.title, notice.text, QStringLiteral("Get Free Signal Key"), page,
                                 QStringLiteral("Watch Tutorial"), tutorial_link);
    if (box->main_button_pressed() && page.isEmpty()) {
        const Notice missing = free_key_url_missing();
        platform::py::print(missing.text.toStdString());
        MsgBoxDialog said(parent, missing.title, missing.text, QStringLiteral("OK"), QString());
    }
    return box;
}

}  // namespace DuraZavuzovi::notices
