// A script client of ADODB.Connection and ADODB.Recordset through IDispatch.
//   cscript //nologo script_client.js sqlite|postgres
// The database comes from the environment: VANTOR_SQLITE_DB (a file) or VANTOR_PG (a connection
// string).
// Wine's cscript hides an uncaught error and exits 0: every error is caught and ends in
// WScript.Quit with a non-zero code.
function check(condition, what) {
  if (!condition) throw new Error("check failed: " + what);
}

function connectionString(which) {
  var shell = WScript.CreateObject("WScript.Shell");
  if (which == "postgres") return shell.ExpandEnvironmentStrings("%VANTOR_PG%");
  return "Driver=SQLite3;Database=" + shell.ExpandEnvironmentStrings("%VANTOR_SQLITE_DB%");
}

try {
  var connection = WScript.CreateObject("ADODB.Connection");
  connection.CursorLocation = 3;
  connection.ConnectionTimeout = 25;
  connection.Open(connectionString(WScript.Arguments(0)));
  check(connection.State == 1, "the connection is open");
  connection.Execute("DROP TABLE IF EXISTS Script_T");
  connection.Execute("CREATE TABLE Script_T (ID text, Finger integer)");
  connection.Execute("INSERT INTO Script_T VALUES ('anna', 1)");
  connection.Execute("INSERT INTO Script_T VALUES ('bert', 2)");

  var rs = WScript.CreateObject("ADODB.Recordset");
  rs.Open("SELECT * FROM Script_T ORDER BY ID", connection, 0, 1, -1);
  check(rs.RecordCount == 2, "two rows");
  var seen = [];
  while (!rs.EOF) {
    seen.push(rs.Fields("ID").Value + ":" + rs.Fields.Item("Finger").Value);
    rs.MoveNext();
  }
  check(seen.join(",") == "anna:1,bert:2", "rows " + seen.join(","));
  rs.Filter = "ID LIKE 'b*'";
  check(rs.RecordCount == 1 && rs("ID").Value == "bert", "filtered");
  var refused = false;
  try {
    rs.Filter = "ID LIKE '*b'";
  } catch (e) {
    refused = (e.number & 0xFFFF) == 3001;
  }
  check(refused, "a wildcard at the start is refused with 3001");
  rs.Close();
  check(rs.State == 0, "the recordset is closed");
  connection.Execute("DROP TABLE Script_T");
  connection.Close();
  WScript.Echo("script client: ok");
  WScript.Quit(0);
} catch (e) {
  WScript.Echo("script client: " + e.message + " (" + (e.number >>> 0).toString(16) + ")");
  WScript.Quit(1);
}
