#pragma once
// The login dialog driving the real broker login thread (through the
// attempt that install_login_thread_attempts puts in place) against the
// scripted IQ Option broker; the attempts the dialog makes are kept, so a
// test can wait until every login thread they started has gone.
#include "DuraZavuzovi/login_dialog.h"
#include "login_fixture.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace login_test {

inline QLineEdit* field(QWidget* d, const char* name) { return dialog_test::child<QLineEdit>(d, name); }
inline QPushButton* login_button(QWidget* d) { return dialog_test::child<QPushButton>(d, "loginBtn"); }

inline void type_and_press(DuraZavuzovi::LoginDialogue* d, const QString& email, const QString& password)
{
    field(d, "lineEdit")->setText(email);
    field(d, "lineEdit_2")->setText(password);
    login_button(d)->click();
}

class DialogLoginFixture : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        auto& st = global_value::state();
        st.broker_icon.set("VO_VaviveIcon.png");
        st.testnet = false;
        st.global_email.set("previous@example.org");
        st.global_password.set("previous-secret");
        // The program's factory, with the attempts it makes kept for the test.
        DuraZavuzovi::install_login_thread_attempts();
        auto program = DuraZavuzovi::LoginDialogue::set_attempt_factory(nullptr);
        DuraZavuzovi::LoginDialogue::set_attempt_factory([this, program](QObject* parent) {
            DuraZavuzovi::LoginAttempt* attempt = program(parent);
            attempts.push_back(qobject_cast<DuraZavuzovi::LoginThreadAttempt*>(attempt));
            return attempt;
        });
    }
    void TearDown() override
    {
        DuraZavuzovi::LoginDialogue::set_attempt_factory(nullptr);
        LoginFixture::TearDown();
    }

    // Every login thread the attempts started has finished and gone.
    bool threads_gone()
    {
        return QTest::qWaitFor(
            [&] {
                for (const auto& t : threads)
                    if (t)
                        return false;
                return true;
            },
            60000);
    }
    void keep_thread(DuraZavuzovi::LoginThreadAttempt* attempt)
    {
        ASSERT_NE(attempt, nullptr);
        threads.emplace_back(attempt->thread());
    }

    std::vector<QPointer<DuraZavuzovi::LoginThreadAttempt>> attempts;
    std::vector<QPointer<DuraZavuzovi::Login_thread>> threads;
};

}  // namespace login_test
