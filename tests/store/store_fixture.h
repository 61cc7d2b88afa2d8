#pragma once
// A logged-in account with a fresh trade store in the test's own data folder,
// and the money-management state back at its start values.
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>

namespace store_test {

inline void reset_money_management()
{
    auto& st = global_value::state();
    st.loss_count = 0;
    st.martingal_check_Manual_Martingale_loss_count = 0;
    st.step = 1;
    st.BaseAmount = 10;
    st.multiplayer = 2;
    st.martingal_check.set(std::nullopt);
    st.martingal_check_Manual_Martingale.set(std::nullopt);
    st.Manual_Martingale_aount.set({});
    st.Account_Mode.set("PRACTICE");
}

inline void log_in(const std::string& broker, const std::string& email)
{
    auto& session = *global_value::state().login_session;
    session.broker_name.set(broker);
    session.Email.set(email);
}

inline void log_out()
{
    auto& session = *global_value::state().login_session;
    session.broker_name.set(std::nullopt);
    session.Email.set(std::nullopt);
}

// A second, independent connection to a database file, to see what was
// really written.
class Peek {
public:
    explicit Peek(const QString& path)
    {
        const QByteArray p = path.toUtf8();
        if (sqlite3_open_v2(p.constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Peek() { sqlite3_close(db_); }
    bool ok() const { return db_ != nullptr; }
    // The first column of the first row as text; nullopt when there is none.
    std::optional<std::string> scalar(const std::string& sql) const
    {
        sqlite3_stmt* st = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::nullopt;
        std::optional<std::string> out;
        if (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        sqlite3_finalize(st);
        return out;
    }
    long long count(const std::string& table) const
    {
        auto n = scalar("SELECT count(*) FROM " + table);
        return n ? std::stoll(*n) : -1;
    }

private:
    sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_money_management();
        log_in("IQ Option", "trader@example.com");
        interaction_with_database::create_trade_tables();
    }
    void TearDown() override
    {
        log_out();
        reset_money_management();
    }
    QString db_path() const { return global_value::get_db(); }

    test_support::TestEnv env;
};

}  // namespace store_test
