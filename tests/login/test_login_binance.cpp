// The login thread's Binance branch: this build has no Binance client yet.
#include "login_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace login_test;

class LoginThreadBinance : public LoginFixture {};

TEST_F(LoginThreadBinance, IsNotAvailable)
{
    expect_failed_login("Binance", "api-key", "api-secret", "Binance login is not available in this build.");
}

}  // namespace
