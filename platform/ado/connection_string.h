// ADO connection strings and the ODBC connection string made from them. Plain C++: no Windows
// headers, so the parser is tested on its own.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace adoodbc {

struct ConnectionAttribute {
  std::wstring key;    // as written (trimmed); compared case-insensitively
  std::wstring value;  // unquoted
};

// Splits "key=value;key2='va;lue';Driver={x y}" into its attributes. Keys are case-insensitive:
// a repeated key keeps its first position and takes the last value. Returns false with a reason
// in `error` on a malformed string (unterminated quote or brace, text after a closing quote, a
// pair without '=').
bool ParseConnectionString(std::wstring_view text, std::vector<ConnectionAttribute>& attributes, std::wstring& error);

struct OdbcConnectString {
  std::wstring text;                  // handed to SQLDriverConnectW
  std::vector<std::wstring> secrets;  // password values, masked out of every message
};

enum class ConnectStringStatus { Ok, Malformed, UnsupportedProvider };

// The path on the host of a Windows path (under Wine, the file that the prefix's drive leads to);
// false when there is none.
using HostPathFn = std::function<bool(const std::wstring& windows_path, std::wstring& host_path)>;

// Makes the driver's connection string: Provider=MSDASQL is dropped (another provider is
// refused), "User ID"/"Password"/"Data Source" become UID/PWD/DSN, a non-empty `user_id` or
// `password` argument sets UID or PWD, and values that need it are wrapped in {...}.
// The SQLite driver opens its Database file on the host: a drive-letter path there is handed to
// it as `host_path` maps it (when given and it succeeds); any other value goes as written.
ConnectStringStatus BuildOdbcConnectString(std::wstring_view ado_text, std::wstring_view user_id,
                                           std::wstring_view password, OdbcConnectString& result, std::wstring& error,
                                           const HostPathFn& host_path = {});

// Replaces every secret, and the value of every PWD=/Password= pair, by "****".
std::wstring MaskSecrets(std::wstring text, const std::vector<std::wstring>& secrets);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace adoodbc
