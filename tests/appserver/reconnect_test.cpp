// A read whose PostgreSQL connection was ended under it runs again on another, silently, and a
// report's text leaves its pooled connection as it found it.

#include <gtest/gtest.h>

#include <QString>
#include <future>
#include <memory>
#include <string>

#include "appserver/db/dbcall.h"
#include "appserver/db/dbpool.h"
#include "appserver/db/sqldb.h"
#include "harness.h"

using harness::Backend;

namespace {

appserver::DatabaseTarget targetOf(const QString& url) {
    QString problem;
    const std::optional<appserver::DatabaseTarget> target =
        appserver::parseDatabaseUrl(url, &problem);
    EXPECT_TRUE(target) << problem.toStdString();
    return target.value_or(appserver::DatabaseTarget{});
}

// One statement whose first column's first value is kept.
class ValueWork final : public appserver::DbWork {
  public:
    explicit ValueWork(std::string text) {
        sql.text = std::move(text);
        sql.onRow = [this](appserver::ResultRow& row) {
            value = std::string(row.text(0));
            return false;
        };
    }
    appserver::CallOutcome finish(const appserver::DatabaseTarget&) override {
        appserver::CallOutcome outcome;
        outcome.ok = sql.ok;
        if (!sql.ok) outcome.error = {-32001, sql.error};
        return outcome;
    }
    std::string value;
};

enum class Runner { InLine, Executor };

struct Ran {
    appserver::CallOutcome outcome;
    std::string value;
};

// TEXT run as a call of POOL: on the calling thread, or on the database threads.
Ran runOn(Runner runner, const std::shared_ptr<appserver::DbPool>& pool, const std::string& text) {
    auto work = std::make_unique<ValueWork>(text);
    if (runner == Runner::InLine) {
        appserver::CallOutcome outcome = appserver::runInLine(*pool, *work);
        return {std::move(outcome), work->value};
    }
    appserver::DbExecutor executor(pool);
    std::promise<Ran> done;
    // The executor drops the work once DONE has run: its value is read there.
    const std::string* value = &work->value;
    EXPECT_TRUE(executor.submit(std::move(work), [&](appserver::CallOutcome outcome) {
        done.set_value({std::move(outcome), *value});
    }));
    return done.get_future().get();
}

class LostConnection : public ::testing::TestWithParam<Runner> {};

TEST_P(LostConnection, AReadWhoseBackendWasTerminatedRunsAgainOnANewConnection) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    appserver::DatabaseTarget target = targetOf(db.url());
    target.connections = 1;
    auto pool = std::make_shared<appserver::DbPool>(target);
    const Ran before = runOn(GetParam(), pool, "SELECT pg_backend_pid()");
    ASSERT_TRUE(before.outcome.ok) << before.outcome.error.message.toStdString();
    const std::string first = before.value;

    // An administrator's pg_terminate_backend: the pooled connection gets 57P01 at its next use.
    QString error;
    const auto admin = appserver::openSqlConnection(target, false, &error);
    ASSERT_TRUE(admin) << error.toStdString();
    ASSERT_TRUE(admin->query("SELECT pg_terminate_backend(" + first + ")", {}, nullptr, &error))
        << error.toStdString();

    const Ran again = runOn(GetParam(), pool, "SELECT pg_backend_pid()");
    EXPECT_TRUE(again.outcome.ok) << again.outcome.error.message.toStdString();
    EXPECT_NE(again.value, first);
    EXPECT_FALSE(again.value.empty());
}

INSTANTIATE_TEST_SUITE_P(Runners, LostConnection,
                         ::testing::Values(Runner::InLine, Runner::Executor));

struct SessionCase {
    const char* setting;
    const char* changedTo;
};

class ReportSession : public ::testing::TestWithParam<SessionCase> {};

// What a report's single SELECT sets for the session through set_config(..., false) is gone
// before the connection's next statement.
TEST_P(ReportSession, ASettingChangedByAReportIsBackAtTheNextCall) {
    SKIP_UNLESS_AVAILABLE(Backend::Postgres);
    harness::FixtureDatabase db(Backend::Postgres);
    const appserver::DatabaseTarget target = targetOf(db.url());
    QString error;
    const auto connection = appserver::openSqlConnection(target, true, &error);
    ASSERT_TRUE(connection) << error.toStdString();
    static const appserver::PreparedSql current("SELECT current_setting(?)");
    const std::string setting = GetParam().setting;
    std::string before, after;
    const auto into = [](std::string* value) {
        return [value](appserver::ResultRow& row) {
            *value = std::string(row.text(0));
            return false;
        };
    };
    ASSERT_TRUE(connection->query(current, {setting}, into(&before), &error))
        << error.toStdString();
    ASSERT_NE(before, GetParam().changedTo);
    std::string set;
    ASSERT_TRUE(connection->query(
        "SELECT set_config('" + setting + "', '" + GetParam().changedTo + "', false)", {},
        into(&set), &error))
        << error.toStdString();
    ASSERT_TRUE(connection->query(current, {setting}, into(&after), &error)) << error.toStdString();
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Settings, ReportSession,
                         ::testing::Values(SessionCase{"search_path", "pg_temp"},
                                           SessionCase{"DateStyle", "German, DMY"},
                                           SessionCase{"work_mem", "64kB"}));

}  // namespace
