// The ODBC side: statement handles, driver diagnostics as error text, VARIANTs bound as
// parameters, and a result set read whole into a compact in-memory snapshot.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "com_object.h"
#include "filter.h"

namespace adoodbc {

// The handle's diagnostic records, secrets masked out.
std::vector<ProviderError> OdbcDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                           const std::vector<std::wstring>& secrets);
// A failure with those records and the text "[SQLSTATE 08001] message ...".
Failure OdbcFailure(SQLSMALLINT handle_type, SQLHANDLE handle, const std::vector<std::wstring>& secrets,
                    const wchar_t* what);

inline bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Reset(); }
  void Reset() {
    if (handle_) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = nullptr;
  }
  SQLHSTMT* Out() {
    Reset();
    return &handle_;
  }
  SQLHSTMT get() const { return handle_; }

 private:
  SQLHSTMT handle_ = nullptr;
};

// A value handed to the driver as a parameter; `type` is the ADO type it should travel as
// (adEmpty: from the VARIANT's own type).
struct ParameterInput {
  VARIANT value;
  DataTypeEnum type = adEmpty;
  long size = 0;
};

// Buffers that must stay put until the statement has run.
struct BoundParameter {
  VARIANT value;  // owned copy
  SQLLEN indicator = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double real = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  std::vector<uint8_t> bytes;
  BoundParameter() { VariantInit(&value); }
  ~BoundParameter() { VariantClear(&value); }
};

HRESULT BindParameters(SQLHSTMT statement, const std::vector<ParameterInput>& inputs,
                       std::deque<BoundParameter>& storage, Failure& failure);

// How a column's cells are stored and what VARIANT they come back as.
enum class CellKind : uint8_t { Int32, Int64, Real, Boolean, Date, Text, Binary };

struct ColumnInfo {
  std::wstring name;
  std::wstring base_table;
  std::wstring base_column;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
  DataTypeEnum ado_type = adEmpty;
  CellKind kind = CellKind::Text;
  filter::ColumnKind filter_kind() const;
};

// The rows of a result, column by column: a fixed-size kind keeps 8 bytes a row, text (UTF-16)
// and binary cells lie end to end in one buffer with their end offsets beside it.
struct ColumnCells {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> ends;  // variable kinds only: end of row i's cell in `bytes`
  std::vector<uint8_t> nulls;  // 1 for a NULL cell
};

class Snapshot {
 public:
  // Describes and reads every row of the statement's current result.
  HRESULT Load(SQLHSTMT statement, const std::vector<std::wstring>& secrets, Failure& failure);
  void Clear();

  size_t rows() const { return rows_; }
  const std::vector<ColumnInfo>& columns() const { return columns_; }
  bool IsNull(size_t column, size_t row) const { return cells_[column].nulls[row] != 0; }
  // A variable-size cell's bytes.
  const uint8_t* Data(size_t column, size_t row, size_t& length) const;
  HRESULT ToVariant(size_t column, size_t row, VARIANT* out) const;
  // Asks memory for a variable-size cell's bytes ahead of their read (a hint only).
  void Prefetch(size_t column, size_t row) const;
  filter::Cell ToFilterCell(size_t column, size_t row) const;
  size_t ActualSize(size_t column, size_t row) const;

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<ColumnCells> cells_;
  size_t rows_ = 0;
};

// A VARIANT as the filter sees it (for rows that exist only on the client).
filter::Cell VariantToFilterCell(const VARIANT& value, filter::ColumnKind kind, std::u16string& scratch);

// Text of the base table named after the first FROM of `sql` (outside quotes), or "".
std::wstring TableAfterFrom(const std::wstring& sql);

// OLE date <-> ODBC timestamp.
double TimestampToDate(const SQL_TIMESTAMP_STRUCT& ts);
SQL_TIMESTAMP_STRUCT DateToTimestamp(double date);

}  // namespace adoodbc
