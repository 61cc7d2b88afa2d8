#pragma once
// A logged-in account with a fresh trade store in the test's own data folder,
// and the money-management state back at its start values.
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "support/test_env.h"
#include "support/trading_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <optional>
#include <string>

namespace store_test {

using test_support::log_in;
using test_support::log_out;
using test_support::reset_money_management;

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
