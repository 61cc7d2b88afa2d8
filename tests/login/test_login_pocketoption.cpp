// The login thread's Pocket Option branch: this build has no Pocket Option client yet.
#include "login_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;

class LoginThreadPocketOption : public LoginFixture {};

TEST_F(LoginThreadPocketOption, IsNotAvailable)
{
    expect_failed_login("Pocket Option", kEmail, kPassword, "Pocket Option login is not available in this build.");
}

}  // namespace
