// The login thread's Olymp Trade branch: this build has no Olymp Trade client yet.
#include "login_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;

class LoginThreadOlympTrade : public LoginFixture {};

TEST_F(LoginThreadOlympTrade, IsNotAvailable)
{
    expect_failed_login("Olymp Trade", kEmail, kPassword, "Olymp Trade login is not available in this build.");
}

}  // namespace
