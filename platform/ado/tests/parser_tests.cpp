// The connection-string parser and the filter criteria compiler, without COM.
#include <gtest/gtest.h>

#include "connection_string.h"
#include "filter.h"

using namespace adoodbc;

namespace {

// One row of the connection table. The user and password are the separate arguments of Open, empty
// when only the string counts. A refused row carries a null driver string, which is never read
// because the test compares it on Ok alone.
struct ConnectCase {
  const wchar_t* ado;
  const wchar_t* user;
  const wchar_t* password;
  ConnectStringStatus status;
  const wchar_t* odbc;  // expected driver string when Ok
};

class ConnectString : public testing::TestWithParam<ConnectCase> {};

// The status is asserted first, so the text is looked at only once the outcome is the expected
// one. When the status differs, the parser's own error text is printed with the failure.
TEST_P(ConnectString, BuildsTheDriverString) {
  const ConnectCase& c = GetParam();
  OdbcConnectString result;
  std::wstring error;
  ASSERT_EQ(BuildOdbcConnectString(c.ado, c.user, c.password, result, error), c.status)
      << std::string(error.begin(), error.end());
  if (c.status == ConnectStringStatus::Ok) {
    EXPECT_EQ(result.text, c.odbc);
  } else {
    // A refusal must explain itself: every status other than Ok has to leave some text in the
    // error.
    EXPECT_FALSE(error.empty());
  }
}

// Quoting is undone and then redone for the driver. In the row with the double-quoted Pwd, the
// doubled quote stands for one, so the value is a;b"c, and its semicolon makes it go out in
// braces. The value it's holds no separator and goes out bare. An Open argument replaces the value
// of a key already in the string and keeps that key's spelling (Uid), while a key the string lacks
// is appended in upper case (PWD).
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectString,
    testing::Values(
        ConnectCase{L"Driver=SQLite3;Database=/tmp/a.db", L"", L"", ConnectStringStatus::Ok,
                    L"Driver=SQLite3;Database=/tmp/a.db"},
        // Provider=MSDASQL is dropped, in any case; blanks around keys and values go.
        ConnectCase{L" provider = msdasql ; DRIVER=SQLite3 ;Database= /tmp/a.db ;", L"", L"", ConnectStringStatus::Ok,
                    L"DRIVER=SQLite3;Database=/tmp/a.db"},
        ConnectCase{L"Provider=MSDASQL.1;Driver=SQLite3", L"", L"", ConnectStringStatus::Ok, L"Driver=SQLite3"},
        // Braced and quoted values keep their separators; the driver gets them braced.
        ConnectCase{L"Driver={PostgreSQL Unicode};Server=h", L"", L"", ConnectStringStatus::Ok,
                    L"Driver={PostgreSQL Unicode};Server=h"},
        ConnectCase{L"Driver=x;Pwd=\"a;b\"\"c\"", L"", L"", ConnectStringStatus::Ok, L"Driver=x;Pwd={a;b\"c}"},
        ConnectCase{L"Driver=x;Pwd='it''s'", L"", L"", ConnectStringStatus::Ok, L"Driver=x;Pwd=it's"},
        ConnectCase{L"Driver=x;Pwd={a}}b}", L"", L"", ConnectStringStatus::Ok, L"Driver=x;Pwd={a}}b}"},
        // A repeated key (any case) keeps its first place and takes the last value.
        ConnectCase{L"Driver=x;uid=a;Server=s;UID=b", L"", L"", ConnectStringStatus::Ok, L"Driver=x;uid=b;Server=s"},
        // ADO names and the Open arguments become the driver's UID/PWD.
        ConnectCase{L"Driver=x;User ID=u;Password=p", L"", L"", ConnectStringStatus::Ok, L"Driver=x;UID=u;PWD=p"},
        ConnectCase{L"Driver=x;Uid=old", L"new", L"secret", ConnectStringStatus::Ok, L"Driver=x;Uid=new;PWD=secret"},
        ConnectCase{L"Provider=SQLOLEDB;Server=s", L"", L"", ConnectStringStatus::UnsupportedProvider, nullptr},
        ConnectCase{L"Driver=x;Pwd='open", L"", L"", ConnectStringStatus::Malformed, nullptr},
        ConnectCase{L"Driver={open", L"", L"", ConnectStringStatus::Malformed, nullptr},
        ConnectCase{L"Driver='x' y;", L"", L"", ConnectStringStatus::Malformed, nullptr},
        ConnectCase{L"Driver=x;JustAWord", L"", L"", ConnectStringStatus::Malformed, nullptr},
        ConnectCase{L"=x", L"", L"", ConnectStringStatus::Malformed, nullptr}));

// Follows a password from the parser to the masking of messages: the secrets collected by the
// first call are what MaskSecrets later looks for in any text.
TEST(ConnectStringSecrets, PasswordsAreCollectedAndMasked) {
  OdbcConnectString result;
  std::wstring error;
  ASSERT_EQ(BuildOdbcConnectString(L"Driver=x;Password=hunter2", L"", L"", result, error), ConnectStringStatus::Ok);
  // Exactly one entry, and only the value: the key Password must not become part of the secret, or
  // the bare word in a driver's message would not be found.
  ASSERT_EQ(result.secrets, std::vector<std::wstring>{L"hunter2"});
  // A driver echoing the string, or the bare secret, never shows it.
  EXPECT_EQ(MaskSecrets(L"bad string 'Driver=x;PWD=hunter2;' for hunter2", result.secrets),
            L"bad string 'Driver=x;PWD=****;' for ****");
  // With no secrets given, masking has to work from the key names alone. The braced value is
  // replaced as a whole; stopping at the semicolon inside it would leave y} readable.
  EXPECT_EQ(MaskSecrets(L"pwd = {x;y} Password=zz", {}), L"pwd = **** Password=****");
  // A mistyped separator is reported by position, never by its text.
  ASSERT_EQ(BuildOdbcConnectString(L"Driver=x;Pwd:MySecret", L"", L"", result, error), ConnectStringStatus::Malformed);
  EXPECT_EQ(error.find(L"MySecret"), std::wstring::npos);
  // Positions count from one: Driver=x is attribute 1 and the entry without an equals sign is
  // attribute 2.
  EXPECT_NE(error.find(L"attribute 2"), std::wstring::npos);
}

// The SQLite driver opens its file on the host: a drive-letter Database path is handed to it mapped,
// every other value as written.
TEST(ConnectStringHostPath, SqliteDriveLetterPathsAreMapped) {
  const HostPathFn host = [](const std::wstring& windows, std::wstring& mapped) {
    if (windows.find(L"nomap") != std::wstring::npos) return false;
    mapped = L"/host/" + windows;
    return true;
  };
  struct Case {
    const wchar_t* ado;
    const wchar_t* odbc;
  };
  const Case cases[] = {
      {L"Driver=SQLite3;Database=C:\\data\\f.db", L"Driver=SQLite3;Database=/host/C:\\data\\f.db"},
      {L"Provider=MSDASQL;Driver={SQLite3 ODBC Driver};database=d:/f.db",
       L"Driver={SQLite3 ODBC Driver};database=/host/d:/f.db"},
      {L"Database='C:\\a;b.db';Driver=sqlite", L"Database={/host/C:\\a;b.db};Driver=sqlite"},
      // Host paths, relative paths, a drive-relative path, other drivers and keys: as written.
      {L"Driver=SQLite3;Database=/tmp/f.db", L"Driver=SQLite3;Database=/tmp/f.db"},
      {L"Driver=SQLite3;Database=f.db", L"Driver=SQLite3;Database=f.db"},
      {L"Driver=SQLite3;Database=C:f.db", L"Driver=SQLite3;Database=C:f.db"},
      {L"Driver={PostgreSQL Unicode};Database=C:\\x", L"Driver={PostgreSQL Unicode};Database=C:\\x"},
      {L"Driver=SQLite3;Server=C:\\x", L"Driver=SQLite3;Server=C:\\x"},
      // A path that cannot be mapped goes as written.
      {L"Driver=SQLite3;Database=C:\\nomap.db", L"Driver=SQLite3;Database=C:\\nomap.db"},
  };
  for (const Case& c : cases) {
    OdbcConnectString result;
    std::wstring error;
    ASSERT_EQ(BuildOdbcConnectString(c.ado, L"", L"", result, error, host), ConnectStringStatus::Ok);
    EXPECT_EQ(result.text, c.odbc);
  }
  // Without a mapper (the parser on its own) nothing is mapped.
  OdbcConnectString result;
  std::wstring error;
  ASSERT_EQ(BuildOdbcConnectString(L"Driver=SQLite3;Database=C:\\f.db", L"", L"", result, error),
            ConnectStringStatus::Ok);
  EXPECT_EQ(result.text, L"Driver=SQLite3;Database=C:\\f.db");
}

// ---- filter ---------------------------------------------------------------------------------

filter::ColumnRef Resolve(std::u16string_view name) {
  // A name that matches nothing returns this reference as constructed, which the compiler answers
  // with UnknownField, as the rows with Nobody and [No Such] expect.
  filter::ColumnRef ref;
  // The position in this list is the column index that Passes receives later, so both must keep
  // the same order. FingerData begins like Finger to show that whole names are compared.
  const std::u16string_view names[] = {u"ID", u"Finger", u"Taken On", u"FingerData"};
  const filter::ColumnKind kinds[] = {filter::ColumnKind::Text, filter::ColumnKind::Number, filter::ColumnKind::Date,
                                      filter::ColumnKind::Binary};
  for (int i = 0; i < 4; ++i) {
    // The comma joins both assignments into one statement, so the index and the kind are set
    // together or not at all.
    if (filter::CompareTextNoCase(name, names[i]) == 0) ref.index = i, ref.kind = kinds[i];
  }
  return ref;
}

// The cells of one record for columns 0 to 2. The binary column has no member here, since criteria
// on it are expected to fail at compile time.
struct Row {
  std::u16string id;
  double finger;
  double taken;
};

// The criteria pull the cells they need through the callback, by the index that Resolve gave out
// while compiling. Dates travel in the number member and differ from plain numbers only by their
// kind.
bool Passes(const filter::Criteria& criteria, const Row& row) {
  return criteria.Matches([&](int column) {
    filter::Cell cell;
    if (column == 0) cell.kind = filter::Cell::Kind::Text, cell.text = row.id;
    if (column == 1) cell.kind = filter::Cell::Kind::Number, cell.number = row.finger;
    if (column == 2) cell.kind = filter::Cell::Kind::Date, cell.number = row.taken;
    return cell;
  });
}

// One row of the filter table. An empty list of letters means that no row passes when the status
// is Ok; for a refused filter it is not compared.
struct FilterCase {
  const char16_t* criteria;
  filter::Status status;
  const char* passing;  // one letter per row that passes, in the order of kRows
};

// a: "Ann", b: "bob o'hara", c: "Čeněk", d: "ann%50"
const Row kRows[] = {{u"Ann", 1, 45306.5},
                     {u"bob o'hara", 2, 45307.0},
                     {u"\u010Cen\u011Bk", 3, 45337.25},
                     {u"ann%50", 4, 45400.0}};

class FilterCompile : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterCompile, AcceptsAdoCriteriaOnly) {
  const FilterCase& c = GetParam();
  filter::Criteria criteria;
  std::u16string error;
  ASSERT_EQ(criteria.Compile(c.criteria, Resolve, error), c.status);
  if (c.status != filter::Status::Ok) {
    EXPECT_FALSE(error.empty());
    // Refused criteria are not run against the rows.
    return;
  }
  std::string passing;
  for (int i = 0; i < 4; ++i) {
    // Row 0 adds the letter a and row 3 the letter d, so filters that pass the first and last rows
    // give "ad".
    if (Passes(criteria, kRows[i])) passing += static_cast<char>('a' + i);
  }
  EXPECT_EQ(passing, c.passing);
}

using S = filter::Status;
// Several rows sit on a boundary. Row c was taken at 45337.25, which is 2024-02-15 06:00, so the
// filter for earlier than that moment passes only a and b. A wildcard may end a pattern or stand
// at both ends, and a percent sign inside counts as one too, so '*%5*' is refused. ANDed groups
// may be joined by OR, but an ORed group may not be joined by AND.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterCompile,
    testing::Values(
        FilterCase{u"ID = 'ann'", S::Ok, "a"}, FilterCase{u"id='ANN'", S::Ok, "a"},
        FilterCase{u"ID = '\u010Den\u011Bk'", S::Ok, "c"},  // non-ASCII letters fold too
        FilterCase{u"ID = 'bob o''hara'", S::Ok, "b"}, FilterCase{u"ID <> 'Ann'", S::Ok, "bcd"},
        FilterCase{u"ID < 'b'", S::Ok, "ad"}, FilterCase{u"ID >= 'bob o''hara'", S::Ok, "bc"},
        FilterCase{u"Finger > 2", S::Ok, "cd"}, FilterCase{u"Finger >= 2", S::Ok, "bcd"},
        FilterCase{u"Finger < 2", S::Ok, "a"}, FilterCase{u"Finger <= 2.5", S::Ok, "ab"},
        FilterCase{u"Finger = '3'", S::Ok, "c"}, FilterCase{u"Finger <> -1", S::Ok, "abcd"},
        FilterCase{u"ID LIKE 'an*'", S::Ok, "ad"}, FilterCase{u"ID like 'AN%'", S::Ok, "ad"},
        FilterCase{u"ID LIKE '*O''H*'", S::Ok, "b"}, FilterCase{u"ID LIKE '*%5*'", S::InvalidArgument, ""},
        FilterCase{u"ID LIKE 'ann'", S::Ok, "a"}, FilterCase{u"ID LIKE '*'", S::Ok, "abcd"},
        FilterCase{u"[Taken On] = #2024-01-15 12:00#", S::Ok, "a"},
        FilterCase{u"[Taken On] > #1/16/2024#", S::Ok, "cd"},
        FilterCase{u"[Taken On] < #2/15/2024 6:00 AM#", S::Ok, "ab"},
        FilterCase{u"[Taken On] >= '2024-02-14 06:00:00'", S::Ok, "cd"},
        FilterCase{u"ID = 'Ann' OR Finger = 4", S::Ok, "ad"}, FilterCase{u"Finger > 1 AND Finger < 4", S::Ok, "bc"},
        FilterCase{u"(ID = 'Ann' AND Finger = 1) OR (ID LIKE 'b*' AND Finger = 2) OR Finger = 4", S::Ok, "abd"},
        FilterCase{u"((Finger = 1 OR Finger = 3))", S::Ok, "ac"}, FilterCase{u"ID = NULL", S::Ok, ""},
        FilterCase{u"ID <> NULL", S::Ok, "abcd"},
        // The forms ADO refuses.
        FilterCase{u"(ID = 'Ann' OR Finger = 4) AND Finger = 1", S::InvalidArgument, ""},
        FilterCase{u"Finger = 1 AND (ID = 'Ann' OR Finger = 4)", S::InvalidArgument, ""},
        FilterCase{u"ID LIKE '*nn'", S::InvalidArgument, ""}, FilterCase{u"ID LIKE 'a*n'", S::InvalidArgument, ""},
        FilterCase{u"ID LIKE 'a*n*'", S::InvalidArgument, ""}, FilterCase{u"Finger LIKE '1*'", S::InvalidArgument, ""},
        FilterCase{u"ID = Ann", S::InvalidArgument, ""}, FilterCase{u"ID == 'Ann'", S::InvalidArgument, ""},
        FilterCase{u"ID = 'Ann", S::InvalidArgument, ""},
        FilterCase{u"[Taken On] = #2024-02-30#", S::InvalidArgument, ""},
        FilterCase{u"Finger > 'many'", S::InvalidArgument, ""}, FilterCase{u"FingerData = 'x'", S::InvalidArgument, ""},
        FilterCase{u"ID = 'Ann' AND", S::InvalidArgument, ""}, FilterCase{u"(ID = 'Ann'", S::InvalidArgument, ""},
        FilterCase{u"ID = 'Ann' Finger = 1", S::InvalidArgument, ""},
        FilterCase{u"NOT ID = 'Ann'", S::UnknownField, ""}, FilterCase{u"Nobody = 1", S::UnknownField, ""},
        FilterCase{u"[No Such] = 'x' OR ID = 'Ann'", S::UnknownField, ""}));

// Dates are days counted from 1899-12-30 with the time as a fraction, so noon on 2024-01-15 is
// 45306.5.
TEST(FilterDates, ParsesTheWrittenForms) {
  double date = 0;
  // The variable already holds 0, the value expected for this day, so only the returned true shows
  // that the text was parsed.
  ASSERT_TRUE(filter::ParseDate(u"1899-12-30", date));
  EXPECT_EQ(date, 0);
  ASSERT_TRUE(filter::ParseDate(u"2024-01-15 12:00", date));
  EXPECT_DOUBLE_EQ(date, 45306.5);
  // Twelve PM is noon and must give the fraction .5; adding twelve hours to it would land on the
  // next day.
  ASSERT_TRUE(filter::ParseDate(u"1/15/2024 12:00:00 PM", date));
  EXPECT_DOUBLE_EQ(date, 45306.5);
  ASSERT_TRUE(filter::ParseDate(u"2/29/2024", date));
  EXPECT_FALSE(filter::ParseDate(u"2/29/2023", date));
  // The slash form puts the month first, so 13 is refused here and not taken for a day.
  EXPECT_FALSE(filter::ParseDate(u"13/1/2024", date));
  EXPECT_FALSE(filter::ParseDate(u"2024-01-15 25:00", date));
  EXPECT_FALSE(filter::ParseDate(u"yesterday", date));
}

}  // namespace

// Groups nest by recursion: a bound keeps hostile criteria from exhausting the stack.
TEST(FilterDepth, GroupsNestUpToABoundAndNoFurther) {
  // Wraps one comparison in the given number of parentheses: a depth of 2 gives ((Finger = 1)).
  auto nested = [](int depth) { return std::u16string(depth, u'(') + u"Finger = 1" + std::u16string(depth, u')'); };
  filter::Criteria criteria;
  std::u16string error;
  // 64 is the deepest nesting accepted, and the loop below starts at 65 to pin the bound from both
  // sides.
  ASSERT_EQ(criteria.Compile(nested(64), Resolve, error), filter::Status::Ok);
  EXPECT_TRUE(Passes(criteria, kRows[0]));
  // The depth of 20000 checks that the bound stops the descent early, not after the whole text has
  // been followed.
  for (int depth : {65, 20000}) {
    EXPECT_EQ(criteria.Compile(nested(depth), Resolve, error), filter::Status::InvalidArgument) << depth;
    EXPECT_FALSE(error.empty());
  }
}
