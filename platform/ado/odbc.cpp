/*
 * Moves values between ADO variants and an ODBC statement. Going in, BindParameters copies each
 * input into storage the caller holds, picks a binding from its ADO type or else its variant type,
 * and gives the driver addresses inside that storage. Coming back, Snapshot::Load describes the
 * result columns, fetches the rows and keeps them by column: fixed-size values as 64-bit words,
 * text and binary as packed handles into CellBytes blocks. The reading methods then turn a stored
 * cell into a VARIANT or a filter cell without using the statement again. ODBC errors in both
 * directions become a Failure through OdbcFailure.
 */
#include "odbc.h"

#include <algorithm>
#include <cstring>

#include "connection_string.h"

namespace adoodbc {
namespace {

constexpr SQLLEN kChunk = 16384;  // bytes read per SQLGetData call; even, for UTF-16 text

// The form in which a parameter is handed to the driver. Null means the ADO type does not settle
// it: BindParameters then looks at the variant, and a null value is sent as SQL_WVARCHAR.
enum class BindAs { Null, Text, Int32, Int64, Real, Timestamp, Binary };

BindAs FromAdoType(DataTypeEnum type) {
  switch (type) {
    case adInteger:
    case adSmallInt:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
    case adBoolean:
      return BindAs::Int32;
    // An unsigned 32-bit value can exceed 2147483647, the limit of the VT_I4 conversion behind
    // Int32, so it takes the 64-bit path. An unsigned 64-bit value above the signed range fails in
    // Convert.
    case adBigInt:
    case adUnsignedInt:
    case adUnsignedBigInt:
      return BindAs::Int64;
    case adDouble:
    case adSingle:
    case adNumeric:
    case adDecimal:
    case adCurrency:
    case adVarNumeric:
      return BindAs::Real;
    case adDate:
    case adDBDate:
    case adDBTimeStamp:
      return BindAs::Timestamp;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      return BindAs::Binary;
    case adBSTR:
    case adChar:
    case adVarChar:
    case adLongVarChar:
    case adWChar:
    case adVarWChar:
    case adLongVarWChar:
      return BindAs::Text;
    default:
      return BindAs::Null;  // decided by the VARIANT
  }
}

BindAs FromVariantType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_INT:
    case VT_BOOL:
      return BindAs::Int32;
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
      return BindAs::Int64;
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
      return BindAs::Real;
    case VT_DATE:
      return BindAs::Timestamp;
    case VT_ARRAY | VT_UI1:
    case VT_ARRAY | VT_I1:
      return BindAs::Binary;
    default:
      return BindAs::Text;
  }
}

// VT_ERROR with DISP_E_PARAMNOTFOUND is how COM passes an omitted optional argument, so it counts
// as null; other error codes do not, and neither does an empty string.
bool IsNullValue(const VARIANT& value) {
  return value.vt == VT_EMPTY || value.vt == VT_NULL || (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND);
}

// The bytes of a one-dimensional array of bytes.
bool ArrayBytes(const VARIANT& value, std::vector<uint8_t>& bytes) {
  if ((value.vt != (VT_ARRAY | VT_UI1) && value.vt != (VT_ARRAY | VT_I1)) || !value.parray ||
      SafeArrayGetDim(value.parray) != 1)
    return false;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(value.parray, 1, &low);
  SafeArrayGetUBound(value.parray, 1, &high);
  // Both bounds are inclusive: 0 to 9 gives 10 bytes, and an empty array, with bounds 0 to -1,
  // gives 0.
  const size_t count = high >= low ? static_cast<size_t>(high - low + 1) : 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(value.parray, &data))) return false;
  bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
  SafeArrayUnaccessData(value.parray);
  return true;
}

SQLSMALLINT NullSqlType(BindAs as) {
  switch (as) {
    case BindAs::Int32:
      return SQL_INTEGER;
    case BindAs::Int64:
      return SQL_BIGINT;
    case BindAs::Real:
      return SQL_DOUBLE;
    case BindAs::Timestamp:
      return SQL_TYPE_TIMESTAMP;
    case BindAs::Binary:
      return SQL_VARBINARY;
    default:
      return SQL_WVARCHAR;
  }
}

// Converts in place, so the variant goes on owning the result, such as the BSTR whose address
// BindParameters gives the driver. The message counts from 1: index 0 is reported as parameter 1.
HRESULT Convert(VARIANT& value, VARTYPE vt, Failure& failure, size_t index) {
  HRESULT hr = VariantChangeType(&value, &value, 0, vt);
  if (FAILED(hr)) {
    failure = Failure::Ado(kInvalidArgument, L"parameter " + std::to_wstring(index + 1) + L" has the wrong type");
  }
  return hr;
}

}  // namespace

// Must run straight after the failing call, since the next ordinary ODBC call on the same handle
// discards its records. A null handle gives an empty list.
std::vector<ProviderError> OdbcDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                           const std::vector<std::wstring>& secrets) {
  std::vector<ProviderError> records;
  for (SQLSMALLINT record = 1; handle && record <= 8; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!OdbcOk(rc)) break;
    // length is the full message size even when the buffer cut it short: for a message of 3000
    // characters only 2047 and the terminator fit, so 2047 are taken.
    const size_t chars = length < SQLSMALLINT(std::size(message)) ? size_t(length) : std::size(message) - 1;
    ProviderError error;
    error.sql_state = reinterpret_cast<const wchar_t*>(state);
    error.native_error = native;
    error.description = MaskSecrets(std::wstring(reinterpret_cast<const wchar_t*>(message), chars), secrets);
    records.push_back(std::move(error));
  }
  return records;
}

// Joins the records into one text, like "[SQLSTATE 42S02] first [SQLSTATE 01000] second". The name
// in what is used only when there is no record to quote.
Failure OdbcFailure(SQLSMALLINT handle_type, SQLHANDLE handle, const std::vector<std::wstring>& secrets,
                    const wchar_t* what) {
  Failure failure{E_FAIL, {}, OdbcDiagnostics(handle_type, handle, secrets)};
  for (const ProviderError& error : failure.provider_errors) {
    if (!failure.text.empty()) failure.text += L' ';
    failure.text += L"[SQLSTATE " + error.sql_state + L"] " + error.description;
  }
  if (failure.text.empty()) failure.text = std::wstring(what) + L" failed without a diagnostic from the driver";
  return failure;
}

// SQLBindParameter keeps addresses that the driver reads at execution, so storage must stay alive
// and unchanged until the statement has run. On failure, the parameters before the failing one are
// already bound.
HRESULT BindParameters(SQLHSTMT statement, const std::vector<ParameterInput>& inputs,
                       std::deque<BoundParameter>& storage, Failure& failure) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A deque does not move its elements when it grows at the end, so addresses bound for earlier
    // parameters stay valid; a vector could reallocate and leave them dangling.
    BoundParameter& bound = storage.emplace_back();
    HRESULT hr = CopyByValue(inputs[i].value, &bound.value);
    if (FAILED(hr)) {
      failure = Failure::Ado(kInvalidArgument);
      return failure.hr;
    }
    BindAs as = FromAdoType(inputs[i].type);
    const bool is_null = IsNullValue(bound.value);
    // The declared type wins over the variant's: the string "42" declared as adInteger is
    // converted and sent as the integer 42.
    if (as == BindAs::Null && !is_null) as = FromVariantType(bound.value.vt);
    SQLSMALLINT c_type = SQL_C_WCHAR, sql_type = SQL_WVARCHAR;
    SQLULEN column_size = 1;
    SQLPOINTER data = nullptr;
    SQLLEN buffer_length = 0;
    if (is_null) {
      sql_type = NullSqlType(as);
      c_type = as == BindAs::Binary ? SQL_C_BINARY : SQL_C_WCHAR;
      bound.indicator = SQL_NULL_DATA;
      data = &bound.i64;
    } else {
      switch (as) {
        case BindAs::Null:
        case BindAs::Text: {
          if (FAILED(hr = Convert(bound.value, VT_BSTR, failure, i))) return hr;
          const UINT chars = SysStringLen(bound.value.bstrVal);
          sql_type = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
          column_size = chars ? chars : 1;
          data = bound.value.bstrVal ? static_cast<SQLPOINTER>(bound.value.bstrVal)
                                     : static_cast<SQLPOINTER>(&bound.i64);
          // ODBC wants this length in bytes, two per UTF-16 unit, so "hello" gives 10, while
          // column_size above counts characters.
          bound.indicator = static_cast<SQLLEN>(chars) * 2;
          buffer_length = bound.indicator;
          break;
        }
        case BindAs::Int32:
          if (FAILED(hr = Convert(bound.value, VT_I4, failure, i))) return hr;
          bound.i32 = bound.value.lVal;
          c_type = SQL_C_SLONG, sql_type = SQL_INTEGER, column_size = 10, data = &bound.i32;
          break;
        case BindAs::Int64:
          if (FAILED(hr = Convert(bound.value, VT_I8, failure, i))) return hr;
          bound.i64 = bound.value.llVal;
          c_type = SQL_C_SBIGINT, sql_type = SQL_BIGINT, column_size = 19, data = &bound.i64;
          break;
        case BindAs::Real:
          if (FAILED(hr = Convert(bound.value, VT_R8, failure, i))) return hr;
          bound.real = bound.value.dblVal;
          c_type = SQL_C_DOUBLE, sql_type = SQL_DOUBLE, column_size = 15, data = &bound.real;
          break;
        case BindAs::Timestamp:
          if (FAILED(hr = Convert(bound.value, VT_DATE, failure, i))) return hr;
          bound.timestamp = DateToTimestamp(bound.value.date);
          c_type = SQL_C_TYPE_TIMESTAMP, sql_type = SQL_TYPE_TIMESTAMP, column_size = 19;
          data = &bound.timestamp;
          break;
        case BindAs::Binary:
          if (!ArrayBytes(bound.value, bound.bytes)) {
            failure = Failure::Ado(kInvalidArgument,
                                   L"parameter " + std::to_wstring(i + 1) + L" must be an array of bytes");
            return failure.hr;
          }
          c_type = SQL_C_BINARY, sql_type = SQL_VARBINARY;
          column_size = bound.bytes.empty() ? 1 : bound.bytes.size();
          // data() of an empty vector may be null, so an empty array borrows the address of i64;
          // the indicator of 0 tells the driver there is nothing to read.
          data = bound.bytes.empty() ? static_cast<SQLPOINTER>(&bound.i64) : bound.bytes.data();
          bound.indicator = static_cast<SQLLEN>(bound.bytes.size());
          buffer_length = bound.indicator;
          break;
      }
    }
    SQLRETURN rc = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c_type, sql_type,
                                    column_size, 0, data, buffer_length, &bound.indicator);
    if (!OdbcOk(rc)) {
      failure = OdbcFailure(SQL_HANDLE_STMT, statement, {}, L"SQLBindParameter");
      return failure.hr;
    }
  }
  return S_OK;
}

filter::ColumnKind ColumnInfo::filter_kind() const {
  switch (kind) {
    case CellKind::Int32:
    case CellKind::Int64:
    case CellKind::Real:
      return filter::ColumnKind::Number;
    case CellKind::Boolean:
      return filter::ColumnKind::Boolean;
    case CellKind::Date:
      return filter::ColumnKind::Date;
    case CellKind::Binary:
      return filter::ColumnKind::Binary;
    case CellKind::Text:
      break;
  }
  return filter::ColumnKind::Text;
}

namespace {

// kind decides both how Load fetches the column and how the reading methods decode it, so moving a
// type to another case changes both.
void Describe(SQLSMALLINT sql_type, ColumnInfo& column) {
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      column.kind = CellKind::Int32, column.ado_type = adInteger;
      break;
    case SQL_BIGINT:
      column.kind = CellKind::Int64, column.ado_type = adBigInt;
      break;
    case SQL_BIT:
      column.kind = CellKind::Boolean, column.ado_type = adBoolean;
      break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      column.kind = CellKind::Real, column.ado_type = adDouble;
      break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      column.kind = CellKind::Date, column.ado_type = adDBTimeStamp;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      column.kind = CellKind::Binary, column.ado_type = adVarBinary;
      break;
    case SQL_LONGVARBINARY:
      column.kind = CellKind::Binary, column.ado_type = adLongVarBinary;
      break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      column.kind = CellKind::Text, column.ado_type = adLongVarWChar;
      break;
    // Types without a case of their own, such as SQL_GUID or SQL_TYPE_TIME, are read as text,
    // which leaves the conversion to the driver.
    default:
      column.kind = CellKind::Text, column.ado_type = adVarWChar;
      break;
  }
}

std::wstring TextAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  // This call takes the buffer size in bytes, whereas SQLDescribeColW in Load takes it in
  // characters, so sizeof and std::size cannot be swapped.
  SQLRETURN rc = SQLColAttributeW(statement, column, field, buffer, sizeof(buffer), &length, nullptr);
  if (!OdbcOk(rc)) return {};
  return reinterpret_cast<const wchar_t*>(buffer);
}

}  // namespace

// Adds bytes to the open cell, which runs from cell_begin_ to the end of the last block until
// Finish closes it. A cell must be contiguous within one block, because its handle names one block
// and one offset.
void CellBytes::Append(const uint8_t* data, size_t length) {
  if (blocks_.empty()) blocks_.emplace_back();
  std::vector<uint8_t>* block = &blocks_.back();
  // A cell that began its block grows there whatever its size; another moves to a new block
  // when the rest of this one cannot take it.
  if (cell_begin_ > 0 && block->size() + length > kBlockSize) {
    // The part already appended has to move along. Say the open cell began at 60000 and holds 3000
    // bytes when the next piece does not fit: those 3000 are copied to the new block, the old
    // block is cut back to 60000, and the cell now begins at 0.
    const size_t so_far = block->size() - cell_begin_;
    std::vector<uint8_t> next;
    next.reserve(std::max(kBlockSize, so_far + length));
    next.assign(block->begin() + static_cast<std::ptrdiff_t>(cell_begin_), block->end());
    blocks_.push_back(std::move(next));
    // push_back may have reallocated blocks_, so the earlier pointer can be dead and the previous
    // block is looked up again.
    block = &blocks_[blocks_.size() - 2];
    block->resize(cell_begin_);
    block = &blocks_.back();
    cell_begin_ = 0;
  }
  const size_t needed = block->size() + length;
  if (needed > block->capacity() && needed <= kBlockSize) {  // a block holds no more than it may need
    block->reserve(std::min(kBlockSize, std::max(needed, 2 * block->capacity())));
  }
  block->insert(block->end(), data, data + length);
}

// Closes the open cell and packs its handle: block index on top, then offset, then length, the
// last two kBits wide each. Without this call the next Append would extend the same cell.
uint64_t CellBytes::Finish() {
  if (blocks_.empty()) blocks_.emplace_back();
  const std::vector<uint8_t>& block = blocks_.back();
  const uint64_t length = block.size() - cell_begin_;
  // An empty cell may follow a cell larger than a block, past the offsets' bits: it needs none.
  const uint64_t offset = length ? cell_begin_ : 0;
  // A length of kWholeBlock or more is stored as kWholeBlock, so in such a handle the field is a
  // marker and not the true length.
  const uint64_t cell = (static_cast<uint64_t>(blocks_.size() - 1) << (2 * kBits)) | (offset << kBits) |
                        (length < kWholeBlock ? length : kWholeBlock);
  cell_begin_ = block.size();
  return cell;
}

void Snapshot::Clear() {
  columns_.clear();
  cells_.clear();
  rows_ = 0;
}

// Replaces what was held with the whole result set. After a failure the cells read so far remain
// and rows_ counts only complete rows, so the leading columns may hold one value more than rows_.
HRESULT Snapshot::Load(SQLHSTMT statement, const std::vector<std::wstring>& secrets, Failure& failure) {
  Clear();
  SQLSMALLINT count = 0;
  if (!OdbcOk(SQLNumResultCols(statement, &count))) {
    failure = OdbcFailure(SQL_HANDLE_STMT, statement, secrets, L"SQLNumResultCols");
    return failure.hr;
  }
  columns_.resize(count);
  cells_.resize(count);
  for (SQLSMALLINT c = 0; c < count; ++c) {
    ColumnInfo& column = columns_[c];
    SQLWCHAR name[512] = {};
    SQLSMALLINT name_length = 0;
    SQLRETURN rc = SQLDescribeColW(statement, c + 1, name, SQLSMALLINT(std::size(name)), &name_length, &column.sql_type,
                                   &column.size, &column.digits, &column.nullable);
    if (!OdbcOk(rc)) {
      failure = OdbcFailure(SQL_HANDLE_STMT, statement, secrets, L"SQLDescribeColW");
      return failure.hr;
    }
    column.name = reinterpret_cast<const wchar_t*>(name);
    column.base_table = TextAttribute(statement, c + 1, SQL_DESC_BASE_TABLE_NAME);
    column.base_column = TextAttribute(statement, c + 1, SQL_DESC_BASE_COLUMN_NAME);
    if (column.base_column.empty()) column.base_column = column.name;
    Describe(column.sql_type, column);
  }

  std::vector<uint8_t> chunk(kChunk);
  SQLRETURN rc;
  while (OdbcOk(rc = SQLFetch(statement))) {
    // Columns are read left to right because many drivers do not let SQLGetData go back to an
    // earlier column of the row.
    for (SQLSMALLINT c = 0; c < count; ++c) {
      ColumnCells& cells = cells_[c];
      const CellKind kind = columns_[c].kind;
      SQLLEN indicator = 0;
      bool is_null = false;
      if (kind == CellKind::Text || kind == CellKind::Binary) {
        // Read until the driver has no more: some drivers report a size smaller than the data.
        const SQLSMALLINT c_type = kind == CellKind::Text ? SQL_C_WCHAR : SQL_C_BINARY;
        // The driver ends each piece of text with a two-byte null, so a full buffer carries 16382
        // bytes of text but 16384 of binary.
        const SQLLEN usable = kind == CellKind::Text ? kChunk - 2 : kChunk;
        for (bool first = true;; first = false) {
          // Each call continues where the last one stopped, and the indicator gives the bytes that
          // were left before it. Text of 20000 bytes first reports 20000, over 16382, so 16382 are
          // kept and the loop goes on; the next call reports 3618, which fits and ends it.
          SQLRETURN got = SQLGetData(statement, c + 1, c_type, chunk.data(), kChunk, &indicator);
          if (got == SQL_NO_DATA) break;
          if (!OdbcOk(got)) {
            failure = OdbcFailure(SQL_HANDLE_STMT, statement, secrets, L"SQLGetData");
            return failure.hr;
          }
          if (indicator == SQL_NULL_DATA) {
            // Only a null on the first call makes the cell null; a later one just ends the data
            // already collected.
            is_null = first;
            break;
          }
          // With SQL_NO_TOTAL the driver cannot tell what is left, so the buffer counts as full
          // and reading goes on.
          const bool complete = indicator != SQL_NO_TOTAL && indicator <= usable;
          const size_t length = complete ? static_cast<size_t>(indicator) : size_t(usable);
          cells.bytes.Append(chunk.data(), length);
          if (complete) break;
        }
        // A null cell is finished too, as an empty one, so that values gets one entry per row and
        // can be indexed by row number.
        cells.values.push_back(cells.bytes.Finish());
      } else {
        // Each fixed-size kind ends up in one 64-bit word: integers sign-extended, doubles and
        // dates by their bit pattern. ToVariant and ToFilterCell undo this by kind, so the
        // encoding must change in all three together.
        int64_t fixed = 0;
        SQLRETURN got;
        if (kind == CellKind::Int32 || kind == CellKind::Boolean) {
          int32_t value = 0;
          got = SQLGetData(statement, c + 1, SQL_C_SLONG, &value, sizeof value, &indicator);
          fixed = value;
        } else if (kind == CellKind::Int64) {
          got = SQLGetData(statement, c + 1, SQL_C_SBIGINT, &fixed, sizeof fixed, &indicator);
        } else if (kind == CellKind::Real) {
          double value = 0;
          got = SQLGetData(statement, c + 1, SQL_C_DOUBLE, &value, sizeof value, &indicator);
          std::memcpy(&fixed, &value, 8);
        } else {
          SQL_TIMESTAMP_STRUCT ts{};
          got = SQLGetData(statement, c + 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
          double value = TimestampToDate(ts);
          std::memcpy(&fixed, &value, 8);
        }
        if (!OdbcOk(got)) {
          failure = OdbcFailure(SQL_HANDLE_STMT, statement, secrets, L"SQLGetData");
          return failure.hr;
        }
        is_null = indicator == SQL_NULL_DATA;
        cells.values.push_back(static_cast<uint64_t>(fixed));
      }
      cells.nulls.push_back(is_null ? 1 : 0);
    }
    ++rows_;
  }
  if (rc != SQL_NO_DATA) {
    failure = OdbcFailure(SQL_HANDLE_STMT, statement, secrets, L"SQLFetch");
    return failure.hr;
  }
  for (auto& cells : cells_) {
    cells.values.shrink_to_fit();
    cells.bytes.shrink_to_fit();
    cells.nulls.shrink_to_fit();
  }
  return S_OK;
}

void Snapshot::Prefetch(size_t column, size_t row) const {
  const CellKind kind = columns_[column].kind;
  if ((kind != CellKind::Text && kind != CellKind::Binary) || IsNull(column, row)) return;
  size_t length = 0;
  const uint8_t* data = Data(column, row, length);
  // The first 4 KB at most: a larger cell is read long enough for the hardware to run ahead.
  for (size_t at = 0; at < length && at < 4096; at += 64) __builtin_prefetch(data + at);
}

// Text is counted in UTF-16 units and binary in bytes: "hello" takes 10 bytes and gives 5. A null
// gives 0, just like an empty string.
size_t Snapshot::ActualSize(size_t column, size_t row) const {
  if (IsNull(column, row)) return 0;
  const CellKind kind = columns_[column].kind;
  if (kind != CellKind::Text && kind != CellKind::Binary) return kind == CellKind::Int32 ? 4 : 8;
  size_t length = 0;
  Data(column, row, length);
  return kind == CellKind::Text ? length / 2 : length;
}

// The caller owns the string or array placed in out and frees it with VariantClear. VariantInit
// does not release earlier contents, so out must not hold anything that still needs freeing.
HRESULT Snapshot::ToVariant(size_t column, size_t row, VARIANT* out) const {
  VariantInit(out);
  if (IsNull(column, row)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  const CellKind kind = columns_[column].kind;
  if (kind == CellKind::Text || kind == CellKind::Binary) {
    size_t length = 0;
    const uint8_t* data = Data(column, row, length);
    if (kind == CellKind::Text) {
      out->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(data), static_cast<UINT>(length / 2));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      // The type is set only once the allocation has worked, so on E_OUTOFMEMORY out is still
      // VT_EMPTY.
      out->vt = VT_BSTR;
      return S_OK;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (!array) return E_OUTOFMEMORY;
    if (length) std::memcpy(array->pvData, data, length);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
  }
  const auto fixed = static_cast<int64_t>(cells_[column].values[row]);
  switch (kind) {
    case CellKind::Int32:
      out->vt = VT_I4, out->lVal = static_cast<LONG>(fixed);
      break;
    case CellKind::Int64:
      out->vt = VT_I8, out->llVal = fixed;
      break;
    case CellKind::Boolean:
      out->vt = VT_BOOL, out->boolVal = fixed ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case CellKind::Real:
      out->vt = VT_R8, std::memcpy(&out->dblVal, &fixed, 8);
      break;
    default:
      out->vt = VT_DATE, std::memcpy(&out->date, &fixed, 8);
      break;
  }
  return S_OK;
}

// The text is a view into the snapshot's own bytes, not a copy, so it must not be used after Clear
// or another Load. A binary cell carries only its kind, and a null gives the default cell.
filter::Cell Snapshot::ToFilterCell(size_t column, size_t row) const {
  filter::Cell cell;
  if (IsNull(column, row)) return cell;
  const CellKind kind = columns_[column].kind;
  if (kind == CellKind::Text || kind == CellKind::Binary) {
    size_t length = 0;
    const uint8_t* data = Data(column, row, length);
    cell.kind = kind == CellKind::Text ? filter::Cell::Kind::Text : filter::Cell::Kind::Binary;
    if (kind == CellKind::Text) {
      cell.text = std::u16string_view(reinterpret_cast<const char16_t*>(data), length / 2);
    }
    return cell;
  }
  const auto fixed = static_cast<int64_t>(cells_[column].values[row]);
  cell.kind = kind == CellKind::Date ? filter::Cell::Kind::Date : filter::Cell::Kind::Number;
  if (kind == CellKind::Real || kind == CellKind::Date) {
    std::memcpy(&cell.number, &fixed, 8);
  } else {
    cell.number = static_cast<double>(fixed);
  }
  return cell;
}

// The text of the result points into scratch, which must outlive the cell and stay unchanged while
// it is in use. A value that cannot be converted gives the same default cell as a null.
filter::Cell VariantToFilterCell(const VARIANT& value, filter::ColumnKind kind, std::u16string& scratch) {
  filter::Cell cell;
  if (IsNullValue(value)) return cell;
  VARIANT converted;
  VariantInit(&converted);
  switch (kind) {
    case filter::ColumnKind::Text:
      if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_BSTR))) {
        scratch.assign(reinterpret_cast<const char16_t*>(converted.bstrVal), SysStringLen(converted.bstrVal));
        cell.kind = filter::Cell::Kind::Text;
        cell.text = scratch;
      }
      break;
    case filter::ColumnKind::Number:
    case filter::ColumnKind::Boolean:
    case filter::ColumnKind::Date:
      if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_R8))) {
        cell.kind = kind == filter::ColumnKind::Date ? filter::Cell::Kind::Date : filter::Cell::Kind::Number;
        cell.number = converted.dblVal;
      }
      break;
    case filter::ColumnKind::Binary:
      cell.kind = filter::Cell::Kind::Binary;
      break;
  }
  VariantClear(&converted);
  return cell;
}

// Returns the name after the first unquoted word FROM as written, with its quotes and qualifiers:
// SELECT a FROM dbo.[Order Items] o gives dbo.[Order Items]. The result is empty when there is no
// FROM, when a quote before it is never closed, or when a bracketed subquery follows.
std::wstring TableAfterFrom(const std::wstring& sql) {
  auto is_word = [](wchar_t c) { return iswalnum(c) || c == L'_'; };
  for (size_t i = 0; i < sql.size(); ++i) {
    const wchar_t c = sql[i];
    if (c == L'\'' || c == L'"') {  // skip a literal or a quoted name
      size_t close = sql.find(c, i + 1);
      if (close == std::wstring::npos) return {};
      i = close;
      continue;
    }
    if (i + 4 > sql.size() || _wcsnicmp(sql.c_str() + i, L"FROM", 4) != 0) continue;
    // FROM must stand alone, so neither valid_from nor fromage matches.
    if ((i > 0 && is_word(sql[i - 1])) || (i + 4 < sql.size() && is_word(sql[i + 4]))) continue;
    size_t start = i + 4;
    while (start < sql.size() && iswspace(sql[start])) ++start;
    size_t end = start;
    while (end < sql.size()) {
      const wchar_t e = sql[end];
      if (e == L'"' || e == L'[' || e == L'`') {
        // A quoted part is taken whole, spaces included, and the scan goes on behind it, so [a].[b
        // c] stays one name. Without a closing mark the rest of the text is taken.
        const wchar_t close = e == L'[' ? L']' : e;
        size_t stop = sql.find(close, end + 1);
        end = stop == std::wstring::npos ? sql.size() : stop + 1;
        continue;
      }
      if (iswspace(e) || e == L',' || e == L';' || e == L')' || e == L'(') break;
      ++end;
    }
    return sql.substr(start, end - start);
  }
  return {};
}

// Gives the day count used by VT_DATE, with the time of day as the fraction: 1900-01-01 12:00
// becomes 2.5. Fractions of a second are dropped, and a zero month or day counts as 1.
double TimestampToDate(const SQL_TIMESTAMP_STRUCT& ts) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(ts.year);
  time.wMonth = ts.month ? ts.month : 1;
  time.wDay = ts.day ? ts.day : 1;
  time.wHour = ts.hour;
  time.wMinute = ts.minute;
  time.wSecond = ts.second;
  double date = 0;
  SystemTimeToVariantTime(&time, &date);
  return date;
}

// The reverse of TimestampToDate, used for binding. The fraction field stays 0, so the result is
// in whole seconds.
SQL_TIMESTAMP_STRUCT DateToTimestamp(double date) {
  SYSTEMTIME time{};
  VariantTimeToSystemTime(date, &time);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(time.wYear);
  ts.month = time.wMonth;
  ts.day = time.wDay;
  ts.hour = time.wHour;
  ts.minute = time.wMinute;
  ts.second = time.wSecond;
  return ts;
}

}  // namespace adoodbc
