// ADO filter criteria ("ID = 'a''b' OR (Finger > 3 AND ID LIKE 'x*')"), compiled once and then
// evaluated on the client against each row. Plain C++: no Windows headers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace adoodbc::filter {

enum class ColumnKind { Text, Number, Date, Binary, Boolean };

// A cell as the evaluator sees it. Text is UTF-16; a date is an OLE date (days since 1899-12-30).
struct Cell {
  enum class Kind { Null, Number, Text, Date, Binary } kind = Kind::Null;
  double number = 0;
  std::u16string_view text;
};

enum class Status { Ok, InvalidArgument, UnknownField };

struct ColumnRef {
  int index = -1;  // -1: no such column
  ColumnKind kind = ColumnKind::Text;
};

class Criteria {
 public:
  Criteria();
  ~Criteria();
  Criteria(Criteria&&) noexcept;
  Criteria& operator=(Criteria&&) noexcept;

  // Compiles `text`; `resolve` maps a field name to its column. On failure `error` says why.
  Status Compile(std::u16string_view text, const std::function<ColumnRef(std::u16string_view)>& resolve,
                 std::u16string& error);

  // True when the row whose cells `cell(column)` gives passes the criteria.
  bool Matches(const std::function<Cell(int)>& cell) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// Case-insensitive ordering of text the way criteria compare it (<0, 0, >0).
int CompareTextNoCase(std::u16string_view a, std::u16string_view b);

// "2024-01-31 13:45:00", "1/31/2024 1:45 PM" and the like as an OLE date; false when not a date.
bool ParseDate(std::u16string_view text, double& ole_date);

}  // namespace adoodbc::filter
