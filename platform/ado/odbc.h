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

// Elements in chunks of 4Ki, so that no block of memory grows with the number of rows (a 32-bit
// process seldom finds one large free block); the first chunk grows as a vector does, so a small
// result takes little memory. The element at `i` costs one more load than in a vector.
template <class T>
class ChunkedArray {
 public:
  void push_back(T value) {
    if (chunks_.empty() || chunks_.back().size() == kChunkSize) {
      chunks_.emplace_back();
      if (chunks_.size() > 1) chunks_.back().reserve(kChunkSize);
    }
    chunks_.back().push_back(value);
    ++size_;
  }
  const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunkSize - 1)]; }
  size_t size() const { return size_; }
  void shrink_to_fit() {
    if (!chunks_.empty()) chunks_.back().shrink_to_fit();
  }

 private:
  static constexpr size_t kShift = 12;
  static constexpr size_t kChunkSize = size_t(1) << kShift;
  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
};

// The bytes of a column's variable-size cells (UTF-16 text or binary), end to end in blocks of
// about 4 MiB. A cell never straddles two blocks: one that does not fit in the rest of a block
// starts the next, and one larger than a block has a block of its own. A cell is found by one
// 64-bit word: its block's index, its offset in the block and its length (or "the whole block").
class CellBytes {
 public:
  // The cell being read grows by `data`; Finish() ends it and gives the word that finds it.
  void Append(const uint8_t* data, size_t length);
  uint64_t Finish();
  const uint8_t* Find(uint64_t cell, size_t& length) const {
    const std::vector<uint8_t>& block = blocks_[static_cast<size_t>(cell >> (2 * kBits))];
    length = static_cast<size_t>(cell & kMask);
    if (length == kWholeBlock) length = block.size();
    return block.data() + static_cast<size_t>((cell >> kBits) & kMask);
  }
  void shrink_to_fit() {
    if (!blocks_.empty()) blocks_.back().shrink_to_fit();
  }

 private:
  static constexpr unsigned kBits = 22;  // of an offset, of a length
  static constexpr uint64_t kMask = (uint64_t(1) << kBits) - 1;
  static constexpr uint64_t kWholeBlock = kMask;
  // Below 4 MiB, so that offsets and lengths fit in their bits; 64 KiB below, so that a block and
  // the heap's header fit in 4 MiB of address space.
  static constexpr size_t kBlockSize = (size_t(1) << kBits) - 65536;
  std::vector<std::vector<uint8_t>> blocks_;
  size_t cell_begin_ = 0;  // where the cell being read begins in the last block
};

// The rows of a result, column by column: 8 bytes a row (a fixed-size kind's value, the word that
// finds a variable-size cell in `bytes`) and a byte for NULL.
struct ColumnCells {
  ChunkedArray<uint64_t> values;  // a double's bits for Real and Date
  CellBytes bytes;                // variable kinds: text and binary cells
  ChunkedArray<uint8_t> nulls;    // 1 for a NULL cell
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
  const uint8_t* Data(size_t column, size_t row, size_t& length) const {
    const ColumnCells& cells = cells_[column];
    return cells.bytes.Find(cells.values[row], length);
  }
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
