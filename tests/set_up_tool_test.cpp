// The set-up tool's --check on every database: among good rows, the planted rows whose FingerData
// the reader SDK does not import are listed, exactly they, in the identification's order, and
// nothing in the table changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/database.h"
#include "support/library.h"
#include "support/setup_tool.h"

namespace {

using Bytes = std::vector<unsigned char>;

class SetUpToolCheck : public test::OnEveryDatabase {
protected:
    struct Run {
        DWORD exitCode;
        std::string output;
    };
    // What --check printed, its line ends made plain.
    static Run Check(const std::wstring& connection) {
        Run run;
        run.exitCode = test::RunSetUpTool({L"--check", connection}, &run.output);
        run.output.erase(std::remove(run.output.begin(), run.output.end(), '\r'), run.output.end());
        return run;
    }
    std::vector<std::tuple<std::wstring, long, Bytes>> Table() {
        std::vector<std::tuple<std::wstring, long, Bytes>> rows;
        for (const test::Row& row : db_.Rows()) rows.emplace_back(row.id, row.finger, row.data);
        return rows;
    }
};

VANTOR_ON_EVERY_DATABASE(SetUpToolCheck);

TEST_P(SetUpToolCheck, ListsExactlyTheRowsTheReaderSdkDoesNotImport) {
    {
        test::Enroller enroller;
        for (const auto& [id, finger] : {std::pair{L"anna", 1L}, {L"carl", 4L}, {L"zoe", 9L}})
            ASSERT_EQ(enroller.Enroll(id, finger), r_OK);
    }
    const Bytes good = std::get<2>(Table().front());
    ASSERT_GT(good.size(), 16u);
    // A finger outside 0-9 whose template imports is not the tool's business.
    db_.Insert(L"erik", 42, good);

    Bytes random(430);
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>((i * 7919 + 13) >> 3);
    Bytes changed = good;
    changed[changed.size() / 2] ^= 0x40;
    ASSERT_TRUE(db_.Execute(L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) VALUES ('bert', 0, NULL)"));
    const std::wstring empty = GetParam() == test::Engine::PostgreSQL ? L"''::bytea" : L"X''";
    ASSERT_TRUE(db_.Execute(L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) VALUES ('bert', 2, " + empty + L")"));
    db_.Insert(L"dora", 5, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    db_.Insert(L"fred", 7, random);
    db_.Insert(L"fred", -3, changed);

    const auto before = Table();
    Run run = Check(db_.ConnectionString());
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(run.output,
              "bert\t0\nbert\t2\ndora\t5\nfred\t-3\nfred\t7\n"
              "5 row(s) whose FingerData the reader SDK does not import.\n");
    EXPECT_EQ(Table(), before) << "the check changed the table";

    // Once the listed rows are gone, nothing is listed.
    ASSERT_TRUE(db_.Execute(L"DELETE FROM Fingerprint_T WHERE ID IN ('bert', 'dora', 'fred')"));
    run = Check(db_.ConnectionString());
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "0 row(s) whose FingerData the reader SDK does not import.\n");
}

TEST_P(SetUpToolCheck, AModeWithoutAConnectionStringIsAUsageError) {
    EXPECT_EQ(test::RunSetUpTool({L"--check"}), 2u);
    EXPECT_EQ(test::RunSetUpTool({L"--unknown", db_.ConnectionString()}), 2u);
}

}  // namespace
