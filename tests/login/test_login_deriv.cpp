// The login thread's Deriv branch: this build has no Deriv client yet.
#include "login_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;

class LoginThreadDeriv : public LoginFixture {};

TEST_F(LoginThreadDeriv, IsNotAvailable)
{
    expect_failed_login("Deriv", "1089", "token", "Deriv login is not available in this build.");
}

}  // namespace
