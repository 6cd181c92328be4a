// ADODB.Connection over an ODBC connection handle.
#include <utility>

#include "connection_string.h"
#include "objects.h"

namespace adoodbc {

// {6F4E9C51-3B0A-4C1E-9B7D-2A41C0D5E701}
const IID Connection::kSelfIid = {0x6f4e9c51, 0x3b0a, 0x4c1e, {0x9b, 0x7d, 0x2a, 0x41, 0xc0, 0xd5, 0xe7, 0x01}};

// Accepts a BSTR held directly, by reference, or inside a VARIANT passed by reference, following
// one such level. A null BSTR counts as empty text. For other types it returns false and leaves
// `text` alone, which is how Parameters::Find tells names from positions and ConnectionFromVariant
// tells a connection string from a wrong argument.
bool VariantText(const VARIANT& value, std::wstring& text) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR) {
    text.assign(v->bstrVal ? v->bstrVal : L"", SysStringLen(v->bstrVal));
    return true;
  }
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) {
    text.assign(*v->pbstrVal ? *v->pbstrVal : L"", SysStringLen(*v->pbstrVal));
    return true;
  }
  return false;
}

namespace {

// The host path of a Windows path, as Wine maps its own files: the whole path when its folder
// exists; else the drive's root mapped and the rest appended, so that the driver names the folder
// that is missing in its own error. Outside Wine there is no host path.
bool WineHostPath(const std::wstring& windows_path, std::wstring& host_path) {
  using UnixFileName = char*(CDECL*)(LPCWSTR);
  // Looked up once and kept for the life of the process. Only Wine's kernel32 exports this
  // function, so elsewhere the pointer is null and the path is not mapped.
  static const auto unix_file_name = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_file_name) return false;
  auto map = [&](const std::wstring& path, std::wstring& out) {
    char* unix_path = unix_file_name(path.c_str());
    if (!unix_path) return false;
    // The length includes the terminating null: for "/tmp" it is 5 and `out` gets 4 characters.
    // The second call writes its null onto the string's own terminator.
    const int length = MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, nullptr, 0);
    out.assign(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1) MultiByteToWideChar(CP_UTF8, 0, unix_path, -1, out.data(), length);
    // Wine allocates the result on the process heap, so it has to go back there and not to free().
    HeapFree(GetProcessHeap(), 0, unix_path);
    return !out.empty();
  };
  if (map(windows_path, host_path)) return true;
  if (!map(windows_path.substr(0, 3), host_path)) return false;
  if (host_path.back() != L'/') host_path += L'/';
  for (wchar_t c : windows_path.substr(3)) host_path += c == L'\\' ? L'/' : c;
  return true;
}

}  // namespace

// VT_EMPTY is an unset script variable; the other form is an optional argument left out. VT_NULL
// is not missing, since it is a real parameter value; AssignConnection tests for it separately.
bool IsMissing(const VARIANT& value) {
  return value.vt == VT_EMPTY || (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND);
}

// Shares an existing Connection object, or opens a new one when the VARIANT holds text. On failure
// `connection` ends up null and `failure` is filled in for the caller to report under its own
// name.
HRESULT ConnectionFromVariant(const VARIANT& value, ComPtr<Connection>& connection, Failure& failure) {
  connection = UnwrapVariant<Connection>(value);
  if (connection) return S_OK;
  std::wstring text;
  if (!VariantText(value, text)) {
    failure = Failure::Ado(kInvalidArgument, L"ActiveConnection must be a connection");
    return failure.hr;
  }
  *connection.ReleaseAndGetAddressOf() = NewObject<Connection>();
  BSTR string = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  HRESULT hr = connection->Open(string, nullptr, nullptr, adConnectUnspecified);
  SysFreeString(string);
  if (FAILED(hr)) {
    failure.hr = hr;
    // Open leaves its text only in the thread's error information. GetErrorInfo takes it from
    // there and clears it, so it is saved in `failure`; otherwise the caller could report only the
    // bare HRESULT.
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
      BSTR description = nullptr;
      info->GetDescription(&description);
      failure.text = description ? description : L"";
      SysFreeString(description);
      info->Release();
    }
    connection.Reset();
  }
  return hr;
}

// Null disconnects and counts as success. An object that is not one of our connections gives false
// and leaves `connection` as it was.
bool AssignConnection(IUnknown* object, ComPtr<Connection>& connection) {
  if (!object) {
    connection.Reset();
    return true;
  }
  ComPtr<Connection> own = Unwrap<Connection>(object);
  if (!own) return false;
  connection = own;
  return true;
}

// The new connection is made in `own` and assigned only on success, so a bad connection string
// does not cost the caller the connection it had. A missing or null value drops the connection.
HRESULT AssignConnection(const VARIANT& value, ComPtr<Connection>& connection, Failure& failure) {
  if (IsMissing(value) || value.vt == VT_NULL) {
    connection.Reset();
    return S_OK;
  }
  ComPtr<Connection> own;
  HRESULT hr = ConnectionFromVariant(value, own, failure);
  if (SUCCEEDED(hr)) connection = own;
  return hr;
}

// The collection is made together with the connection, so get_Errors and NoteProviderErrors can
// use it without a null test.
Connection::Connection() { *errors_.ReleaseAndGetAddressOf() = NewObject<Errors>(); }

Connection::~Connection() { Disconnect(); }

HRESULT Connection::get_Errors(ADOErrors** errors) {
  if (!errors) return E_POINTER;
  *errors = errors_.Get();
  (*errors)->AddRef();
  return S_OK;
}

// Replaces the client's Errors only when the driver supplied records, so an argument or state
// error leaves the last driver records readable. The HRESULT is passed through so that callers can
// return it directly.
HRESULT Connection::NoteProviderErrors(const Failure& failure) {
  if (!failure.provider_errors.empty()) errors_->Replace(failure);
  return failure.hr;
}

HRESULT Connection::QueryInterface(REFIID iid, void** out) {
  if (SUCCEEDED(QuerySelf(this, iid, out))) return S_OK;
  return ComObject::QueryInterface(iid, out);
}

bool Connection::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOConnection || iid == IID_IADOConnection15 || iid == IID_IADO10StdObject;
}

// Undoes open work first, because ODBC refuses to disconnect while a transaction is pending, and
// then frees the connection before its environment. Every field is reset, so a second call does
// nothing and the object can be opened again. The quote character is forgotten because the next
// Open may reach a different driver. The connection string is kept, so Open without arguments can
// use it again.
void Connection::Disconnect() {
  if (dbc_) {
    if (transaction_level_ > 0) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  dbc_ = nullptr;
  env_ = nullptr;
  transaction_level_ = 0;
  quote_.clear();
}

// Null until a connection string is given, and after a null one; an empty string reads back
// empty, as ADO has it.
HRESULT Connection::get_ConnectionString(BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!connection_string_given_) return S_OK;
  *value = SysAllocStringLen(connection_string_.data(), UINT(connection_string_.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT Connection::put_ConnectionString(BSTR value) {
  if (is_open()) return Error(kObjectOpen);
  connection_string_.assign(value ? value : L"", SysStringLen(value));
  connection_string_given_ = value != nullptr;
  return S_OK;
}

HRESULT Connection::get_CommandTimeout(LONG* value) { return GetProperty(value, command_timeout_); }

// Run reads this value for each statement, so a change affects the next one and not one already
// running. With 0, Run sets no limit.
HRESULT Connection::put_CommandTimeout(LONG value) {
  if (value < 0) return Error(kInvalidArgument);
  command_timeout_ = value;
  return S_OK;
}

HRESULT Connection::get_ConnectionTimeout(LONG* value) { return GetProperty(value, connection_timeout_); }

// Only Open reads this value, so it cannot be changed while the connection is open.
HRESULT Connection::put_ConnectionTimeout(LONG value) {
  if (is_open()) return Error(kObjectOpen);
  if (value < 0) return Error(kInvalidArgument);
  connection_timeout_ = value;
  return S_OK;
}

HRESULT Connection::get_Version(BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocString(L"6.1");
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT Connection::get_Provider(BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocString(L"MSDASQL");
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT Connection::get_CursorLocation(CursorLocationEnum* value) { return GetProperty(value, cursor_location_); }

HRESULT Connection::put_CursorLocation(CursorLocationEnum value) {
  if (value != adUseServer && value != adUseClient && value != adUseNone && value != adUseClientBatch)
    return Error(kInvalidArgument, L"CursorLocation");
  cursor_location_ = value;
  return S_OK;
}

HRESULT Connection::get_State(LONG* value) { return GetProperty(value, is_open() ? adStateOpen : adStateClosed); }

HRESULT Connection::Cancel() { return S_OK; }

// Translates the connection string for ODBC, then makes the environment, the connection handle and
// the connection itself. The members env_ and dbc_ are set only after all of this has succeeded.
// An empty or null argument falls back on the stored ConnectionString.
HRESULT Connection::Open(BSTR connection_string, BSTR user_id, BSTR password, long) {
  if (is_open()) return Error(kObjectOpen);
  std::wstring text = SysStringLen(connection_string) ? std::wstring(connection_string, SysStringLen(connection_string))
                                                      : connection_string_;
  OdbcConnectString odbc;
  std::wstring why;
  // WineHostPath is passed in as the path translation; outside Wine it returns false.
  const ConnectStringStatus status =
      BuildOdbcConnectString(text, std::wstring_view(user_id ? user_id : L"", SysStringLen(user_id)),
                             std::wstring_view(password ? password : L"", SysStringLen(password)), odbc, why,
                             WineHostPath);
  if (status == ConnectStringStatus::UnsupportedProvider) return Error(kProviderNotFound, why);
  if (status != ConnectStringStatus::Ok) return Error(kInvalidArgument, why);
  // Stored before connecting: after a failed attempt the client can read the string back, and Open
  // without arguments tries it again. A string that could not be translated never gets this far.
  connection_string_ = text;
  connection_string_given_ = true;

  // The handles are the connection's only once it is made: whatever fails before (an allocation
  // among them), the connection stays closed.
  struct Handles {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ~Handles() {
      // The connection handle must go first: an environment cannot be freed while a connection is
      // allocated on it.
      if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
  } handles;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles.env);
  if (OdbcOk(rc)) {
    // ODBC requires the version to be declared before a connection handle can be allocated from
    // the environment.
    rc = SQLSetEnvAttr(handles.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (OdbcOk(rc)) rc = SQLAllocHandle(SQL_HANDLE_DBC, handles.env, &handles.dbc);
  if (!OdbcOk(rc)) {
    // A failed allocation of the connection handle leaves its diagnostics on the environment, so
    // they are read from there.
    Failure failure = OdbcFailure(SQL_HANDLE_ENV, handles.env, odbc.secrets, L"the ODBC environment");
    NoteProviderErrors(failure);
    return Error(failure);
  }
  // Has to be set before connecting to have an effect. The result is not checked, so a driver that
  // does not support the timeout can still connect.
  SQLSetConnectAttrW(handles.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection_timeout_)), 0);
  SQLWCHAR completed[1024];
  SQLSMALLINT completed_length = 0;
  // SQL_DRIVER_NOPROMPT keeps the driver from opening a dialog: what the string lacks becomes an
  // error. The completed string is received but not kept.
  rc = SQLDriverConnectW(handles.dbc, nullptr, reinterpret_cast<SQLWCHAR*>(odbc.text.data()),
                         static_cast<SQLSMALLINT>(odbc.text.size()), completed, SQLSMALLINT(std::size(completed)),
                         &completed_length, SQL_DRIVER_NOPROMPT);
  if (!OdbcOk(rc)) {
    Failure failure = OdbcFailure(SQL_HANDLE_DBC, handles.dbc, odbc.secrets, L"SQLDriverConnectW");
    NoteProviderErrors(failure);
    return Error(failure);
  }
  // Ownership passes here: exchange empties the local handles, so their destructor does not free
  // the ones now in use. The secrets are kept because later failures on this connection are
  // reported with them.
  secrets_ = std::move(odbc.secrets);
  env_ = std::exchange(handles.env, nullptr);
  dbc_ = std::exchange(handles.dbc, nullptr);
  return S_OK;
}

HRESULT Connection::Close() {
  if (!is_open()) return Error(kObjectClosed);
  Disconnect();
  return S_OK;
}

// Runs `sql` on a new statement handle, which stays with the caller in `statement` for reading the
// results. On failure the details are in `failure` and driver records are already in Errors, but
// the thread's error information is not set. A negative `timeout` means the connection's own: with
// command_timeout_ at 30, -1 gives 30 seconds, while 0 sets no limit.
HRESULT Connection::Run(const std::wstring& sql, const std::vector<ParameterInput>& inputs, Statement& statement,
                        Failure& failure, LONG timeout) {
  if (!is_open()) {
    failure = Failure::Ado(kNoConnection);
    return failure.hr;
  }
  // Without a statement handle the diagnostics are on the connection, hence the other handle type
  // in the failure.
  if (!OdbcOk(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, statement.Out()))) {
    failure = OdbcFailure(SQL_HANDLE_DBC, dbc_, secrets_, L"SQLAllocHandle");
    return NoteProviderErrors(failure);
  }
  if (timeout < 0) timeout = command_timeout_;
  if (timeout > 0) {
    SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  }
  // The driver keeps the addresses of bound buffers until execution, so the storage must outlive
  // SQLExecDirectW. A deque does not move its elements when it grows at the end, as a vector
  // would.
  std::deque<BoundParameter> storage;
  HRESULT hr = BindParameters(statement.get(), inputs, storage, failure);
  if (FAILED(hr)) return NoteProviderErrors(failure);
  // ODBC takes the text through a pointer to non-const, so it gets a copy.
  std::wstring text = sql;
  SQLRETURN rc = SQLExecDirectW(statement.get(), reinterpret_cast<SQLWCHAR*>(text.data()),
                                static_cast<SQLINTEGER>(text.size()));
  // ODBC 3 returns SQL_NO_DATA for an UPDATE or DELETE that matched no rows, which is a success
  // here.
  if (!OdbcOk(rc) && rc != SQL_NO_DATA) {
    failure = OdbcFailure(SQL_HANDLE_STMT, statement.get(), secrets_, L"SQLExecDirectW");
    return NoteProviderErrors(failure);
  }
  SQLFreeStmt(statement.get(), SQL_RESET_PARAMS);  // the bound buffers end with this call
  return S_OK;
}

// Puts the driver's quote mark around `name` and doubles a mark inside it: with ", the name a"b
// becomes "a""b". The mark is asked for once per connection and cached. A single space is ODBC's
// sign for no quoting and also stands for a failed query, so the name is then returned unchanged.
// Without a connection quote_ stays empty, which also leaves the name as it is, and nothing is
// cached.
std::wstring Connection::QuoteIdentifier(const std::wstring& name) {
  if (quote_.empty() && dbc_) {
    SQLWCHAR quote[8] = {};
    SQLSMALLINT length = 0;
    // SQLGetInfoW counts the buffer in bytes, not characters, hence sizeof.
    if (OdbcOk(SQLGetInfoW(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length))) {
      quote_ = reinterpret_cast<const wchar_t*>(quote);
    }
    if (quote_.empty()) quote_ = L" ";
  }
  if (quote_ == L" ") return name;
  std::wstring out = quote_;
  for (wchar_t c : name) {
    out += c;
    if (std::wstring(1, c) == quote_) out += c;
  }
  return out + quote_;
}

// Switching autocommit on makes ODBC commit whatever is still open, so the callers must end the
// transaction first. Needs an open connection, which BeginTrans, CommitTrans and RollbackTrans
// check.
HRESULT Connection::SetAutoCommit(bool on, Failure& failure) {
  SQLRETURN rc = SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(
                                        static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                    SQL_IS_UINTEGER);
  if (!OdbcOk(rc)) {
    failure = OdbcFailure(SQL_HANDLE_DBC, dbc_, secrets_, L"SQLSetConnectAttrW");
    return NoteProviderErrors(failure);
  }
  return S_OK;
}

// Ends the work of all statements on this connection. The nesting level and the autocommit mode
// are left to the caller.
HRESULT Connection::EndTransaction(bool commit, Failure& failure) {
  if (!OdbcOk(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK))) {
    failure = OdbcFailure(SQL_HANDLE_DBC, dbc_, secrets_, L"SQLEndTran");
    return NoteProviderErrors(failure);
  }
  return S_OK;
}

void Connection::RollBackFailedCommit() {
  if (OdbcOk(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) return;
  // The driver still believes in a transaction that the database has ended (SQLite's driver does
  // after a failed COMMIT, and would then write the next rows through and fail their commit):
  // open one, so that the rollback clears that belief.
  Statement begin;
  // Sent directly and not through Run, so a failure here does not replace the records in Errors.
  if (OdbcOk(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, begin.Out())))
    SQLExecDirectW(begin.get(), const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(L"BEGIN")), SQL_NTS);
  // Frees the helper statement before the rollback, so that it is not still active on the
  // connection when the transaction ends.
  begin.Reset();
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
}

// Rolls back before switching autocommit on, since the reverse order would commit the work. The
// results are ignored, as there is no way to report them, and transaction_level_ is left alone.
void Connection::AbandonTransaction() noexcept {
  if (!dbc_) return;
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)),
                     SQL_IS_UINTEGER);
}

// The counterpart of Command::Execute without a command or parameters; a closed connection gives
// kObjectClosed here, not kNoConnection. A null text is passed on as an empty one.
HRESULT Connection::Execute(BSTR text, VARIANT* affected, long options, _ADORecordset** recordset) {
  if (recordset) *recordset = nullptr;
  if (!is_open()) return Error(kObjectClosed);
  ComPtr<Recordset> result;
  *result.ReleaseAndGetAddressOf() = NewObject<Recordset>();
  SQLLEN count = -1;
  HRESULT hr = result->OpenResolved(std::wstring(text ? text : L"", SysStringLen(text)), nullptr, this,
                                    adOpenForwardOnly, adLockReadOnly, &count);
  if (FAILED(hr)) return hr;  // the recordset has set the error information
  if (affected) {
    VariantClear(affected);
    affected->vt = VT_I4;
    affected->lVal = static_cast<LONG>(count);
  }
  // The unspecified value is tested by itself because as -1 it contains the adExecuteNoRecords bit
  // too. Detach hands the reference to the client; otherwise `result` releases the recordset.
  if (recordset && (options == adOptionUnspecified || !(options & adExecuteNoRecords))) {
    *recordset = static_cast<_ADORecordset*>(result.Detach());
  }
  return S_OK;
}

// Nested calls only count: the first turns autocommit off and returns level 1, the second returns
// level 2 without a call to the driver. If autocommit cannot be turned off, the level stays 0.
HRESULT Connection::BeginTrans(long* level) {
  if (!is_open()) return Error(kObjectClosed);
  Failure failure;
  if (transaction_level_ == 0 && FAILED(SetAutoCommit(false, failure))) return Error(failure);
  ++transaction_level_;
  if (level) *level = transaction_level_;
  return S_OK;
}

// The driver knows a single transaction, so each call commits all work so far, also at an inner
// level. From level 2 the count falls to 1 and autocommit stays off, so the next statements form a
// new transaction until the outer call. If the commit itself fails, the level is unchanged and the
// client can still call RollbackTrans.
HRESULT Connection::CommitTrans() {
  if (!is_open()) return Error(kObjectClosed);
  if (transaction_level_ == 0) return Error(E_FAIL, L"No transaction is active.");
  Failure failure;
  if (FAILED(EndTransaction(true, failure))) return Error(failure);
  if (--transaction_level_ == 0 && FAILED(SetAutoCommit(true, failure))) return Error(failure);
  return S_OK;
}

// Mirrors CommitTrans: at an inner level it also undoes the uncommitted work of the outer one, and
// autocommit returns only when the level reaches 0.
HRESULT Connection::RollbackTrans() {
  if (!is_open()) return Error(kObjectClosed);
  if (transaction_level_ == 0) return Error(E_FAIL, L"No transaction is active.");
  Failure failure;
  if (FAILED(EndTransaction(false, failure))) return Error(failure);
  if (--transaction_level_ == 0 && FAILED(SetAutoCommit(true, failure))) return Error(failure);
  return S_OK;
}

}  // namespace adoodbc
