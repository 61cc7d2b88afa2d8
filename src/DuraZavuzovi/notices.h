#pragma once
// The notices the windows compose for the program's own box (MsgBoxDialog),
// each written in one place: the windows show them from here, and whatever
// must know what the box is given (every text read whole, or scrolled) reads
// them here too. Notices that carry a login's or the signal link's reason
// take it from where that is composed (Login_thread, LoginDialogue, Signal).
#include <QString>

class QWidget;

namespace DuraZavuzovi {

class MsgBoxDialog;

namespace notices {

struct Notice {
    QString title;
    QString text;
};

// Trading asked for before a login.
Notice login_first();
// No signal key while the trader's own key is chosen.
Notice key_required();
// A typed signal key that cannot be subscribed.
Notice key_invalid();
// A version newer than this one is out.
Notice newer_version(const QString& newest);
// The free signal key page asked for while its address is not set.
Notice free_key_url_missing();

// Shows the key-required notice over parent, with the tutorial's link line
// when tutorial_link is a web link; modal, so it returns the box once it is
// closed. Its main button opens the free signal key page (setting
// vendor/free_signal_key_url); with that address not set, pressing it says
// so on the console and in a notice of its own.
MsgBoxDialog* show_key_required(QWidget* parent, const QString& tutorial_link);

}  // namespace notices
}  // namespace DuraZavuzovi
