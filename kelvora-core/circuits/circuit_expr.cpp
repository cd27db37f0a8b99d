/*
 * Turns the text of a custom circuit into a CustomCircuit by trimming, tokenizing, parsing by
 * recursive descent and flattening, in that order. Tokens are views into the caller's text, and
 * the parser copies identifiers into strings when it defines elements. While it builds the tree,
 * the parser also fills one circuit object with elements, parameter names and bounds, so a later
 * @ID can find an element defined further left. Errors travel upwards as Result values, and the
 * first one stops the work. Two tables drive the vocabulary: one maps name prefixes to kinds, the
 * other maps kinds to parameters and bounds.
 */
#include "circuits/circuit_expr.h"

#include <array>
#include <cstdint>
#include <utility>

namespace kelvora::circuits {
namespace {

// ---------------------------------------------------------------------------------------------
// Kind table

struct KindInfo {
  ElementKind kind;
  const char* name;
  std::array<const char*, 4> suffixes;  // parameter name suffixes ("" = the identifier itself)
  // Number of leading entries in use in suffixes, lower and upper; the bounds beyond it are zero
  // filler and must not be read as limits.
  std::size_t count;
  std::array<double, 4> lower;
  std::array<double, 4> upper;
};

// Rows stand in the order of the ElementKind enumerators, because kind_info uses the enumerator's
// value as the row index; a new kind must go in at the same place in both. Bounds line up with the
// suffixes: for Q, _T runs from 1e-12 to 100 and _P from 0.2 to 1.
constexpr std::array<KindInfo, 12> kKinds = {{
    {ElementKind::R, "R", {"", "", "", ""}, 1, {1e-9}, {1e8}},
    {ElementKind::C, "C", {"", "", "", ""}, 1, {1e-13}, {100}},
    {ElementKind::L, "L", {"", "", "", ""}, 1, {1e-12}, {1}},
    {ElementKind::Q, "Q", {"_T", "_P", "", ""}, 2, {1e-12, 0.2}, {100, 1}},
    {ElementKind::W, "W", {"_sigma", "", "", ""}, 1, {1e-9}, {1e7}},
    {ElementKind::Wo, "Wo", {"_R", "_T", "_P", ""}, 3, {1e-9, 1e-9, 0.2}, {1e8, 1e6, 0.5}},
    {ElementKind::Ws, "Ws", {"_R", "_T", "_P", ""}, 3, {1e-9, 1e-9, 0.2}, {1e8, 1e6, 1}},
    {ElementKind::G, "G", {"_R", "_T", "_P", ""}, 3, {1e-9, 1e-9, 0.2}, {1e8, 1e6, 1}},
    {ElementKind::Tlm, "Tlm", {"_Rion", "_Q", "_n", ""}, 3, {1e-9, 1e-12, 0.201}, {1e8, 1000, 1}},
    {ElementKind::Tlms, "Tlms", {"_Rion", "_Q", "_n", ""}, 3, {1e-9, 1e-12, 0.201}, {1e8, 1000, 1}},
    {ElementKind::Tlmf, "Tlmf", {"_Rion", "_Rct", "_Q", "_n"}, 4, {1e-9, 1e-9, 1e-12, 0.201}, {1e8, 1e8, 1000, 1}},
    {ElementKind::Tlmsf, "Tlmsf", {"_Rion", "_Rct", "_Q", "_n"}, 4, {1e-9, 1e-9, 1e-12, 0.201}, {1e8, 1e8, 1000, 1}},
}};

const KindInfo& kind_info(ElementKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Prefix order matters: the longer transmission-line and Warburg names are tried before their
// one-letter heads.
struct PrefixRule {
  const char* prefix;
  ElementKind kind;
  std::array<const char*, 8> descriptive;  // accepted whole rests besides digits and "_x"
};

constexpr std::array<PrefixRule, 12> kPrefixes = {{
    {"tlmsf", ElementKind::Tlmsf, {}},
    {"tlmf", ElementKind::Tlmf, {}},
    {"tlms", ElementKind::Tlms, {}},
    {"tlm", ElementKind::Tlm, {}},
    {"wo", ElementKind::Wo, {}},
    {"ws", ElementKind::Ws, {}},
    {"g", ElementKind::G, {}},
    {"r", ElementKind::R, {"s", "ct", "sei", "ion", "sol", "inf", "blk", "diff"}},
    {"c", ElementKind::C, {"dl", "sei", "blk", "geo"}},
    {"l", ElementKind::L, {"s", "cab", "lead"}},
    {"q", ElementKind::Q, {"dl", "ct", "sei", "blk"}},
    {"w", ElementKind::W, {}},
}};

// Judges the text after the prefix. A leading digit, or an underscore with something behind it,
// lets any tail through, while a descriptive word has to be the whole rest. For the r rule "1",
// "1abc", "_x" and "ct" pass, but "ct1" and a lone "_" do not.
bool rest_acceptable(std::string_view rest, const PrefixRule& rule) {
  if (rest.empty()) return true;
  if (is_ascii_digit(rest[0])) return true;
  if (rest[0] == '_' && rest.size() >= 2) return true;
  for (const char* suffix : rule.descriptive) {
    if (suffix && iequals(rest, suffix)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 helpers (the trimming and the error excerpt count characters, not bytes)

struct Utf8Char {
  std::size_t pos;
  std::size_t len;
  char32_t cp;
  bool valid;
};

// A byte that cannot be decoded becomes an invalid entry of length 1, and decoding resumes at the
// very next byte. The entries therefore cover the input without gaps, and pos plus len of one
// entry is the pos of the next.
std::vector<Utf8Char> decode_utf8(std::string_view s) {
  std::vector<Utf8Char> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    }
    // A length of zero means the byte cannot start a character, as with a stray continuation byte.
    // The size test keeps the loop below from reading past the end when a sequence is cut short.
    bool valid = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      // Six more bits per continuation byte: E3 80 80 starts as 3, becomes 0xC0 and then 0x3000,
      // the ideographic space.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!valid) {
      out.push_back({i, 1, 0xFFFD, false});
      ++i;
    } else {
      out.push_back({i, len, cp, true});
      i += len;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  const auto chars = decode_utf8(s);
  std::size_t first = 0, last = chars.size();
  while (first < last && chars[first].valid && is_unicode_white_space(chars[first].cp)) ++first;
  while (last > first && chars[last - 1].valid && is_unicode_white_space(chars[last - 1].cp)) --last;
  // Empty input or nothing but white space; without this exit chars[first] would be read past the
  // end.
  if (first == last) return {};
  const std::size_t begin = chars[first].pos;
  const std::size_t end = chars[last - 1].pos + chars[last - 1].len;
  return s.substr(begin, end - begin);
}

// Up to `count` characters of `s` from byte `pos` on; an invalid byte shows as U+FFFD.
std::string excerpt(std::string_view s, std::size_t pos, std::size_t count) {
  std::string out;
  // pos must not exceed s.size(), or substr throws. Decoded positions count from pos, which is why
  // pos is added back below.
  const auto chars = decode_utf8(s.substr(pos));
  for (std::size_t k = 0; k < chars.size() && k < count; ++k) {
    if (chars[k].valid) {
      out.append(s.substr(pos + chars[k].pos, chars[k].len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { Plus, Minus, PipePipe, LParen, RParen, Comma, At, Ident };

struct Token {
  Tok type;
  std::string_view text;  // the identifier for Ident
};

const char* token_name(Tok t) {
  switch (t) {
    case Tok::Plus: return "Plus";
    case Tok::Minus: return "Minus";
    case Tok::PipePipe: return "PipePipe";
    case Tok::LParen: return "LParen";
    case Tok::RParen: return "RParen";
    case Tok::Comma: return "Comma";
    case Tok::At: return "At";
    case Tok::Ident: return "Ident";
  }
  return "";
}

// Inside the switch, continue goes on with the while loop, and break leads to the identifier test
// below it. White space ends a name, so "R 1" is not R1: the R stands alone and the 1 is then an
// illegal character.
Result<std::vector<Token>> tokenize(std::string_view expr) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    switch (c) {
      // These five characters separate tokens; other Unicode white space is trimmed at the ends of
      // the expression but is an error in the middle.
      case '\t': case '\n': case '\f': case '\r': case ' ': ++i; continue;
      case '(': tokens.push_back({Tok::LParen, {}}); ++i; continue;
      case ')': tokens.push_back({Tok::RParen, {}}); ++i; continue;
      case '+': tokens.push_back({Tok::Plus, {}}); ++i; continue;
      case ',': tokens.push_back({Tok::Comma, {}}); ++i; continue;
      case '-': tokens.push_back({Tok::Minus, {}}); ++i; continue;
      case '@': tokens.push_back({Tok::At, {}}); ++i; continue;
      case '|':
        if (i + 1 < expr.size() && expr[i + 1] == '|') {
          tokens.push_back({Tok::PipePipe, {}});
          i += 2;
          continue;
        }
        return Err("非法并联符号 '|'：并联请使用 '||' 或 'parallel(a, b)'。");
      default: break;
    }
    if (is_ascii_letter(c)) {
      const std::size_t start = i;
      while (i < expr.size() && (is_ascii_letter(expr[i]) || is_ascii_digit(expr[i]) || expr[i] == '_')) ++i;
      tokens.push_back({Tok::Ident, expr.substr(start, i - start)});
      continue;
    }
    return Err("自定义电路表达式包含非法字符或语法片段: '" + excerpt(expr, i, 8) + "'");
  }
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Lowest precedence level. '-' joins members just as '+' does and subtracts nothing. For
  // R0+Q1||(R1+Wo1) the members are R0 and the parallel group of Q1 with the inner series. A token
  // that does not continue the series, such as ')' or ',', is left unread for the caller to judge.
  Result<CircuitNode> parse_series() {
    auto first = parse_parallel();
    if (!first) return first;
    std::vector<CircuitNode> members;
    members.push_back(std::move(first).value());
    while (peek_is(Tok::Plus) || peek_is(Tok::Minus)) {
      ++pos_;
      auto next = parse_parallel();
      if (!next) return next;
      members.push_back(std::move(next).value());
    }
    return group(CircuitNode::Type::Series, std::move(members));
  }

  Result<CircuitNode> parse_parallel() {
    auto first = parse_primary();
    if (!first) return first;
    std::vector<CircuitNode> members;
    members.push_back(std::move(first).value());
    while (peek_is(Tok::PipePipe)) {
      ++pos_;
      auto next = parse_primary();
      if (!next) return next;
      members.push_back(std::move(next).value());
    }
    return group(CircuitNode::Type::Parallel, std::move(members));
  }

  Result<CircuitNode> parse_primary() {
    if (pos_ >= tokens_.size()) return Err("自定义电路语法错误：运算符或括号后缺少元件表达式。");
    const Token tok = tokens_[pos_++];
    switch (tok.type) {
      case Tok::LParen: {
        if (peek_is(Tok::RParen)) return Err("自定义电路语法错误：空括号 '()' 无效。");
        // Brackets lead back into parse_series, and enter() bounds that recursion. depth_ is
        // lowered again only on success; a failed parse is abandoned as a whole, so the count left
        // behind does not matter.
        if (auto s = enter(); !s) return Err(s.error());
        auto inner = parse_series();
        if (!inner) return inner;
        --depth_;
        if (!take(Tok::RParen)) return Err("括号不匹配：缺少闭合右括号 ')'。");
        return inner;
      }
      case Tok::RParen: return Err("括号不匹配：遇到了多余的右括号 ')'。");
      case Tok::At: {
        if (!peek_is(Tok::Ident)) return Err("语法错误：'@' 后必须紧跟已定义的元件名称。");
        const std::string_view id = tokens_[pos_++].text;
        if (auto s = count_circuit_node(); !s) return Err(s.error());
        return resolve_shared_element(id);
      }
      case Tok::Ident:
        // Both keywords match in any letter case and before element names, so neither can serve as
        // an ID.
        if (iequals(tok.text, "parallel")) return parse_parallel_call();
        if (iequals(tok.text, "shared")) return parse_shared_call();
        return new_element(tok.text);
      case Tok::Plus:
      case Tok::Minus:
      case Tok::PipePipe:
      case Tok::Comma:
        return Err(std::string("自定义电路语法错误：意外的语法符号 ") + token_name(tok.type));
    }
    return Err("自定义电路语法错误：运算符或括号后缺少元件表达式。");
  }

  // Error for the first token left over after the whole expression, or nothing when all were used.
  std::optional<std::string> trailing_error() const {
    // parse_series stops without complaint at the first token it cannot use, and this turns the
    // leftover into an error. "R1 R2" parses as R1 and leaves the name R2, which is reported as
    // lacking an operator.
    if (pos_ >= tokens_.size()) return std::nullopt;
    const Token& tok = tokens_[pos_];
    switch (tok.type) {
      case Tok::LParen: return "语法错误：括号前缺少串并联运算符（'+'、'-' 或 '||'）。";
      case Tok::RParen: return "括号不匹配：存在多余的右括号 ')'。";
      case Tok::Ident:
        return "语法错误：元件 '" + std::string(tok.text) + "' 前缺少串并联运算符（'+'、'-' 或 '||'）。";
      default: return std::string("自定义电路语法错误：尾部存在多余符号 ") + token_name(tok.type);
    }
  }

  CustomCircuit& circuit() { return circuit_; }

 private:
  bool peek_is(Tok t) const { return pos_ < tokens_.size() && tokens_[pos_].type == t; }

  // Consumes the next token (if any) and tells whether it was `t`.
  bool take(Tok t) {
    if (pos_ >= tokens_.size()) return false;
    return tokens_[pos_++].type == t;
  }

  Status enter() {
    // The 32nd open level passes and the 33rd fails. Plain brackets and parallel(...) share this
    // count.
    if (depth_ + 1 > kMaxCircuitDepth) {
      return Err("自定义电路括号嵌套深度超过上限（最多允许 " + std::to_string(kMaxCircuitDepth) + " 层）");
    }
    ++depth_;
    return ok_status();
  }

  // Counts nodes as parsed, before flattening: R1+(R2+R3) costs three elements and two series
  // nodes, 5 in total, although the flattened tree has 4. A shared reference costs a node too, but
  // takes no element slot.
  Status count_circuit_node() {
    if (nodes_ + 1 > kMaxCircuitNodes) {
      return Err("自定义电路语法树节点数超过上限（最多允许 " + std::to_string(kMaxCircuitNodes) + " 个节点）");
    }
    ++nodes_;
    return ok_status();
  }

  Result<CircuitNode> group(CircuitNode::Type type, std::vector<CircuitNode> members) {
    // A lone member passes through unwrapped and uncounted, so a single R1 climbs both precedence
    // levels without gaining a Series or Parallel parent.
    if (members.size() == 1) return std::move(members.front());
    if (auto s = count_circuit_node(); !s) return Err(s.error());
    CircuitNode node;
    node.type = type;
    node.children = std::move(members);
    return node;
  }

  Result<CircuitNode> parse_parallel_call() {
    if (!peek_is(Tok::LParen)) return Err("语法错误：'parallel' 后必须紧跟 '('。");
    ++pos_;
    if (peek_is(Tok::RParen)) return Err("语法错误：parallel() 内部不能为空，至少需要 2 条支路。");
    if (auto s = enter(); !s) return Err(s.error());
    std::vector<CircuitNode> branches;
    auto first = parse_series();
    if (!first) return first;
    branches.push_back(std::move(first).value());
    while (peek_is(Tok::Comma)) {
      ++pos_;
      auto next = parse_series();
      if (!next) return next;
      branches.push_back(std::move(next).value());
    }
    --depth_;
    if (!take(Tok::RParen)) return Err("括号不匹配：parallel(...) 缺少闭合右括号 ')'。");
    // A single branch is an error here, whereas group would pass it through. The bracket is
    // checked first, so a missing ')' wins over this message.
    if (branches.size() < 2) return Err("语法错误：parallel(...) 至少需要 2 条逗号分隔的并联支路。");
    if (auto s = count_circuit_node(); !s) return Err(s.error());
    CircuitNode node;
    node.type = CircuitNode::Type::Parallel;
    node.children = std::move(branches);
    return node;
  }

  Result<CircuitNode> parse_shared_call() {
    if (!peek_is(Tok::LParen)) return Err("语法错误：'shared' 后必须紧跟 '('。");
    ++pos_;
    if (!peek_is(Tok::Ident)) return Err("语法错误：shared(...) 内必须指定元件 ID。");
    const std::string_view id = tokens_[pos_++].text;
    if (!take(Tok::RParen)) return Err("括号不匹配：shared(...) 缺少闭合右括号 ')'。");
    if (auto s = count_circuit_node(); !s) return Err(s.error());
    return resolve_shared_element(id);
  }

  // Compares with letter case. Parsing runs left to right and elements are appended as they are
  // met, so one defined further right is not found yet. The index stays good because elements are
  // not removed or reordered.
  Result<CircuitNode> resolve_shared_element(std::string_view id) const {
    for (std::size_t k = 0; k < circuit_.elements.size(); ++k) {
      if (circuit_.elements[k].id == id) return element_node(k);
    }
    return Err("显式共享引用的元件 '" + std::string(id) + "' 尚未在表达式前文定义");
  }

  // The checks run in the order node limit, duplicate, element limit, unknown kind, which decides
  // the message when a name breaks several rules. IDs compare with letter case, so R1 and r1 are
  // two separate elements of kind R.
  Result<CircuitNode> new_element(std::string_view id) {
    if (auto s = count_circuit_node(); !s) return Err(s.error());
    for (const auto& e : circuit_.elements) {
      if (e.id == id) {
        const std::string s(id);
        return Err("元件 ID '" + s + "' 重复出现（禁止隐式重名；如需显式共享参数请使用 @" + s + " 或 shared(" + s +
                   ")）");
      }
    }
    if (circuit_.elements.size() >= kMaxCircuitElements) {
      return Err("自定义电路元件数量超过上限（最多允许 " + std::to_string(kMaxCircuitElements) + " 个元件）");
    }
    const auto kind = element_kind_from_id(id);
    if (!kind) {
      return Err("未知元件 '" + std::string(id) + "'（支持的元件原语：R, C, L, Q, W, Wo, Ws, G, Tlm, Tlms）");
    }
    const KindInfo& info = kind_info(*kind);
    CircuitElement element;
    element.id = std::string(id);
    element.kind = *kind;
    // Taken before the loop appends, so it points at this element's first parameter. In R0+Q1, R0
    // has offset 0 and Q1 has offset 1, with Q1_T and Q1_P at indices 1 and 2.
    element.param_offset = circuit_.param_names.size();
    for (std::size_t k = 0; k < info.count; ++k) {
      std::string name = element.id + info.suffixes[k];
      element.param_names.push_back(name);
      // The circuit's three vectors grow together, which keeps a name and its bounds at the same
      // index. The name is moved only after the element has its own copy.
      circuit_.param_names.push_back(std::move(name));
      circuit_.lower_bounds.push_back(info.lower[k]);
      circuit_.upper_bounds.push_back(info.upper[k]);
    }
    circuit_.elements.push_back(std::move(element));
    return element_node(circuit_.elements.size() - 1);
  }

  static CircuitNode element_node(std::size_t index) {
    CircuitNode node;
    node.type = CircuitNode::Type::Element;
    node.element = index;
    return node;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t nodes_ = 0;
  CustomCircuit circuit_;
};

// Bottom-up: a Series child of a Series (a Parallel child of a Parallel) is replaced in place by its
// children; a list left with one member becomes that member.
CircuitNode flatten_circuit(CircuitNode node) {
  if (node.type == CircuitNode::Type::Element) return node;
  std::vector<CircuitNode> flat;
  for (auto& child : node.children) {
    // The child is flattened first, so its own children already differ from it in type and lifting
    // them one level is enough. R1+(R2+R3) becomes one Series of R1, R2 and R3, in the written
    // order.
    CircuitNode c = flatten_circuit(std::move(child));
    if (c.type == node.type) {
      for (auto& grandchild : c.children) flat.push_back(std::move(grandchild));
    } else {
      flat.push_back(std::move(c));
    }
  }
  if (flat.size() == 1) return std::move(flat.front());
  node.children = std::move(flat);
  return node;
}

}  // namespace

bool CustomCircuit::has_element_kind(ElementKind kind) const {
  for (const auto& e : elements) {
    if (e.kind == kind) return true;
  }
  return false;
}

std::optional<ElementKind> element_kind_from_id(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) c = ascii_lower(c);
  for (const auto& rule : kPrefixes) {
    const std::string_view prefix = rule.prefix;
    // A matching prefix alone does not settle the kind; the rest must suit the same rule, or the
    // search goes on. "Tlms1" is taken by tlms with the rest "1", while "Rx" matches r, has its
    // rest refused and ends with no kind.
    if (lower.size() >= prefix.size() && std::string_view(lower).substr(0, prefix.size()) == prefix &&
        rest_acceptable(std::string_view(lower).substr(prefix.size()), rule)) {
      return rule.kind;
    }
  }
  return std::nullopt;
}

std::string_view element_kind_name(ElementKind kind) { return kind_info(kind).name; }

std::size_t element_kind_param_count(ElementKind kind) { return kind_info(kind).count; }

Result<CustomCircuit> compile_custom_circuit(std::string_view model_key) {
  std::string_view expr = model_key;
  // Two spellings count, and they are tested before trimming, so the prefix must open the text.
  // Otherwise its colon stays in the expression and tokenize rejects it.
  if (expr.size() >= 7 && (expr.substr(0, 7) == "custom:" || expr.substr(0, 7) == "CUSTOM:")) expr.remove_prefix(7);
  expr = trim_unicode(expr);
  if (expr.empty()) return Err("自定义等效电路表达式不能为空。");

  auto tokens = tokenize(expr);
  if (!tokens) return Err(tokens.error());

  Parser parser(std::move(tokens).value());
  auto root = parser.parse_series();
  if (!root) return Err(root.error());
  CircuitNode flat = flatten_circuit(std::move(root).value());
  // Needed because parse_series also succeeds on a valid beginning of the text; the tree is thrown
  // away if anything follows it.
  if (auto trailing = parser.trailing_error()) return Err(*trailing);

  CustomCircuit circuit = std::move(parser.circuit());
  circuit.root = std::move(flat);
  circuit.expression = std::string(expr);
  return circuit;
}

std::string custom_model_label(const CustomCircuit& circuit) { return "Custom [" + circuit.expression + "]"; }

}  // namespace kelvora::circuits
