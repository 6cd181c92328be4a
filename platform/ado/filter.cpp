/*
 * Compiles a filter's criteria text once into a tree of AND, OR and clause nodes, then tests rows
 * against that tree. Compile runs a recursive-descent parser, which asks the caller's resolve
 * function for each field's index and kind and converts the literal to suit it. Matches walks the
 * tree and fetches cells through a callback, so this code knows nothing of the recordset. Text is
 * compared without regard to case by a fixed folding rule that doesn't depend on the locale. The
 * parser reports its first failure, and a failed Compile leaves the earlier tree in force.
 */
#include "filter.h"

#include <cmath>
#include <cstdlib>

namespace adoodbc::filter {

// ---- text -------------------------------------------------------------------------------------

namespace {

// Maps capitals to small letters for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; other
// characters come back unchanged and so must match exactly. One unit always gives one unit, so
// folding never shifts positions or lengths, which the matching below relies on.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capital and small letters; the capital is even, except in the two
    // runs 0x139-0x148 and 0x179-0x17E where it is odd.
    if (c == 0x178) return 0xFF;
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In these runs the small letter is the next even code: 0x139 becomes 0x13A, and 0x13A stays.
    if (odd_capitals) return (c & 1) ? char16_t(c + 1) : c;
    // Letters without a partner in this block. Without the exception, 0x130 would fold to 0x131
    // and 0x138 to 0x139, which are different letters.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // Setting the low bit turns an even capital into its small letter, 0x100 into 0x101, and
    // leaves small letters as they are.
    return char16_t(c | 1);
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool EqualsKeyword(std::u16string_view word, std::u16string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (FoldCase(word[i]) != FoldCase(keyword[i])) return false;
  }
  return true;
}

std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// `haystack` compared with an already folded `needle`, from position `at`.
bool MatchesFoldedAt(std::u16string_view haystack, size_t at, std::u16string_view folded_needle) {
  // Keeps the loop inside the haystack. An empty needle passes and matches at any position up to
  // the end.
  if (at + folded_needle.size() > haystack.size()) return false;
  for (size_t i = 0; i < folded_needle.size(); ++i) {
    if (FoldCase(haystack[at + i]) != folded_needle[i]) return false;
  }
  return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so that the leap day comes last and month lengths follow one formula. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: January of
  // year 0 has y = -1 and needs era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads at most max_digits digits and leaves `i` on the next character, even if that is another
// digit. The limit also keeps the value from overflowing. Returns false only when there is no
// digit at all.
bool ReadNumber(std::u16string_view s, size_t& i, int& value, int max_digits) {
  int digits = 0;
  value = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && digits < max_digits) {
    value = value * 10 + (s[i] - u'0');
    ++i;
    ++digits;
  }
  return digits > 0;
}

bool ParseNumber(std::u16string_view text, double& value) {
  std::string ascii;
  for (char16_t c : text) {
    // Refused before the cast to char, which would otherwise cut a wide character down to some
    // unrelated byte.
    if (c > 0x7F) return false;
    ascii += static_cast<char>(c);
  }
  size_t start = 0;
  while (start < ascii.size() && ascii[start] == ' ') ++start;
  if (start == ascii.size()) return false;
  char* end = nullptr;
  // If strtod can read nothing, `end` stays on the first non-blank character and the last test
  // fails. That test also refuses trailing text, infinities and NaN.
  value = std::strtod(ascii.c_str() + start, &end);
  while (*end == ' ') ++end;
  return *end == '\0' && std::isfinite(value);
}

}  // namespace

// Orders by folded character codes, not by dictionary rules. When one text begins with the other,
// the shorter comes first: "abc" against "ABCD" gives -1.
int CompareTextNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Accepts yyyy-mm-dd or m/d/yyyy with an optional time, and gives days since 1899-12-30 with the
// time as a fraction. "1/2/2000 6:00 PM" is day 36527 plus 64800 / 86400, so 36527.75. `ole_date`
// is set only on success.
bool ParseDate(std::u16string_view s, double& ole_date) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  int a = 0, b = 0, c = 0;
  size_t first = i;
  if (!ReadNumber(s, i, a, 4) || i >= s.size()) return false;
  int year, month, day;
  // Exactly four digits are required before a dash, so 99-01-02 is refused and not taken for a
  // year.
  if (s[i] == u'-' && i - first == 4) {  // yyyy-mm-dd
    ++i;
    if (!ReadNumber(s, i, b, 2) || i >= s.size() || s[i] != u'-') return false;
    ++i;
    if (!ReadNumber(s, i, c, 2)) return false;
    year = a, month = b, day = c;
  } else if (s[i] == u'/') {  // m/d/yyyy
    ++i;
    if (!ReadNumber(s, i, b, 2) || i >= s.size() || s[i] != u'/') return false;
    ++i;
    size_t year_at = i;
    if (!ReadNumber(s, i, c, 4)) return false;
    // Years written with two digits fall in 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
    // Other lengths are taken literally.
    if (i - year_at == 2) c += c < 30 ? 2000 : 1900;
    year = c, month = a, day = b;
  } else {
    return false;
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes the table. February allows 29 there, and the
  // leap-year test below narrows it.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  int hour = 0, minute = 0, second = 0;
  while (i < s.size() && (IsSpace(s[i]) || s[i] == u'T')) ++i;
  // A date without a time means midnight.
  if (i < s.size()) {
    if (!ReadNumber(s, i, hour, 2) || i >= s.size() || s[i] != u':') return false;
    ++i;
    if (!ReadNumber(s, i, minute, 2)) return false;
    if (i < s.size() && s[i] == u':') {
      ++i;
      if (!ReadNumber(s, i, second, 2)) return false;
    }
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i < s.size()) {
      std::u16string_view rest = s.substr(i);
      while (!rest.empty() && IsSpace(rest.back())) rest.remove_suffix(1);
      // With AM or PM the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes
      // 13.
      if (hour < 1 || hour > 12) return false;
      if (EqualsKeyword(rest, u"PM")) {
        if (hour != 12) hour += 12;
      } else if (EqualsKeyword(rest, u"AM")) {
        if (hour == 12) hour = 0;
      } else {
        return false;
      }
      i = s.size();
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  const int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  ole_date = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

// ---- the compiled form --------------------------------------------------------------------------

struct Criteria::Node {
  enum class Kind { And, Or, Clause } kind = Kind::Clause;
  std::vector<std::unique_ptr<Node>> children;
  // A clause:
  enum class Op { Lt, Gt, Le, Ge, Ne, Eq, Like } op = Op::Eq;
  enum class LikeShape { Exact, Prefix, Contains } like = LikeShape::Exact;
  // A position, not a name, so the criteria must be compiled again when the set of columns
  // changes.
  int column = -1;
  ColumnKind column_kind = ColumnKind::Text;
  bool null_literal = false;
  // The literal for number, Boolean and date columns alike; a date is held as its OLE day number.
  double number = 0;
  std::u16string folded_text;  // a text literal, case-folded
};

namespace {

using Node = Criteria::Node;

// A value as written, before the column's kind is known. `number` is filled for numbers and dates,
// and `text` keeps the spelling of everything but NULL.
struct Literal {
  enum class Kind { Text, Number, Date, Null } kind;
  std::u16string text;
  double number = 0;
};

// Recursive descent over the text, where AND binds tighter than OR. After a failure the methods
// may return null or half-filled nodes, so the tree is usable only when Parse returns Ok.
class Parser {
 public:
  Parser(std::u16string_view text, const std::function<ColumnRef(std::u16string_view)>& resolve)
      : s_(text), resolve_(resolve) {}

  Status Parse(std::unique_ptr<Node>& root, std::u16string& error) {
    root = ParseOr();
    if (status_ == Status::Ok) {
      SkipSpace();
      if (i_ < s_.size()) Fail(u"unexpected text in the criteria: " + std::u16string(s_.substr(i_)));
    }
    // Runs only on success, because a failed parse can leave null nodes that Check would follow.
    if (status_ == Status::Ok && !Check(*root)) {
      Fail(u"a group joined by OR may not be joined to another clause by AND");
    }
    error = error_;
    return status_;
  }

 private:
  // A parenthesised OR group may stand alone or be joined by OR, never by AND.
  static bool Check(const Node& node) {
    for (const auto& child : node.children) {
      // So "(A=1 OR B=2) AND C=3" is refused, while "A=1 AND B=2 OR C=3" passes, its AND group
      // being a child of the OR.
      if (node.kind == Node::Kind::And && child->kind == Node::Kind::Or) return false;
      if (!Check(*child)) return false;
    }
    return true;
  }

  void Fail(std::u16string why, Status status = Status::InvalidArgument) {
    // The first failure wins. Callers further up may report a consequence of it, such as an
    // unclosed parenthesis, and that must not hide the cause.
    if (status_ != Status::Ok) return;
    status_ = status;
    error_ = std::move(why);
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // Reads the keyword at the position when it is a whole word.
  bool Keyword(std::u16string_view keyword) {
    SkipSpace();
    if (i_ + keyword.size() > s_.size()) return false;
    if (!EqualsKeyword(s_.substr(i_, keyword.size()), keyword)) return false;
    size_t after = i_ + keyword.size();
    // The word must end here, so ORDER is not read as OR, but LIKE'a*' is accepted without a
    // blank. On a mismatch the word is left unread.
    if (after < s_.size() && !IsSpace(s_[after]) && s_[after] != u'(' && s_[after] != u'\'' && s_[after] != u'#' &&
        s_[after] != u'[')
      return false;
    i_ = after;
    return true;
  }

  // Reads a chain of operands joined by one word into a single flat node: a AND b AND c becomes
  // one And with three children. A lone operand is returned as it is, so redundant parentheses add
  // no node.
  std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> first, std::unique_ptr<Node> (Parser::*next)(),
                             std::u16string_view word) {
    if (status_ != Status::Ok) return first;
    std::unique_ptr<Node> joined;
    while (Keyword(word)) {
      if (!joined) {
        joined = std::make_unique<Node>();
        joined->kind = kind;
        joined->children.push_back(std::move(first));
      }
      joined->children.push_back((this->*next)());
      if (status_ != Status::Ok) break;
    }
    return joined ? std::move(joined) : std::move(first);
  }

  std::unique_ptr<Node> ParseOr() { return Join(Node::Kind::Or, ParseAnd(), &Parser::ParseAnd, u"OR"); }

  std::unique_ptr<Node> ParseAnd() { return Join(Node::Kind::And, ParsePrimary(), &Parser::ParsePrimary, u"AND"); }

  std::unique_ptr<Node> ParsePrimary() {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == u'(') {
      // Groups nest by recursion: a bound keeps hostile criteria from exhausting the stack.
      if (depth_ == kMaxGroupDepth) {
        Fail(u"the criteria nest groups more than 64 deep");
        return nullptr;
      }
      ++i_;
      // Counts only the groups open at this moment; groups that stand side by side don't add up
      // towards the limit.
      ++depth_;
      auto inner = ParseOr();
      --depth_;
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != u')') {
        Fail(u"a parenthesis is not closed");
      } else {
        ++i_;
      }
      return inner;
    }
    return ParseClause();
  }

  std::unique_ptr<Node> ParseClause() {
    auto node = std::make_unique<Node>();
    std::u16string name;
    if (!ReadFieldName(name)) return node;
    // The field is resolved before the value is read, because Bind needs the column's kind to
    // convert it.
    ColumnRef column = resolve_(name);
    if (column.index < 0) {
      Fail(u"no field named " + name, Status::UnknownField);
      return node;
    }
    node->column = column.index;
    node->column_kind = column.kind;
    if (!ReadOperator(node->op)) return node;
    Literal literal;
    if (!ReadLiteral(literal)) return node;
    Bind(*node, literal);
    return node;
  }

  bool ReadFieldName(std::u16string& name) {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == u'[') {
      // Brackets allow blanks and operator signs in a name. The name ends at the first closing
      // bracket; there is no escape for one.
      size_t close = s_.find(u']', i_ + 1);
      if (close == std::u16string_view::npos) {
        Fail(u"a bracketed field name is not closed");
        return false;
      }
      name = std::u16string(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
    } else {
      size_t start = i_;
      // A bare name also stops at an operator sign, so A=1 needs no blanks.
      while (i_ < s_.size() && !IsSpace(s_[i_]) && s_[i_] != u'<' && s_[i_] != u'>' && s_[i_] != u'=' &&
             s_[i_] != u'(' && s_[i_] != u')' && s_[i_] != u'\'' && s_[i_] != u'#')
        ++i_;
      name = std::u16string(s_.substr(start, i_ - start));
    }
    if (name.empty()) {
      Fail(i_ >= s_.size() ? u"the criteria end where a field name belongs" : u"a clause must start with a field name");
      return false;
    }
    return true;
  }

  bool ReadOperator(Node::Op& op) {
    SkipSpace();
    auto take = [&](std::u16string_view symbol, Node::Op value) {
      if (s_.substr(i_, symbol.size()) != symbol) return false;
      i_ += symbol.size();
      op = value;
      return true;
    };
    // Two-character operators are tried first; otherwise "<=" would be read as "<" and leave "="
    // in front of the value.
    if (take(u"<=", Node::Op::Le) || take(u">=", Node::Op::Ge) || take(u"<>", Node::Op::Ne) ||
        take(u"<", Node::Op::Lt) || take(u">", Node::Op::Gt) || take(u"=", Node::Op::Eq))
      return true;
    if (Keyword(u"LIKE")) {
      op = Node::Op::Like;
      return true;
    }
    Fail(u"a comparison operator (< > <= >= <> = LIKE) is expected");
    return false;
  }

  bool ReadLiteral(Literal& literal) {
    SkipSpace();
    if (i_ >= s_.size()) {
      Fail(u"the criteria end where a value belongs");
      return false;
    }
    if (s_[i_] == u'\'' || s_[i_] == u'#') {
      const char16_t quote = s_[i_++];
      std::u16string text;
      bool closed = false;
      while (i_ < s_.size()) {
        if (s_[i_] == quote) {
          // A doubled quote stands for one quote inside text: 'O''Brien' gives O'Brien. Dates have
          // no such escape.
          if (quote == u'\'' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\'') {
            text += u'\'';
            i_ += 2;
            continue;
          }
          ++i_;
          closed = true;
          break;
        }
        text += s_[i_++];
      }
      if (!closed) {
        Fail(quote == u'#' ? u"a date is not closed by #" : u"a text value is not closed by a quote");
        return false;
      }
      if (quote == u'#') {
        literal.kind = Literal::Kind::Date;
        if (!ParseDate(text, literal.number)) {
          Fail(u"not a date: " + text);
          return false;
        }
      } else {
        literal.kind = Literal::Kind::Text;
      }
      literal.text = std::move(text);
      return true;
    }
    size_t start = i_;
    while (i_ < s_.size() && !IsSpace(s_[i_]) && s_[i_] != u')' && s_[i_] != u'(') ++i_;
    std::u16string_view word = s_.substr(start, i_ - start);
    if (EqualsKeyword(word, u"NULL")) {
      literal.kind = Literal::Kind::Null;
      return true;
    }
    if (!ParseNumber(word, literal.number)) {
      Fail(u"a value must be a number, a quoted text or a #date#: " + std::u16string(word));
      return false;
    }
    literal.kind = Literal::Kind::Number;
    literal.text = std::u16string(word);
    return true;
  }

  // Converts the value to the column's kind, once, so that rows compare without conversions.
  void Bind(Node& node, Literal& literal) {
    // Handled before the column's kind is looked at, so even a binary field can be tested for
    // NULL.
    if (literal.kind == Literal::Kind::Null) {
      if (node.op != Node::Op::Eq && node.op != Node::Op::Ne) {
        Fail(u"NULL can only be compared with = or <>");
      }
      node.null_literal = true;
      return;
    }
    if (node.op == Node::Op::Like) {
      if (node.column_kind != ColumnKind::Text || literal.kind != Literal::Kind::Text) {
        Fail(u"LIKE compares a text field with a quoted pattern");
        return;
      }
      std::u16string_view pattern = literal.text;
      auto wildcard = [](char16_t c) { return c == u'*' || c == u'%'; };
      // Each end loses at most one wildcard, and what stands there sets the shape: abc is Exact,
      // abc* is Prefix and *abc* is Contains. One left over inside the pattern is an error.
      bool leading = !pattern.empty() && wildcard(pattern.front());
      if (leading) pattern.remove_prefix(1);
      bool trailing = !pattern.empty() && wildcard(pattern.back());
      if (trailing) pattern.remove_suffix(1);
      for (char16_t c : pattern) {
        if (wildcard(c)) {
          Fail(u"a LIKE wildcard may stand only at the end, or at both ends, of the pattern");
          return;
        }
      }
      // A lone wildcard is exempt. Its pattern is then empty and its shape Contains, which matches
      // any text, even an empty one.
      if (leading && !trailing && !(literal.text.size() == 1)) {
        Fail(u"a LIKE wildcard may stand only at the end, or at both ends, of the pattern");
        return;
      }
      node.like = leading ? Node::LikeShape::Contains : (trailing ? Node::LikeShape::Prefix : Node::LikeShape::Exact);
      node.folded_text = Folded(pattern);
      return;
    }
    switch (node.column_kind) {
      case ColumnKind::Text:
        // Unquoted values work too: a number or date is compared by its spelling in the criteria.
        node.folded_text = Folded(literal.text);
        return;
      case ColumnKind::Number:
      case ColumnKind::Boolean:
        // Quoted numbers are converted here. A date literal passes with its day number.
        if (literal.kind == Literal::Kind::Text && !ParseNumber(literal.text, literal.number)) {
          Fail(u"the value is not a number: " + literal.text);
          return;
        }
        node.number = literal.number;
        return;
      case ColumnKind::Date:
        // Quoted dates are parsed here; a plain number is taken as an OLE day number.
        if (literal.kind == Literal::Kind::Text && !ParseDate(literal.text, literal.number)) {
          Fail(u"the value is not a date: " + literal.text);
          return;
        }
        node.number = literal.number;
        return;
      case ColumnKind::Binary:
        Fail(u"a binary field cannot be compared");
        return;
    }
  }

  static constexpr int kMaxGroupDepth = 64;
  int depth_ = 0;
  std::u16string_view s_;
  const std::function<ColumnRef(std::u16string_view)>& resolve_;
  size_t i_ = 0;
  Status status_ = Status::Ok;
  std::u16string error_;
};

bool Compare(int order, Node::Op op) {
  switch (op) {
    case Node::Op::Lt:
      return order < 0;
    case Node::Op::Gt:
      return order > 0;
    case Node::Op::Le:
      return order <= 0;
    case Node::Op::Ge:
      return order >= 0;
    case Node::Op::Ne:
      return order != 0;
    case Node::Op::Eq:
    // Evaluate settles LIKE before it gets here; the label only completes the switch.
    case Node::Op::Like:
      return order == 0;
  }
  return false;
}

// Folds the cell's text as it goes, so testing a row allocates no folded copy. `folded` must
// already be folded.
int CompareFolded(std::u16string_view value, std::u16string_view folded) {
  const size_t n = value.size() < folded.size() ? value.size() : folded.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(value[i]);
    if (x != folded[i]) return x < folded[i] ? -1 : 1;
  }
  return value.size() == folded.size() ? 0 : (value.size() < folded.size() ? -1 : 1);
}

// AND stops at the first false child and OR at the first true one, so cells of later clauses may
// not be fetched for a row.
bool Evaluate(const Node& node, const std::function<Cell(int)>& cell) {
  switch (node.kind) {
    case Node::Kind::And:
      for (const auto& child : node.children) {
        if (!Evaluate(*child, cell)) return false;
      }
      return true;
    case Node::Kind::Or:
      for (const auto& child : node.children) {
        if (Evaluate(*child, cell)) return true;
      }
      return false;
    case Node::Kind::Clause:
      break;
  }
  const Cell value = cell(node.column);
  const bool is_null = value.kind == Cell::Kind::Null;
  // True for = NULL on a null cell and for <> NULL on a cell with a value.
  if (node.null_literal) return (node.op == Node::Op::Eq) == is_null;
  // As in SQL, a null cell fails every comparison with a value, <> included.
  if (is_null) return false;
  if (node.op == Node::Op::Like) {
    if (value.kind != Cell::Kind::Text) return false;
    const std::u16string_view pattern = node.folded_text;
    switch (node.like) {
      case Node::LikeShape::Exact:
        return value.text.size() == pattern.size() && MatchesFoldedAt(value.text, 0, pattern);
      case Node::LikeShape::Prefix:
        return MatchesFoldedAt(value.text, 0, pattern);
      case Node::LikeShape::Contains:
        // Written as a sum because subtracting a longer pattern from the text size would wrap
        // around.
        for (size_t at = 0; at + pattern.size() <= value.text.size(); ++at) {
          if (MatchesFoldedAt(value.text, at, pattern)) return true;
        }
        return false;
    }
  }
  int order = 0;
  if (value.kind == Cell::Kind::Text) {
    order = CompareFolded(value.text, node.folded_text);
  } else if (value.kind == Cell::Kind::Number || value.kind == Cell::Kind::Date) {
    order = value.number < node.number ? -1 : (value.number > node.number ? 1 : 0);
  } else {
    return false;
  }
  return Compare(order, node.op);
}

}  // namespace

// Defined here, where Node is a complete type, since unique_ptr needs that to destroy the tree.
Criteria::Criteria() = default;
Criteria::~Criteria() = default;
Criteria::Criteria(Criteria&&) noexcept = default;
Criteria& Criteria::operator=(Criteria&&) noexcept = default;

Status Criteria::Compile(std::u16string_view text, const std::function<ColumnRef(std::u16string_view)>& resolve,
                         std::u16string& error) {
  std::unique_ptr<Node> root;
  Parser parser(text, resolve);
  Status status = parser.Parse(root, error);
  // The old tree is replaced only after a full success. `error` is overwritten either way and is
  // empty on success.
  if (status == Status::Ok) root_ = std::move(root);
  return status;
}

// Criteria that were never compiled let every row through.
bool Criteria::Matches(const std::function<Cell(int)>& cell) const { return root_ ? Evaluate(*root_, cell) : true; }

}  // namespace adoodbc::filter
