// ADODB.Recordset. The whole result is read at Open, walked, filtered and extended on the client;
// Update and UpdateBatch store the added rows through bound parameters. What the cursor lets a
// client do follows ADO: a client-side cursor is static (exact RecordCount, any movement); a
// server-side forward-only one has no RecordCount (-1), moves forward only, and MoveFirst runs
// its source again.
#include <cwchar>

#include "objects.h"

namespace adoodbc {

// {6F4E9C51-3B0A-4C1E-9B7D-2A41C0D5E702}
const IID Recordset::kSelfIid = {0x6f4e9c51, 0x3b0a, 0x4c1e, {0x9b, 0x7d, 0x2a, 0x41, 0xc0, 0xd5, 0xe7, 0x02}};

// The filter starts as VT_I4 holding adFilterNone, the one state HasFilter() takes as no filter.
// CloseCursor() and KeepFilter() return to the same pair.
Recordset::Recordset() : fields_(*this) {
  VariantInit(&filter_);
  filter_.vt = VT_I4;
  filter_.lVal = adFilterNone;
}

// Client rows hold plain VARIANTs that are freed only by an explicit VariantClear, so they are
// cleared here before the vector goes.
Recordset::~Recordset() {
  ClearClientRows(false);
  VariantClear(&filter_);
}

HRESULT Recordset::QueryInterface(REFIID iid, void** out) {
  if (SUCCEEDED(QuerySelf(this, iid, out))) return S_OK;
  return ComObject::QueryInterface(iid, out);
}

// The older recordset interfaces are each a base of the next, so a client that asks for an earlier
// one is served by the same object.
bool Recordset::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADORecordset || iid == IID_IADORecordset21 || iid == IID_IADORecordset20 ||
         iid == IID_IADORecordset15 || iid == IID_IADO10StdObject;
}

// With `only_unstored` the rows already inserted stay: the snapshot was read before they were
// added, so until a requery this vector is the one place they can be seen. A kept row is moved
// whole, its VARIANTs with it, and must not be cleared; a dropped row has each value freed first.
void Recordset::ClearClientRows(bool only_unstored) {
  std::vector<ClientRow> kept;
  for (auto& row : client_rows_) {
    if (only_unstored && row.stored) {
      kept.push_back(std::move(row));
      continue;
    }
    for (auto& value : row.values) VariantClear(&value);
  }
  client_rows_ = std::move(kept);
}

// Goes back to the unfiltered view at row 0. `pos_` counts visible rows: -1 is before the first, 0
// to VisibleRows() - 1 is a row, VisibleRows() is past the end. An empty recordset also stands at
// 0, so BOF and EOF test the row count as well.
void Recordset::ResetView() {
  filtered_ = false;
  view_.clear();
  pos_ = 0;
}

// Keeps the Field objects a client may hold: the same columns keep their objects across Requery.
void Recordset::SyncFieldObjects() {
  // Only the number of columns and their names in order are compared, so a column that merely
  // changed its type keeps its Field object. The sizes are compared first, which keeps
  // field_names_[i] in range.
  const auto& columns = snapshot_.columns();
  bool same = field_objects_.size() == columns.size();
  for (size_t i = 0; same && i < columns.size(); ++i) {
    same = field_names_[i] == columns[i].name;
  }
  if (same) return;
  // Made aside first: running out of memory half way leaves the objects as they were.
  std::vector<std::unique_ptr<Field>> made;
  std::vector<std::wstring> names;
  for (size_t i = 0; i < columns.size(); ++i) {
    made.emplace_back(NewObject<Field>(*this, i));
    names.push_back(columns[i].name);
  }
  // Room is reserved before anything moves, so the pushes below cannot fail half way. Replaced
  // objects are retired rather than destroyed, because a client may still hold a pointer to one.
  retired_fields_.reserve(retired_fields_.size() + field_objects_.size());
  for (auto& field : field_objects_) retired_fields_.push_back(std::move(field));
  field_objects_ = std::move(made);
  field_names_ = std::move(names);
}

// The name need not end in a null, as the filter passes a slice of its criteria text. Lengths are
// compared first, then the characters without regard to case. With duplicate names the leftmost
// column wins; -1 means no such column.
long Recordset::FindColumn(const wchar_t* name, size_t length) const {
  const auto& columns = snapshot_.columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name.size() == length && _wcsnicmp(columns[i].name.c_str(), name, length) == 0)
      return static_cast<long>(i);
  }
  return -1;
}

// Runs the source and reads its whole result before `statement` is freed on return, so no driver
// handle outlives this call. Both callers, OpenResolved() and Reload(), hold a guard that closes
// the cursor if this fails or throws, for instance in SyncFieldObjects() after open_ is set.
HRESULT Recordset::Execute(Failure& failure, SQLLEN* affected) {
  std::vector<ParameterInput> inputs;
  if (command_) inputs = command_->Inputs();
  Statement statement;
  // A command's own CommandTimeout, as ADO hands it to the provider; else the connection's.
  HRESULT hr = connection_->Run(sql_, inputs, statement, failure, command_ ? command_->timeout() : -1);
  if (FAILED(hr)) return hr;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(statement.get(), &columns);
  if (columns == 0) {  // a statement without rows leaves the recordset closed
    SQLLEN count = -1;
    // The count starts at -1 so that a driver which gives none reports unknown instead of zero
    // rows.
    SQLRowCount(statement.get(), &count);
    if (affected) *affected = count;
    snapshot_.Clear();
    open_ = false;
    return S_OK;
  }
  hr = snapshot_.Load(statement.get(), connection_->secrets(), failure);
  if (FAILED(hr)) {
    snapshot_.Clear();
    return connection_->NoteProviderErrors(failure);
  }
  // A statement that returned rows has no affected count, which is told as -1.
  if (affected) *affected = -1;
  open_ = true;
  SyncFieldObjects();
  return S_OK;
}

// The common end of every way to open. The order matters: source and connection are stored first,
// then the cursor settings are settled, then old rows and view are dropped, and only then is the
// source run. Errors found before the guard is set leave the state of the closed recordset alone,
// apart from what was already assigned.
HRESULT Recordset::OpenResolved(const std::wstring& sql, ComPtr<Command> command, ComPtr<Connection> connection,
                                CursorTypeEnum cursor_type, LockTypeEnum lock_type, SQLLEN* affected) {
  if (open_) return Error(kObjectOpen);
  if (!connection || !connection->is_open()) return Error(kNoConnection);
  if (sql.empty()) return Error(kInvalidArgument, L"the recordset has no source");
  sql_ = sql;
  command_ = std::move(command);
  connection_ = std::move(connection);
  // The connection's cursor location unless the recordset was given its own; a client-side
  // cursor is static whatever type was asked for, as ADO substitutes it.
  if (!cursor_location_given_) {
    // Any location other than adUseClient counts as server-side. While the client has given no
    // location of its own, this is worked out again at each Open, so it follows the connection.
    cursor_location_ = connection_->cursor_location() == adUseClient ? adUseClient : adUseServer;
  }
  if (cursor_type != adOpenUnspecified) cursor_type_ = cursor_type;
  if (cursor_location_ == adUseClient) cursor_type_ = adOpenStatic;
  if (lock_type != adLockUnspecified) lock_type_ = lock_type;
  // Row numbers depend on the snapshot's size, so client rows and view from an earlier result must
  // go before a new one is loaded.
  ClearClientRows(false);
  ResetView();
  // CloseCursor() also resets the filter, so an Open that fails drops a Filter set beforehand.
  UndoUnlessKept closed([this] { CloseCursor(); });  // no rows read in part, whatever fails
  Failure failure;
  HRESULT hr = Execute(failure, affected);
  if (SUCCEEDED(hr) && open_ && HasFilter()) hr = ReapplyFilter(failure);  // a Filter set while closed
  if (FAILED(hr)) return Error(failure);
  closed.Keep();
  return S_OK;
}

HRESULT Recordset::Open(VARIANT source, VARIANT connection, CursorTypeEnum cursor_type, LockTypeEnum lock_type, LONG) {
  if (open_) return Error(kObjectOpen);
  std::wstring sql;
  ComPtr<Command> command;
  // Without a Source argument the recordset's own source is used: the text or Command given
  // through the Source property or by the previous Open.
  if (IsMissing(source)) {
    sql = sql_;
    command = command_;
  } else if (!VariantText(source, sql)) {
    command = UnwrapVariant<Command>(source);
    if (!command) return Error(kInvalidArgument, L"Source must be query text or a Command");
  }
  // A Command's text is read at this moment, so a change made to it since it was assigned as
  // Source takes effect.
  if (command) sql = command->text();

  // As ADO: without a connection that is the error, whether or not there is a source.
  ComPtr<Connection> active = connection_;
  if (!IsMissing(connection) && connection.vt != VT_NULL) {
    Failure failure;
    if (FAILED(ConnectionFromVariant(connection, active, failure))) return Error(failure);
  } else if (command && command->connection()) {
    active = command->connection();
  }
  return OpenResolved(sql, command, active, cursor_type, lock_type, nullptr);
}

// Shared by Requery and by MoveFirst on a forward-only cursor. The filter is left in place while
// the source runs and is then evaluated over the new rows; only a failure, through CloseCursor(),
// resets it. Rows added but not yet stored are lost.
HRESULT Recordset::Reload(Failure& failure) {
  // A failure, also an allocation that fails while the rows are read, leaves the recordset as
  // Close and Open would leave it: closed, until the client opens it again.
  UndoUnlessKept closed([this] { CloseCursor(); });
  if (!connection_ || !connection_->is_open()) {
    failure = Failure::Ado(kNoConnection);
    return failure.hr;
  }
  ClearClientRows(false);
  ResetView();
  // Execute() sets this again only once all rows are in. A source that now returns no rows leaves
  // it false.
  open_ = false;
  HRESULT hr = Execute(failure, nullptr);
  if (SUCCEEDED(hr) && open_ && HasFilter()) hr = ReapplyFilter(failure);
  if (SUCCEEDED(hr)) closed.Keep();
  return hr;
}

HRESULT Recordset::Requery(LONG) {
  if (!open_) return Error(kObjectClosed);
  Failure failure;
  return FAILED(Reload(failure)) ? Error(failure) : S_OK;
}

// Drops rows, view and filter but keeps source, connection and Field objects, so that an Open
// without arguments can run the same source again and SyncFieldObjects() can reuse the objects.
void Recordset::CloseCursor() {
  open_ = false;
  ClearClientRows(false);
  ResetView();
  snapshot_.Clear();
  VariantClear(&filter_);
  filter_.vt = VT_I4;
  filter_.lVal = adFilterNone;
}

HRESULT Recordset::Close() {
  if (!open_) return Error(kObjectClosed);
  CloseCursor();
  return S_OK;
}

// ---- position -------------------------------------------------------------------------------

HRESULT Recordset::get_RecordCount(ADO_LONGPTR* count) {
  if (!count) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  *count = ForwardOnly() ? -1 : static_cast<ADO_LONGPTR>(VisibleRows());
  return S_OK;
}

// True at -1 and also for an empty recordset, where get_EOF() is true as well.
HRESULT Recordset::get_BOF(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  *value = (VisibleRows() == 0 || pos_ < 0) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Recordset::get_EOF(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  *value = (VisibleRows() == 0 || pos_ >= static_cast<long>(VisibleRows())) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Positions are told from 1 and within the filtered view: when the view holds snapshot rows 4 and
// 9, row 9 is position 2.
HRESULT Recordset::get_AbsolutePosition(PositionEnum_Param* value) {
  if (!value) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  if (ForwardOnly()) {
    *value = adPosUnknown;
  } else if (VisibleRows() == 0 || pos_ < 0) {
    *value = adPosBOF;
  } else if (!HasCurrent()) {
    *value = adPosEOF;
  } else {
    *value = static_cast<PositionEnum_Param>(pos_ + 1);
  }
  return S_OK;
}

HRESULT Recordset::MoveNext() {
  if (!open_) return Error(kObjectClosed);
  // The step from the last row to the end is allowed, the one after it is not. With three rows,
  // pos_ 2 goes to 3 (EOF) and the next call fails. An empty recordset fails at once, as 0 >= 0.
  if (pos_ >= static_cast<long>(VisibleRows())) return Error(kNoCurrentRecord);
  ++pos_;
  return S_OK;
}

HRESULT Recordset::MovePrevious() {
  if (!open_) return Error(kObjectClosed);
  if (ForwardOnly()) return Error(kNotSupported, L"forward-only recordset");
  // From EOF this reaches the last row, and from the first row it reaches -1, which is BOF. Only a
  // further step back is an error.
  if (pos_ < 0 || VisibleRows() == 0) return Error(kNoCurrentRecord);
  --pos_;
  return S_OK;
}

HRESULT Recordset::MoveFirst() {
  if (!open_) return Error(kObjectClosed);
  // A forward-only cursor cannot go back: its source runs again, as ADO documents.
  Failure failure;
  // The source is run again even when the cursor still stands on the first row. A failed run has
  // already closed the recordset by the time the error is returned.
  if (ForwardOnly() && FAILED(Reload(failure))) return Error(failure);
  // As ADO does: an empty recordset (BOF and EOF both true) has no first record to move to.
  if (VisibleRows() == 0) return Error(kNoCurrentRecord);
  pos_ = 0;
  return S_OK;
}

HRESULT Recordset::MoveLast() {
  if (!open_) return Error(kObjectClosed);
  if (ForwardOnly()) return Error(kNotSupported, L"forward-only recordset");
  if (VisibleRows() == 0) return Error(kNoCurrentRecord);
  pos_ = static_cast<long>(VisibleRows()) - 1;
  return S_OK;
}

// Moving beyond either end stops just outside it. With 5 rows and pos_ 3, a count of 10 gives
// target 13, cut to 5 (EOF); with pos_ 1, a count of -4 gives -3, cut to -1 (BOF). Only a move
// further out from an end already reached is an error, and a count of 0 changes nothing.
HRESULT Recordset::Move(ADO_LONGPTR count, VARIANT) {
  if (!open_) return Error(kObjectClosed);
  if (count < 0 && ForwardOnly()) return Error(kNotSupported, L"forward-only recordset");
  const long rows = static_cast<long>(VisibleRows());
  if ((count > 0 && pos_ >= rows) || (count < 0 && pos_ < 0)) return Error(kNoCurrentRecord);
  const ADO_LONGPTR target = pos_ + count;
  pos_ = target < 0 ? -1 : (target > rows ? rows : static_cast<long>(target));
  return S_OK;
}

// ---- cells ----------------------------------------------------------------------------------

HRESULT Recordset::CellValue(size_t column, VARIANT* value) {
  if (!value) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  if (!HasCurrent()) return Error(kNoCurrentRecord);
  // pos_ is a place in the view, while `row` numbers all rows: the snapshot's first, then the
  // client's in the order they were added. With 100 snapshot rows, row 102 is client_rows_[2]. The
  // same split is used throughout.
  const size_t row = RowAt(static_cast<size_t>(pos_));
  HRESULT hr;
  if (row < snapshot_.rows()) {
    hr = snapshot_.ToVariant(column, row, value);
    // Rows are mostly read in order: the next row's cell is on its way from memory while the
    // client works on this one (a walk over a snapshot larger than the caches waited for memory
    // at every row).
    const size_t next = static_cast<size_t>(pos_) + 1;
    if (next < VisibleRows() && RowAt(next) < snapshot_.rows()) snapshot_.Prefetch(column, RowAt(next));
  } else {
    const VARIANT& cell = client_rows_[row - snapshot_.rows()].values[column];
    VariantInit(value);
    // VT_EMPTY marks a field of an added row that was never written. The client sees NULL, but the
    // cell keeps its mark because InsertPending() leaves such columns out.
    if (cell.vt == VT_EMPTY) {
      value->vt = VT_NULL;
      hr = S_OK;
    } else {
      hr = VariantCopy(value, const_cast<VARIANT*>(&cell));
    }
  }
  return FAILED(hr) ? Error(hr, L"the value could not be copied") : S_OK;
}

HRESULT Recordset::CellSize(size_t column, ADO_LONGPTR* size) {
  if (!size) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  if (!HasCurrent()) return Error(kNoCurrentRecord);
  const size_t row = RowAt(static_cast<size_t>(pos_));
  if (row < snapshot_.rows()) {
    *size = static_cast<ADO_LONGPTR>(snapshot_.ActualSize(column, row));
    return S_OK;
  }
  const VARIANT& cell = client_rows_[row - snapshot_.rows()].values[column];
  *size = 0;
  // Text is measured in UTF-16 units and not in bytes; a null BSTR counts as 0.
  if (cell.vt == VT_BSTR) *size = static_cast<ADO_LONGPTR>(SysStringLen(cell.bstrVal));
  if (cell.vt == (VT_ARRAY | VT_UI1) && cell.parray) {
    *size = static_cast<ADO_LONGPTR>(cell.parray->rgsabound[0].cElements);
  }
  if (cell.vt == VT_I4) *size = 4;
  return S_OK;
}

HRESULT Recordset::SetCellValue(size_t column, const VARIANT& value) {
  if (!open_) return Error(kObjectClosed);
  if (!HasCurrent()) return Error(kNoCurrentRecord);
  const size_t row = RowAt(static_cast<size_t>(pos_));
  // Snapshot rows are read-only here, and an added row becomes so once its INSERT is done, since a
  // later write would never reach the database: only INSERTs are ever sent.
  if (row < snapshot_.rows() || client_rows_[row - snapshot_.rows()].stored) {
    return Error(kNotSupported, L"only rows added with AddNew can be written");
  }
  VARIANT copy;
  // The new value is copied before the old one is freed, so a value that cannot be copied leaves
  // the cell as it was.
  HRESULT hr = CopyByValue(value, &copy);
  if (FAILED(hr)) return Error(kInvalidArgument, L"the value cannot be stored");
  // The two kinds of empty differ when the row is stored: VT_NULL sends an explicit NULL, while
  // VT_EMPTY omits the column and lets the database apply its default.
  if (copy.vt == VT_EMPTY) copy.vt = VT_NULL;  // written but empty: stored as NULL
  VARIANT& cell = client_rows_[row - snapshot_.rows()].values[column];
  VariantClear(&cell);
  // A plain struct assignment hands the copy's string or array to the cell, so `copy` must not be
  // cleared here.
  cell = copy;
  return S_OK;
}

// ---- adding rows ----------------------------------------------------------------------------

HRESULT Recordset::AddNew(VARIANT field_list, VARIANT values) {
  if (!open_) return Error(kObjectClosed);
  if (lock_type_ == adLockReadOnly) return Error(kNotSupported, L"the recordset is read-only");
  if (!IsMissing(field_list) || !IsMissing(values)) {
    return Error(kInvalidArgument, L"AddNew takes no field list here: write the fields' values");
  }
  // In immediate mode a row still being added is stored before the next one, as ADO does.
  const ClientRow* editing = CurrentClientRow();
  if (lock_type_ != adLockBatchOptimistic && editing && editing->editing) {
    // If that row cannot be stored, AddNew stops with its error and the row stays current, so its
    // values can be corrected or cancelled.
    if (HRESULT hr = Update(MissingArgument(), MissingArgument()); FAILED(hr)) return hr;
  }
  ClientRow row;
  row.values.resize(snapshot_.columns().size());
  // All fields start as VT_EMPTY, that is, not written.
  for (auto& value : row.values) VariantInit(&value);
  client_rows_.push_back(std::move(row));
  const size_t id = TotalRows() - 1;
  // The new row joins a filtered view without being tested against the criteria; otherwise it
  // could not be current while its fields are filled in. With 10 snapshot rows and 2 earlier
  // client rows its number is 12, and in a view of 3 rows it stands at place 3.
  if (filtered_) view_.push_back(id);
  pos_ = static_cast<long>(VisibleRows()) - 1;
  return S_OK;
}

// The pointer leads into client_rows_ and is good only until that vector changes, so it must be
// fetched again after AddNew or ClearClientRows(). Null means no current row, or one from the
// snapshot.
Recordset::ClientRow* Recordset::CurrentClientRow() {
  if (!HasCurrent()) return nullptr;
  const size_t row = RowAt(static_cast<size_t>(pos_));
  return row < snapshot_.rows() ? nullptr : &client_rows_[row - snapshot_.rows()];
}

HRESULT Recordset::Update(VARIANT fields, VARIANT values) {
  if (!open_) return Error(kObjectClosed);
  if (lock_type_ == adLockReadOnly) return Error(kNotSupported, L"the recordset is read-only");
  if (!HasCurrent()) return Error(kNoCurrentRecord);
  if (!IsMissing(fields)) {
    HRESULT hr = fields_.Write(fields, values);
    if (FAILED(hr)) return hr;
  }
  // Looked up after the fields are written. Changing a snapshot row has already failed by then in
  // SetCellValue().
  ClientRow* row = CurrentClientRow();
  if (!row || !row->editing) return S_OK;     // nothing changed
  if (lock_type_ == adLockBatchOptimistic) {  // batch mode: kept on the client until UpdateBatch
    // The row is no longer being edited but is still not stored, so it counts as pending for
    // UpdateBatch() and for adFilterPendingRecords.
    row->editing = false;
    return S_OK;
  }
  return StorePending(adAffectCurrent);
}

HRESULT Recordset::CancelUpdate() {
  if (!open_) return Error(kObjectClosed);
  if (!HasCurrent()) return S_OK;
  const size_t row = RowAt(static_cast<size_t>(pos_));
  // A row from the snapshot, or one already inserted, has nothing left to cancel.
  if (row < snapshot_.rows() || client_rows_[row - snapshot_.rows()].stored) return S_OK;
  return CancelBatch(adAffectCurrent);
}

HRESULT Recordset::CancelBatch(AffectEnum) {
  if (!open_) return Error(kObjectClosed);
  ClearClientRows(true);
  pos_ = 0;
  if (!filtered_) return S_OK;
  // The rows kept have moved up: evaluate the filter again over what is left.
  Failure failure;
  return FAILED(ReapplyFilter(failure)) ? Error(failure) : S_OK;
}

// The first column for which the driver names a base table decides, so for a join new rows go to
// the table of the first such column. If no column has one, the table is taken from the text of
// the source.
std::wstring Recordset::BaseTable() {
  for (const auto& column : snapshot_.columns()) {
    if (!column.base_table.empty()) return connection_->QuoteIdentifier(column.base_table);
  }
  return TableAfterFrom(sql_);
}

// Sends one INSERT for each unstored row in the order they were added and stops at the first
// failure. It marks nothing as stored: StorePending() does that once the outcome of the whole
// batch is certain.
HRESULT Recordset::InsertPending(bool only_current, Failure& failure) {
  const std::wstring table = BaseTable();
  if (table.empty()) {
    failure = {E_FAIL, L"The table to store the new rows in is not known from the source.", {}};
    return failure.hr;
  }
  const auto& columns = snapshot_.columns();
  // SIZE_MAX matches no row number, so with no current row `only_current` inserts nothing.
  const size_t current = HasCurrent() ? RowAt(static_cast<size_t>(pos_)) : SIZE_MAX;
  for (size_t i = 0; i < client_rows_.size(); ++i) {
    ClientRow& row = client_rows_[i];
    if (row.stored || (only_current && snapshot_.rows() + i != current)) continue;
    std::wstring names, markers;
    std::vector<ParameterInput> inputs;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (row.values[c].vt == VT_EMPTY) continue;  // only the fields that were set
      if (!names.empty()) names += L", ", markers += L", ";
      names += connection_->QuoteIdentifier(columns[c].base_column);
      markers += L"?";
      ParameterInput input;
      input.value = row.values[c];  // not owned: BindParameters copies it
      input.type = columns[c].ado_type;
      inputs.push_back(input);
    }
    // Only names and placeholders go into the text; values travel as parameters. For columns Id,
    // Name and Age with the last two written, the list is Name, Age (quoted) with two markers. A
    // row with nothing written needs DEFAULT VALUES, because an empty column list is not valid
    // SQL.
    const std::wstring sql = names.empty() ? L"INSERT INTO " + table + L" DEFAULT VALUES"
                                           : L"INSERT INTO " + table + L" (" + names + L") VALUES (" + markers + L")";
    Statement statement;
    HRESULT hr = connection_->Run(sql, inputs, statement, failure);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Recordset::UpdateBatch(AffectEnum affect) {
  if (!open_) return Error(kObjectClosed);
  if (lock_type_ == adLockReadOnly) return Error(kNotSupported, L"the recordset is read-only");
  return StorePending(affect);
}

// Inserts first, ends the transaction next, and marks rows as stored last. When a batch fails and
// is rolled back, its rows therefore stay pending and can be sent again.
HRESULT Recordset::StorePending(AffectEnum affect) {
  if (!connection_ || !connection_->is_open()) return Error(kNoConnection);
  size_t pending = 0;
  for (const auto& row : client_rows_) pending += !row.stored;
  if (pending == 0) return S_OK;

  // All the rows in one transaction, unless the client runs its own. One row needs none: its
  // INSERT is atomic by itself, and a transaction would add a commit to every enrollment.
  Failure failure;
  // With three pending rows UpdateBatch opens a transaction; with one it does not. Update never
  // does, since adAffectCurrent stores a single row however many are waiting.
  const bool own_transaction = !connection_->in_transaction() && pending > 1 && affect != adAffectCurrent;
  if (own_transaction && FAILED(connection_->SetAutoCommit(false, failure))) return Error(failure);
  // Left by an exception (no memory for the next row) before the batch has ended: rolled back.
  UndoUnlessKept abandon([&] {
    if (own_transaction) connection_->AbandonTransaction();
  });
  HRESULT hr = InsertPending(affect == adAffectCurrent, failure);
  if (own_transaction) {
    Failure end_failure;
    // Commits if every INSERT succeeded and rolls back otherwise. When an INSERT had failed, its
    // error is the one reported, whatever the rollback returns.
    HRESULT end = connection_->EndTransaction(SUCCEEDED(hr), end_failure);
    if (SUCCEEDED(hr) && FAILED(end)) {
      hr = end, failure = end_failure;
      connection_->RollBackFailedCommit();
    }
    // Autocommit comes back on after success and failure alike, or later statements on this
    // connection would gather in a transaction the client never began.
    connection_->SetAutoCommit(true, end_failure);
    if (FAILED(hr)) connection_->NoteProviderErrors(failure);  // the statement's, not the clean-up's
  }
  // The transaction has ended by now, so an early return or an exception from here on must not
  // abandon it.
  abandon.Keep();
  if (FAILED(hr)) return Error(failure);
  const size_t current = HasCurrent() ? RowAt(static_cast<size_t>(pos_)) : SIZE_MAX;
  for (size_t i = 0; i < client_rows_.size(); ++i) {
    // Numbers in the view and rows in the vector do not move, so a stored row stays visible where
    // it was, even under a filter on pending records, until the filter is applied again.
    if (affect != adAffectCurrent || snapshot_.rows() + i == current) {
      client_rows_[i].stored = true;
      client_rows_[i].editing = false;
    }
  }
  return S_OK;
}

// ---- filter ---------------------------------------------------------------------------------

namespace {

// Filter's value as ADO takes it: criteria text, or one of the groups it supports here as a
// number. Anything else (VT_EMPTY among them) is 3001.
HRESULT ReadCriteria(const VARIANT& criteria, bool& is_text, std::wstring& text, long& group, Failure& failure) {
  // On success either `text` or `group` is set, and `is_text` tells which. The criteria are not
  // compiled here, so a syntax error shows only in ApplyFilter().
  is_text = VariantText(criteria, text);
  if (is_text) return S_OK;
  const VARIANT* v = &criteria;
  // Script clients often pass a variable by reference; one such level is followed. A number passed
  // by reference is handled by dropping the VT_BYREF bit from the type.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  VARIANT number;
  VariantInit(&number);
  const VARTYPE type = v->vt & ~VT_BYREF;
  // The type is tested before the conversion because VariantChangeType turns VT_EMPTY into 0,
  // which is adFilterNone, and an unset variable would then silently remove the filter.
  if (!IsIntegerType(type) || FAILED(VariantChangeType(&number, const_cast<VARIANT*>(v), 0, VT_I4)) ||
      (number.lVal != adFilterNone && number.lVal != adFilterPendingRecords && number.lVal != adFilterFetchedRecords)) {
    failure = Failure::Ado(kInvalidArgument, L"Filter takes criteria text or adFilterNone");
    return failure.hr;
  }
  group = number.lVal;
  return S_OK;
}

}  // namespace

bool Recordset::HasFilter() const { return !(filter_.vt == VT_I4 && filter_.lVal == adFilterNone); }

// Keeps `criteria` as the Filter property, or adFilterNone for no filter.
void Recordset::KeepFilter(const VARIANT& criteria, bool filtered) {
  // `criteria` must not be filter_ itself, as it would be cleared before it is copied;
  // ReapplyFilter() passes a copy for this reason.
  VariantClear(&filter_);
  if (filtered) {
    CopyByValue(criteria, &filter_);
  } else {
    filter_.vt = VT_I4;
    filter_.lVal = adFilterNone;
  }
}

// Evaluates the criteria once over all rows and keeps the matching row numbers in ascending order.
// Values written later do not change the view until the filter is applied again. The new view is
// built aside, so criteria that fail to compile leave the old filter, view and position in force.
HRESULT Recordset::ApplyFilter(const VARIANT& criteria, Failure& failure) {
  std::wstring text;
  bool is_text = false;
  long group = adFilterNone;
  if (FAILED(ReadCriteria(criteria, is_text, text, group, failure))) return failure.hr;
  std::vector<size_t> view;
  bool filtered = true;
  if (is_text && !text.empty()) {
    filter::Criteria compiled;
    std::u16string why;
    const auto& columns = snapshot_.columns();
    auto resolve = [&](std::u16string_view name) {
      long index = FindColumn(reinterpret_cast<const wchar_t*>(name.data()), name.size());
      filter::ColumnRef ref;
      ref.index = index;
      if (index >= 0) ref.kind = columns[size_t(index)].filter_kind();
      return ref;
    };
    filter::Status status = compiled.Compile(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()),
                                                                 text.size()),
                                             resolve, why);
    if (status != filter::Status::Ok) {
      failure = Failure::Ado(status == filter::Status::UnknownField ? kItemNotFound : kInvalidArgument,
                             std::wstring(reinterpret_cast<const wchar_t*>(why.c_str())));
      return failure.hr;
    }
    const size_t snapshot_rows = snapshot_.rows();
    std::u16string scratch;
    size_t row = 0;
    // `row` is captured by reference, so this one function serves every pass of the loop below and
    // reads from the snapshot or the client rows as the row number demands.
    auto cell = [&](int column) {
      if (row < snapshot_rows) return snapshot_.ToFilterCell(size_t(column), row);
      return VariantToFilterCell(client_rows_[row - snapshot_rows].values[size_t(column)],
                                 columns[size_t(column)].filter_kind(), scratch);
    };
    const std::function<filter::Cell(int)> cells = cell;
    for (row = 0; row < TotalRows(); ++row) {
      if (compiled.Matches(cells)) view.push_back(row);
    }
  } else if (!is_text && group == adFilterPendingRecords) {
    for (size_t i = 0; i < client_rows_.size(); ++i) {
      if (!client_rows_[i].stored) view.push_back(snapshot_.rows() + i);
    }
  } else {
    // Empty text, adFilterNone and adFilterFetchedRecords all end here and show every row; the
    // whole result was fetched at Open, so the last group leaves nothing out.
    filtered = false;
  }
  filtered_ = filtered;
  view_ = std::move(view);
  pos_ = 0;
  KeepFilter(criteria, filtered);
  return S_OK;
}

HRESULT Recordset::ReapplyFilter(Failure& failure) {
  VARIANT criteria;
  // A separate copy is needed because KeepFilter() clears filter_ before it reads the criteria.
  CopyByValue(filter_, &criteria);
  HRESULT hr = ApplyFilter(criteria, failure);
  VariantClear(&criteria);
  return hr;
}

// On a closed recordset the criteria are checked for their type now and applied at Open.
HRESULT Recordset::put_Filter(VARIANT criteria) {
  Failure failure;
  if (open_) return FAILED(ApplyFilter(criteria, failure)) ? Error(failure) : S_OK;
  std::wstring text;
  bool is_text = false;
  long group = adFilterNone;
  if (FAILED(ReadCriteria(criteria, is_text, text, group, failure))) return Error(failure);
  // Column names can be resolved only when there are columns, so an unknown field or a syntax
  // error in criteria set now is reported by Open.
  KeepFilter(criteria, is_text ? !text.empty() : group != adFilterNone);
  return S_OK;
}

HRESULT Recordset::get_Filter(VARIANT* criteria) {
  if (!criteria) return E_POINTER;
  VariantInit(criteria);
  return VariantCopy(criteria, &filter_);
}

// ---- properties -----------------------------------------------------------------------------

HRESULT Recordset::get_Fields(ADOFields** fields) {
  if (!fields) return E_POINTER;
  // The collection is a member of the recordset, so each call hands out the same object with one
  // more reference for the caller to release.
  fields_.AddRef();
  *fields = &fields_;
  return S_OK;
}

HRESULT Recordset::get_State(LONG* value) { return GetProperty(value, open_ ? adStateOpen : adStateClosed); }

HRESULT Recordset::get_EditMode(EditModeEnum* value) {
  if (!value) return E_POINTER;
  if (!open_) return Error(kObjectClosed);
  if (!HasCurrent()) return Error(kNoCurrentRecord);
  const ClientRow* row = CurrentClientRow();
  *value = row && row->editing ? adEditAdd : adEditNone;
  return S_OK;
}

HRESULT Recordset::putref_ActiveConnection(IDispatch* connection) {
  // The connection cannot be changed while rows are held, since Reload() and StorePending() go on
  // using it for the result that is open.
  if (open_) return Error(kObjectOpen);
  if (!AssignConnection(connection, connection_)) {
    return Error(kInvalidArgument, L"ActiveConnection must be a connection");
  }
  return S_OK;
}

HRESULT Recordset::put_ActiveConnection(VARIANT connection) {
  if (open_) return Error(kObjectOpen);
  Failure failure;
  if (FAILED(AssignConnection(connection, connection_, failure))) return Error(failure);
  return S_OK;
}

HRESULT Recordset::get_ActiveConnection(VARIANT* connection) {
  if (!connection) return E_POINTER;
  VariantInit(connection);
  connection->vt = VT_DISPATCH;  // Nothing, for a recordset without a connection
  connection->pdispVal = nullptr;
  if (!connection_) return S_OK;
  connection->pdispVal = static_cast<_ADOConnection*>(connection_.Get());
  connection->pdispVal->AddRef();
  return S_OK;
}

HRESULT Recordset::putref_Source(IDispatch* command) {
  if (open_) return Error(kObjectOpen);
  ComPtr<Command> own = Unwrap<Command>(command);
  if (!own) return Error(kInvalidArgument, L"Source must be a Command");
  command_ = own;
  // The text is kept alongside the Command for get_Source(); Open reads it from the Command again.
  sql_ = own->text();
  return S_OK;
}

HRESULT Recordset::put_Source(BSTR sql) {
  if (open_) return Error(kObjectOpen);
  // The length comes from the BSTR, so embedded nulls survive, and a null BSTR gives empty text.
  sql_.assign(sql ? sql : L"", SysStringLen(sql));
  // A Command left here would win over the new text, because Open prefers the text of command_
  // when it is set.
  command_.Reset();
  return S_OK;
}

HRESULT Recordset::get_Source(VARIANT* source) {
  if (!source) return E_POINTER;
  VariantInit(source);
  source->vt = VT_BSTR;
  source->bstrVal = SysAllocStringLen(sql_.data(), static_cast<UINT>(sql_.size()));
  return S_OK;
}

HRESULT Recordset::get_CursorType(CursorTypeEnum* value) { return GetProperty(value, cursor_type_); }

HRESULT Recordset::put_CursorType(CursorTypeEnum value) {
  if (open_) return Error(kObjectOpen);
  // Open may replace this with adOpenStatic if the cursor turns out to be client-side.
  cursor_type_ = value;
  return S_OK;
}

HRESULT Recordset::get_LockType(LockTypeEnum* value) { return GetProperty(value, lock_type_); }

HRESULT Recordset::put_LockType(LockTypeEnum value) {
  if (open_) return Error(kObjectOpen);
  lock_type_ = value;
  return S_OK;
}

HRESULT Recordset::get_CursorLocation(CursorLocationEnum* value) { return GetProperty(value, cursor_location_); }

HRESULT Recordset::put_CursorLocation(CursorLocationEnum value) {
  if (open_) return Error(kObjectOpen);
  if (value != adUseServer && value != adUseClient) return Error(kInvalidArgument, L"CursorLocation");
  cursor_location_ = value;
  // From now on Open no longer takes the location from the connection.
  cursor_location_given_ = true;
  return S_OK;
}

// The answer is true only if every option asked for is supported: adAddNew together with
// adMovePrevious is false on a forward-only recordset even when rows can be added. An open
// recordset is not required.
HRESULT Recordset::Supports(CursorOptionEnum options, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  long supported = adAddNew | adUpdate | adUpdateBatch | adBookmark | adMovePrevious | adApproxPosition;
  if (lock_type_ == adLockReadOnly) supported &= ~(adAddNew | adUpdate | adUpdateBatch);
  if (ForwardOnly()) supported &= ~(adBookmark | adMovePrevious | adApproxPosition);
  *value = (options & ~supported) == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace adoodbc
