// The ADO objects of the stand-in: Connection (with its Errors and Error objects), Recordset
// (with its Fields and Field objects), Command (with its Parameters and Parameter objects). Each answers to ADO's own
// interface identifiers and to a private one through which the stand-in finds its own objects again.
#pragma once
#include <wrl/client.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ado_stubs.h"
#include "com_object.h"
#include "filter.h"
#include "odbc.h"

namespace adoodbc {

using Microsoft::WRL::ComPtr;

// Declared ahead because Field and Fields hold a Recordset& and Recordset holds a ComPtr<Command>,
// each before the class it names is defined. An inline body up there can store such a reference
// but not call through it, so Field and Fields declare AddRef and Release without bodies.
class Recordset;
class Command;

// Finds the stand-in's own object behind an interface pointer (nullptr for a foreign object).
template <class T>
ComPtr<T> Unwrap(IUnknown* object) {
  // For the private identifier QueryInterface writes a T*, not an interface pointer, and that is
  // what makes the cast valid. The returned ComPtr owns the reference that QuerySelf added, so the
  // caller releases nothing by hand. A null `object` gives an empty ComPtr, just as a foreign one
  // does.
  ComPtr<T> self;
  if (object) object->QueryInterface(T::kSelfIid, reinterpret_cast<void**>(self.GetAddressOf()));
  return self;
}
// QueryInterface for the private identifier of T.
template <class T>
HRESULT QuerySelf(T* self, REFIID iid, void** out) {
  // On a mismatch `*out` stays untouched, so a QueryInterface that tries this first must still
  // pass the request on. The static type of `self` matters: `*out` gets the address of the T
  // itself and Unwrap reads it back as a T*. A pointer to a base class could differ by an offset,
  // and Unwrap would then return a wrong address.
  if (out && iid == T::kSelfIid) {
    self->AddRef();
    *out = self;
    return S_OK;
  }
  return E_NOINTERFACE;
}
// The same for an object held in a VARIANT (VT_DISPATCH or VT_UNKNOWN, also by reference).
template <class T>
ComPtr<T> UnwrapVariant(const VARIANT& value) {
  // A caller may pass a variable by reference, so one level of VT_BYREF | VT_VARIANT is followed
  // first. A VARIANT holding VT_DISPATCH behind such a reference ends in Unwrap<T>(pdispVal). A
  // string, an empty value or a foreign object all give nullptr, so the result alone does not tell
  // them apart.
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_DISPATCH:
      return Unwrap<T>(v->pdispVal);
    case VT_UNKNOWN:
      return Unwrap<T>(v->punkVal);
    case VT_BYREF | VT_DISPATCH:
      // Two pointers can be null here: the slot is tested on this line, the object pointer inside
      // it by Unwrap.
      return v->ppdispVal ? Unwrap<T>(*v->ppdispVal) : nullptr;
    case VT_BYREF | VT_UNKNOWN:
      return v->ppunkVal ? Unwrap<T>(*v->ppunkVal) : nullptr;
    default:
      return nullptr;
  }
}

// A string argument, also by reference; false when `value` holds no string.
bool VariantText(const VARIANT& value, std::wstring& text);
bool IsMissing(const VARIANT& value);

// ---- Errors, Error ---------------------------------------------------------------------------

// One provider error, as the failed call left it.
class ErrorRecord : public ComObject<ErrorStubs> {
 public:
  // Both arguments are copied, so the record does not depend on the Failure it was made from.
  ErrorRecord(HRESULT number, const ProviderError& error) : number_(number), error_(error) {}

  HRESULT STDMETHODCALLTYPE get_Number(long* value) override;
  HRESULT STDMETHODCALLTYPE get_Source(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HelpFile(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HelpContext(long* value) override;
  HRESULT STDMETHODCALLTYPE get_SQLState(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_NativeError(long* value) override;

 protected:
  bool IsOwnInterface(REFIID iid) const override { return iid == IID_IADOError; }
  const wchar_t* ErrorSource() const override { return L"ADODB.Error"; }
  const IID& PrimaryIid() const override { return IID_IADOError; }
  // DispatchNames and CallByDispatch work as a pair for late-bound callers: the first supplies the
  // member names, the second receives the DISPID and does the work. A member added to one needs
  // its counterpart in the other. Parameter, Parameters and Command override neither and keep what
  // ComObject does.
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  HRESULT number_;
  ProviderError error_;
};

// Connection.Errors: the provider errors of the latest call on the connection, or on one of its
// recordsets and commands, that the driver failed. A later such failure replaces them.
class Errors : public ComObject<ErrorsStubs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(long* count) override;
  HRESULT STDMETHODCALLTYPE Refresh() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ADOError** error) override;
  HRESULT STDMETHODCALLTYPE Clear() override;

  // Takes the whole Failure because one failed call can leave several driver records;
  // OdbcDiagnostics collects up to eight.
  void Replace(const Failure& failure);

 protected:
  bool IsOwnInterface(REFIID iid) const override { return iid == IID_IADOErrors || iid == IID_IADOCollection; }
  const wchar_t* ErrorSource() const override { return L"ADODB.Errors"; }
  const IID& PrimaryIid() const override { return IID_IADOErrors; }
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  // Each record has a reference count of its own. Emptying the vector gives up this list's hold
  // and no more, so a record that a client still holds stays readable after a later failure has
  // replaced the list.
  std::vector<ComPtr<ErrorRecord>> items_;
};

// ---- Connection -----------------------------------------------------------------------------

class Connection : public ComObject<ConnectionStubs> {
 public:
  // The identifier that Unwrap<Connection> asks for. Errors, Field, Fields and Parameters declare
  // none, so Unwrap does not compile for them.
  static const IID kSelfIid;
  Connection();
  ~Connection() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_ConnectionString(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_ConnectionString(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_CommandTimeout(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_CommandTimeout(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Execute(BSTR text, VARIANT* affected, long options, _ADORecordset** recordset) override;
  HRESULT STDMETHODCALLTYPE BeginTrans(long* level) override;
  HRESULT STDMETHODCALLTYPE CommitTrans() override;
  HRESULT STDMETHODCALLTYPE RollbackTrans() override;
  HRESULT STDMETHODCALLTYPE Open(BSTR connection_string, BSTR user_id, BSTR password, long options) override;
  HRESULT STDMETHODCALLTYPE get_Errors(ADOErrors** errors) override;
  HRESULT STDMETHODCALLTYPE get_CursorLocation(CursorLocationEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_CursorLocation(CursorLocationEnum value) override;
  HRESULT STDMETHODCALLTYPE get_Provider(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* value) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;

  // For the stand-in's other objects.
  bool is_open() const { return dbc_ != nullptr; }
  CursorLocationEnum cursor_location() const { return cursor_location_; }
  const std::vector<std::wstring>& secrets() const { return secrets_; }
  bool in_transaction() const { return transaction_level_ > 0; }
  SQLHDBC dbc() const { return dbc_; }
  // Runs `sql` with `inputs` bound as its parameters; the statement stays open for its result.
  // The driver's query timeout is `timeout` seconds (0: none), by default the connection's
  // CommandTimeout.
  HRESULT Run(const std::wstring& sql, const std::vector<ParameterInput>& inputs, Statement& statement,
              Failure& failure, LONG timeout = -1);
  std::wstring QuoteIdentifier(const std::wstring& name);
  HRESULT SetAutoCommit(bool on, Failure& failure);
  HRESULT EndTransaction(bool commit, Failure& failure);
  // Rolls back after a failed commit, so that the next batch starts a transaction of its own.
  void RollBackFailedCommit();
  // Rolls back and commits automatically again, reporting nothing (for unwinding).
  void AbandonTransaction() noexcept;
  // Puts the driver's records of `failure`, if it has any, into Errors; returns its HRESULT.
  HRESULT NoteProviderErrors(const Failure& failure);

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Connection"; }
  const IID& PrimaryIid() const override { return IID_IADOConnection; }
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  void Disconnect();

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  std::wstring connection_string_;
  bool connection_string_given_ = false;  // a null BSTR reads back as null, "" as ""
  std::vector<std::wstring> secrets_;
  CursorLocationEnum cursor_location_ = adUseServer;
  // Seconds, with ADO's usual defaults for both timeouts.
  LONG connection_timeout_ = 15;
  LONG command_timeout_ = 30;
  // in_transaction() is true for any value above zero. A begin that failed must not raise it, and
  // an end must bring it back down, or the connection would go on reporting a transaction that is
  // over.
  long transaction_level_ = 0;
  std::wstring quote_;
  // A COM object with its own count, unlike Fields in a Recordset. It has no pointer back to the
  // connection, so a client may keep it after the connection is gone.
  ComPtr<Errors> errors_;
};

// ---- Recordset, Fields, Field -----------------------------------------------------------------

// Fields and Field live inside their recordset and share its reference count.
class Field : public ComObject<FieldStubs> {
 public:
  // A plain reference, without AddRef: a counted reference from a part to its owner would keep the
  // recordset alive for ever. It stays valid because the same recordset owns the Field through a
  // unique_ptr.
  Field(Recordset& owner, size_t column) : owner_(owner), column_(column) {}
  // AddRef and Release go to the recordset's count, so a client that holds nothing but a Field
  // keeps the whole recordset and its rows alive. With a count of its own, the usual COM delete at
  // zero would destroy an object that a unique_ptr still owns.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_ActualSize(ADO_LONGPTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Attributes(long* value) override;
  HRESULT STDMETHODCALLTYPE get_DefinedSize(ADO_LONGPTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Type(DataTypeEnum* value) override;
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
  HRESULT STDMETHODCALLTYPE get_Precision(BYTE* value) override;
  HRESULT STDMETHODCALLTYPE get_NumericScale(BYTE* value) override;
  HRESULT STDMETHODCALLTYPE get_OriginalValue(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_UnderlyingValue(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_Status(long* value) override;

  size_t column() const { return column_; }

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Field"; }
  const IID& PrimaryIid() const override { return IID_IADOField; }
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  HRESULT Info(const ColumnInfo*& info);
  Recordset& owner_;
  size_t column_;
};

class Fields : public ComObject<FieldsStubs> {
 public:
  explicit Fields(Recordset& owner) : owner_(owner) {}
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_Count(long* count) override;
  HRESULT STDMETHODCALLTYPE Refresh() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ADOField** field) override;

  // The column that `index` (a name or an ordinal) names, or 3265 with the error set.
  HRESULT Resolve(const VARIANT& index, size_t& column);
  // Update's arguments: one field and its value, or an array of each.
  HRESULT Write(const VARIANT& fields, const VARIANT& values);

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Fields"; }
  const IID& PrimaryIid() const override { return IID_IADOFields; }
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  Recordset& owner_;
};

class Recordset : public ComObject<RecordsetStubs> {
 public:
  static const IID kSelfIid;
  Recordset();
  ~Recordset() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_AbsolutePosition(PositionEnum_Param* value) override;
  HRESULT STDMETHODCALLTYPE putref_ActiveConnection(IDispatch* connection) override;
  HRESULT STDMETHODCALLTYPE put_ActiveConnection(VARIANT connection) override;
  HRESULT STDMETHODCALLTYPE get_ActiveConnection(VARIANT* connection) override;
  HRESULT STDMETHODCALLTYPE get_BOF(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CursorType(CursorTypeEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_CursorType(CursorTypeEnum value) override;
  HRESULT STDMETHODCALLTYPE get_EOF(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Fields(ADOFields** fields) override;
  HRESULT STDMETHODCALLTYPE get_LockType(LockTypeEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_LockType(LockTypeEnum value) override;
  HRESULT STDMETHODCALLTYPE get_RecordCount(ADO_LONGPTR* count) override;
  HRESULT STDMETHODCALLTYPE putref_Source(IDispatch* command) override;
  HRESULT STDMETHODCALLTYPE put_Source(BSTR sql) override;
  HRESULT STDMETHODCALLTYPE get_Source(VARIANT* source) override;
  HRESULT STDMETHODCALLTYPE AddNew(VARIANT field_list, VARIANT values) override;
  HRESULT STDMETHODCALLTYPE CancelUpdate() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Move(ADO_LONGPTR count, VARIANT start) override;
  HRESULT STDMETHODCALLTYPE MoveNext() override;
  HRESULT STDMETHODCALLTYPE MovePrevious() override;
  HRESULT STDMETHODCALLTYPE MoveFirst() override;
  HRESULT STDMETHODCALLTYPE MoveLast() override;
  HRESULT STDMETHODCALLTYPE Open(VARIANT source, VARIANT connection, CursorTypeEnum cursor_type, LockTypeEnum lock_type,
                                 LONG options) override;
  HRESULT STDMETHODCALLTYPE Requery(LONG options) override;
  HRESULT STDMETHODCALLTYPE Update(VARIANT fields, VARIANT values) override;
  HRESULT STDMETHODCALLTYPE get_EditMode(EditModeEnum* value) override;
  HRESULT STDMETHODCALLTYPE get_Filter(VARIANT* criteria) override;
  HRESULT STDMETHODCALLTYPE put_Filter(VARIANT criteria) override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* value) override;
  HRESULT STDMETHODCALLTYPE UpdateBatch(AffectEnum affect) override;
  HRESULT STDMETHODCALLTYPE CancelBatch(AffectEnum affect) override;
  HRESULT STDMETHODCALLTYPE get_CursorLocation(CursorLocationEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_CursorLocation(CursorLocationEnum value) override;
  HRESULT STDMETHODCALLTYPE Supports(CursorOptionEnum options, VARIANT_BOOL* value) override;

  // For Connection.Execute and Command.Execute: opens on a source already resolved.
  HRESULT OpenResolved(const std::wstring& sql, ComPtr<Command> command, ComPtr<Connection> connection,
                       CursorTypeEnum cursor_type, LockTypeEnum lock_type, SQLLEN* affected);

  // For Fields and Field.
  bool is_open() const { return open_; }
  // Refers to the snapshot's own vector. Snapshot::Load empties it before reading, so a ColumnInfo
  // pointer or reference must not be kept across a reload.
  const std::vector<ColumnInfo>& columns() const { return snapshot_.columns(); }
  // The pointer is borrowed, with no AddRef; code that passes it on to a client has to add the
  // reference. An ordinal past the last field gives nullptr.
  Field* FieldAt(size_t column) { return column < field_objects_.size() ? field_objects_[column].get() : nullptr; }
  long FindColumn(const wchar_t* name, size_t length) const;
  HRESULT CellValue(size_t column, VARIANT* value);
  HRESULT SetCellValue(size_t column, const VARIANT& value);
  HRESULT CellSize(size_t column, ADO_LONGPTR* size);
  HRESULT Report(const Failure& failure) { return Error(failure); }

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Recordset"; }
  const IID& PrimaryIid() const override { return IID_IADORecordset; }
  const DispatchName* DispatchNames() const override;
  HRESULT CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) override;

 private:
  // A row that exists only on the client: added by AddNew, kept after Update or UpdateBatch
  // stored it.
  struct ClientRow {
    // A VARIANT has no destructor, so each one needs VariantClear before its row is dropped, or
    // its string or array leaks. Copying a ClientRow copies the raw pointers and leaves two owners
    // of one string. VT_EMPTY differs from VT_NULL, which is a value: an explicit NULL.
    std::vector<VARIANT> values;  // VT_EMPTY: not set
    bool editing = true;          // from AddNew until Update, UpdateBatch or CancelUpdate
    // Together with `editing` this gives the stages of a row: true/false while being filled in,
    // false/false when finished but waiting to be stored, false/true once the database has it.
    bool stored = false;
  };

  HRESULT Execute(Failure& failure, SQLLEN* affected);
  // Runs the source again, as Requery does; a failure leaves the recordset closed.
  HRESULT Reload(Failure& failure);
  void CloseCursor();
  // A server-side forward-only cursor: no count, no way back.
  bool ForwardOnly() const { return cursor_location_ != adUseClient && cursor_type_ == adOpenForwardOnly; }
  ClientRow* CurrentClientRow();
  void SyncFieldObjects();
  void ResetView();
  void ClearClientRows(bool only_unstored);
  // Row numbers run from 0 to TotalRows() - 1 across both stores: 10 fetched rows and 2 added ones
  // make 12.
  size_t TotalRows() const { return snapshot_.rows() + client_rows_.size(); }
  size_t VisibleRows() const { return filtered_ ? view_.size() : TotalRows(); }
  // `position` must be below VisibleRows(), since view_ is indexed unchecked. For pos_ that means
  // asking HasCurrent() first.
  size_t RowAt(size_t position) const { return filtered_ ? view_[position] : position; }
  // pos_ may stand outside the rows: -1, or a value equal to VisibleRows(), has no current row.
  // The sign is tested before the cast, which would turn a negative position into a huge one. With
  // no visible rows the answer is false for every pos_.
  bool HasCurrent() const { return pos_ >= 0 && static_cast<size_t>(pos_) < VisibleRows(); }
  HRESULT ApplyFilter(const VARIANT& criteria, Failure& failure);
  bool HasFilter() const;
  void KeepFilter(const VARIANT& criteria, bool filtered);
  HRESULT ReapplyFilter(Failure& failure);  // the current Filter, over the rows there are now
  HRESULT InsertPending(bool only_current, Failure& failure);
  HRESULT StorePending(AffectEnum affect);
  std::wstring BaseTable();

  bool open_ = false;
  Snapshot snapshot_;
  std::vector<ClientRow> client_rows_;
  bool filtered_ = false;
  std::vector<size_t> view_;
  long pos_ = 0;
  VARIANT filter_;
  std::wstring sql_;
  ComPtr<Command> command_;
  ComPtr<Connection> connection_;
  CursorTypeEnum cursor_type_ = adOpenForwardOnly;
  LockTypeEnum lock_type_ = adLockReadOnly;
  CursorLocationEnum cursor_location_ = adUseServer;
  bool cursor_location_given_ = false;  // set by the client; otherwise the connection's at Open
  FieldsBoundary<Fields> fields_;
  // Held by pointer so that a Field keeps its address when the vector grows; clients hold that
  // address.
  std::vector<std::unique_ptr<Field>> field_objects_;
  std::vector<std::wstring> field_names_;               // the columns field_objects_ were made for
  // As a Field's references are counted on the recordset, nothing shows whether a client still
  // holds a particular one. Replaced objects are therefore kept rather than freed, since freeing
  // one could leave a client with a dangling pointer.
  std::vector<std::unique_ptr<Field>> retired_fields_;  // handed out before the columns changed
};

// ---- Command, Parameters, Parameter ---------------------------------------------------------

class Parameter : public ComObject<ParameterStubs> {
 public:
  static const IID kSelfIid;
  Parameter();
  ~Parameter() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
  HRESULT STDMETHODCALLTYPE get_Type(DataTypeEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_Type(DataTypeEnum value) override;
  HRESULT STDMETHODCALLTYPE put_Direction(ParameterDirectionEnum value) override;
  HRESULT STDMETHODCALLTYPE get_Direction(ParameterDirectionEnum* value) override;
  HRESULT STDMETHODCALLTYPE put_Size(ADO_LONGPTR value) override;
  HRESULT STDMETHODCALLTYPE get_Size(ADO_LONGPTR* value) override;

  std::wstring name;
  // BindParameters takes adEmpty as undecided and goes by the type of the VARIANT. A declared type
  // wins over the VARIANT's.
  DataTypeEnum type = adEmpty;
  ParameterDirectionEnum direction = adParamInput;
  ADO_LONGPTR size = 0;
  // Another bare VARIANT, to be initialised in the constructor and cleared in the destructor.
  VARIANT value;

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Parameter"; }
  const IID& PrimaryIid() const override { return IID_IADOParameter; }
};

class Parameters : public ComObject<ParametersStubs> {
 public:
  explicit Parameters(IUnknown& owner) : owner_(owner) {}
  // Counts on the command, which contains this object as parameters_. IUnknown is enough for that
  // and is already complete here, so these two can be inline although Command is defined further
  // down.
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

  HRESULT STDMETHODCALLTYPE get_Count(long* count) override;
  HRESULT STDMETHODCALLTYPE Refresh() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Append(IDispatch* parameter) override;
  HRESULT STDMETHODCALLTYPE Delete(VARIANT index) override;
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, _ADOParameter** parameter) override;

  // Order matters and names do not when values are bound: BindParameters ties element i of its
  // input to parameter marker i + 1. Each Parameter has its own count and may outlive the command.
  std::vector<ComPtr<Parameter>> items;

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Parameters"; }
  const IID& PrimaryIid() const override { return IID_IADOParameters; }

 private:
  long Find(const VARIANT& index) const;
  IUnknown& owner_;
};

class Command : public ComObject<CommandStubs> {
 public:
  static const IID kSelfIid;
  Command();
  ~Command() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_ActiveConnection(_ADOConnection** connection) override;
  HRESULT STDMETHODCALLTYPE putref_ActiveConnection(_ADOConnection* connection) override;
  HRESULT STDMETHODCALLTYPE put_ActiveConnection(VARIANT connection) override;
  HRESULT STDMETHODCALLTYPE get_CommandText(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE put_CommandText(BSTR text) override;
  HRESULT STDMETHODCALLTYPE get_CommandTimeout(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_CommandTimeout(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Prepared(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Prepared(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE Execute(VARIANT* affected, VARIANT* parameters, long options,
                                    _ADORecordset** recordset) override;
  HRESULT STDMETHODCALLTYPE CreateParameter(BSTR name, DataTypeEnum type, ParameterDirectionEnum direction,
                                            ADO_LONGPTR size, VARIANT value, _ADOParameter** parameter) override;
  HRESULT STDMETHODCALLTYPE get_Parameters(ADOParameters** parameters) override;
  HRESULT STDMETHODCALLTYPE put_CommandType(CommandTypeEnum value) override;
  HRESULT STDMETHODCALLTYPE get_CommandType(CommandTypeEnum* value) override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* value) override;
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }

  const std::wstring& text() const { return text_; }
  LONG timeout() const { return timeout_; }
  ComPtr<Connection> connection() const { return connection_; }
  std::vector<ParameterInput> Inputs() const;

 protected:
  bool IsOwnInterface(REFIID iid) const override;
  const wchar_t* ErrorSource() const override { return L"ADODB.Command"; }
  const IID& PrimaryIid() const override { return IID_IADOCommand; }

 private:
  ComPtr<Connection> connection_;
  std::wstring text_;
  bool text_given_ = false;  // a null BSTR reads back as null, "" as ""
  CommandTypeEnum command_type_ = adCmdUnknown;
  LONG timeout_ = 30;
  VARIANT_BOOL prepared_ = VARIANT_FALSE;
  ParametersBoundary<Parameters> parameters_;
};

// ActiveConnection := `object` (nullptr clears it); false when it is not this stand-in's.
bool AssignConnection(IUnknown* object, ComPtr<Connection>& connection);
// ActiveConnection := a VARIANT: a connection, a connection string to open, or empty/NULL.
HRESULT AssignConnection(const VARIANT& value, ComPtr<Connection>& connection, Failure& failure);

// A connection from an ActiveConnection argument: the object itself, or a connection string
// opened into a new connection.
HRESULT ConnectionFromVariant(const VARIANT& value, ComPtr<Connection>& connection, Failure& failure);

// The class factory of a creatable class (Connection, Recordset, Command, Parameter), as
// DllGetClassObject answers it.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

}  // namespace adoodbc
