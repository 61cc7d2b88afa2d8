// The login thread's Quotex branch: this build has no Quotex client yet.
#include "login_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;

class LoginThreadQuotex : public LoginFixture {};

TEST_F(LoginThreadQuotex, IsNotAvailable)
{
    expect_failed_login("Quotex", kEmail, kPassword, "Quotex login is not available in this build.");
}

TEST_F(LoginThreadQuotex, EmptyCredentialsAreRefused)
{
    expect_failed_login("Quotex", "", kPassword, "Please Input Password or Email");
    expect_failed_login("Quotex", kEmail, "", "Please Input Password or Email");
}

}  // namespace
