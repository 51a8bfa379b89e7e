// Lexer and parser: template source → syntax tree. Both work on byte
// offsets (NUL bytes are ordinary text) and the parser bounds its own
// nesting, so hostile sources fail with a syntax fault instead of
// exhausting the stack.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "template/engine/ast.hpp"
#include "template/engine/stack_guard.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

// Without allocating, as destructors must not fail: the argument list
// becomes a stack; an expression with arguments is replaced by them, and the
// rest of the stack is parked in it, which then takes its first argument's
// place at the bottom of the new stack (that argument moves onto the parked
// list, into the room the expression left there).
Expr::~Expr() {
  // Moving the arguments out leaves this node's own list empty, so the loop below never recurses
  // through a deep chain. For example, a long run of nested `not` nodes is unwound one node per
  // iteration instead of one destructor call per level.
  std::vector<std::unique_ptr<Expr>> stack = std::move(args);
  while (!stack.empty()) {
    Expr* last = stack.back().get();
    // Null entries are normal here: the missing `else` of a conditional, omitted slice parts and
    // the absent input of block filters are all stored as null pointers.
    if (last == nullptr || last->args.empty()) {
      stack.pop_back();
      continue;
    }
    // Move construction leaves `last->args` empty, so when `last` is later destroyed its own
    // destructor finds nothing to walk.
    std::vector<std::unique_ptr<Expr>> kids = std::move(last->args);
    // When `last` is the only entry, replacing the stack with its children destroys `last`, which
    // by now has no arguments.
    if (stack.size() == 1) {
      stack = std::move(kids);
      continue;
    }
    // The parked node is `last` itself, whose arguments were just taken. It receives the rest of
    // the stack plus its first child, and then takes that child's slot. With stack [X, Y] and Y's
    // children [K1, K2], Y ends up holding [X, K1] and the stack becomes [Y, K2].
    std::unique_ptr<Expr> parked = std::move(stack.back());
    stack.pop_back();
    stack.push_back(std::move(kids.front()));
    parked->args = std::move(stack);
    kids.front() = std::move(parked);
    stack = std::move(kids);
  }
}

namespace {

// Text is template text outside tags. VarBegin/VarEnd and BlockBegin/BlockEnd frame `{{ }}` and
// `{% %}`. Comments and raw blocks produce no tags of their own.
enum class Tok : uint8_t {
  Text, VarBegin, VarEnd, BlockBegin, BlockEnd, Name, String, Int, Float, Op, Eof,
};

// `text` carries the name, the decoded string contents, the operator spelling or the literal
// template text. Number literals instead carry an already converted Value in `number`.
struct Token {
  Tok kind;
  Pos pos;
  std::string text;  // Text, Name, String (decoded), Op
  Value number;      // Int, Float
};

// The lexer returns this, while the parser throws it. parse_template turns both into a Fault of
// kind Syntax.
struct SyntaxFault {
  Pos pos;
  std::string detail;
};

// ASCII whitespace only; other Unicode spaces inside a tag are reported as unexpected characters.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Names are ASCII only, so a non-ASCII letter in a tag fails with "unexpected character".
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// ---------------------------------------------------------------------------
// Lexer

class Lexer {
 public:
  // `src` and `options` are held by reference and view, so both must outlive the lexer.
  Lexer(std::string_view src, const Options& options) : src_(src), options_(options) {}

  // Fills `tokens`; returns a fault on an unterminated tag, comment or string.
  std::optional<SyntaxFault> run(std::vector<Token>& tokens) {
    // Tokens are appended through this pointer by emit_text, lex_tag and the literal lexers.
    tokens_ = &tokens;
    size_t pos = 0;
    bool strip_next = false;     // a "-" closed the previous tag
    bool trim_newline = false;   // trim_blocks after the previous block tag
    // Each pass emits the text before the next tag, then handles that tag, and leaves `pos` just
    // after it.
    while (pos < src_.size()) {
      size_t open = find_tag(pos);
      size_t text_end = open == std::string_view::npos ? src_.size() : open;
      size_t text_begin = pos;
      // A "-" on the previous closing tag removes every leading whitespace character, newlines
      // included.
      if (strip_next) {
        while (text_begin < text_end && is_space(src_[text_begin])) ++text_begin;
      } else if (trim_newline) {
        // trim_blocks removes only one line end, either LF or CR LF. Further blank lines stay in
        // the text.
        if (text_begin < text_end && src_[text_begin] == '\n') {
          ++text_begin;
        } else if (text_begin + 1 < text_end && src_[text_begin] == '\r' && src_[text_begin + 1] == '\n') {
          text_begin += 2;
        }
      }
      // Both flags apply only to the text directly after the tag that set them.
      strip_next = trim_newline = false;
      if (open == std::string_view::npos) {
        emit_text(text_begin, text_end);
        break;
      }
      // find_tag guarantees this is '{', '%' or '#'. `mark` is '\0' when the tag opener sits at
      // the very end of the source.
      char kind = src_[open + 1];
      char mark = open + 2 < src_.size() ? src_[open + 2] : '\0';
      // "-" on an opening tag strips all trailing whitespace of the text before it, across any
      // number of lines.
      if (mark == '-') {
        while (text_end > text_begin && is_space(src_[text_end - 1])) --text_end;
      } else if (mark != '+' && kind != '{' && options_.lstrip_blocks) {
        size_t k = text_end;
        while (k > text_begin && (src_[k - 1] == ' ' || src_[k - 1] == '\t')) --k;
        // Stripping happens only when nothing but spaces and tabs separates the tag from the line
        // start. "a\n   {% if x %}" loses the three spaces, while "a   {% if x %}" keeps them.
        bool at_line_start = k == 0 || src_[k - 1] == '\n';
        if (at_line_start && k >= text_begin) text_end = k;
      }
      emit_text(text_begin, text_end);
      // The body starts after "{%", "{{" or "{#" and after the optional "-" or "+".
      size_t body = open + 2 + (mark == '-' || mark == '+');
      // Comments emit no tokens, but their closing mark still controls the whitespace of the text
      // that follows.
      if (kind == '#') {
        size_t close = src_.find("#}", body);
        if (close == std::string_view::npos) return fault_at(open, "missing end of comment tag");
        // `close > body` keeps the "-" of an opening "{#-" from also counting as a closing "-#}"
        // in "{#-#}".
        bool dash = close > body && src_[close - 1] == '-';
        pos = close + 2;
        strip_next = dash;
        bool plus = close > body && src_[close - 1] == '+';
        trim_newline = !dash && !plus && options_.trim_blocks;
        continue;
      }
      // Raw blocks are recognised before ordinary tag lexing, because their content must not be
      // tokenised.
      if (kind == '%') {
        size_t raw_end = 0;
        auto raw = match_raw(open, body, raw_end);
        if (raw) return raw;
        // A real raw block cannot end at offset 0, so zero means "not a raw tag" and the tag is
        // lexed normally.
        if (raw_end) {
          pos = raw_end;
          strip_next = raw_strip_after_;
          trim_newline = raw_trim_after_;
          continue;
        }
      }
      // Only "{{" is a print tag. lex_tag advances `pos` and sets both whitespace flags for the
      // next text.
      auto fault = lex_tag(open, body, kind == '{', pos, strip_next, trim_newline);
      if (fault) return fault;
    }
    // The parser relies on this final Eof: peek and advance clamp to the last token, so it is
    // never read past.
    tokens.push_back(Token{Tok::Eof, pos_of(src_.size()), {}, {}});
    return std::nullopt;
  }

 private:
  // A lone "{" or a "{" at the very end of the source is ordinary text. Only "{{", "{%" and "{#"
  // open tags.
  size_t find_tag(size_t from) const {
    while (true) {
      size_t p = src_.find('{', from);
      if (p == std::string_view::npos || p + 1 >= src_.size()) return std::string_view::npos;
      char c = src_[p + 1];
      if (c == '{' || c == '%' || c == '#') return p;
      from = p + 1;
    }
  }

  // The line count is cached between calls. An earlier offset, as fault_at may pass, restarts
  // counting from the top of the source.
  Pos pos_of(size_t offset) {
    // Offsets are asked for in increasing order, so lines are counted once.
    if (offset < line_offset_) {
      line_offset_ = 0;
      line_ = 1;
    }
    for (size_t i = line_offset_; i < offset && i < src_.size(); ++i)
      if (src_[i] == '\n') ++line_;
    line_offset_ = offset;
    // Offsets above UINT32_MAX are clamped, so positions in very large sources saturate rather
    // than wrap.
    return Pos{line_, static_cast<uint32_t>(std::min<size_t>(offset, UINT32_MAX))};
  }

  SyntaxFault fault_at(size_t offset, std::string detail) { return SyntaxFault{pos_of(offset), std::move(detail)}; }

  // Empty ranges make no token, so adjacent tags or fully stripped text leave no empty Text
  // statements.
  void emit_text(size_t begin, size_t end) {
    if (end <= begin) return;
    tokens_->push_back(Token{Tok::Text, pos_of(begin), std::string(src_.substr(begin, end - begin)), {}});
  }

  // `{% raw %}...{% endraw %}`: the content is copied as text. Returns the
  // position after the closing tag in raw_end (0 when this is no raw tag).
  std::optional<SyntaxFault> match_raw(size_t open, size_t body, size_t& raw_end) {
    // Whitespace is allowed between "{%" (and its mark) and "raw", as in "{%- raw %}".
    size_t p = body;
    while (p < src_.size() && is_space(src_[p])) ++p;
    if (src_.compare(p, 3, "raw") != 0) return std::nullopt;
    p += 3;
    size_t q = p;
    while (q < src_.size() && is_space(src_[q])) ++q;
    bool dash_after_open = false;
    // A "-" before the "%}" of the opening tag strips leading whitespace of the raw content. A "+"
    // is accepted and has no effect.
    if (q < src_.size() && (src_[q] == '-' || src_[q] == '+')) {
      dash_after_open = src_[q] == '-';
      ++q;
    }
    // Anything other than optional whitespace and a mark between "raw" and "%}" means this is not
    // a raw tag. For example, `{% rawx %}` is lexed normally and later fails as an unknown tag.
    if (src_.compare(q, 2, "%}") != 0 || (p < src_.size() && is_name_char(src_[p]))) return std::nullopt;
    size_t content = q + 2;
    // Find "{%" [-+] ws "endraw" ws [-+] "%}".
    size_t search = content;
    // Any "{%" that is not a complete endraw tag is part of the content, and the search resumes
    // just after it.
    while (true) {
      size_t tag = src_.find("{%", search);
      if (tag == std::string_view::npos) return fault_at(open, "missing end of raw block");
      size_t r = tag + 2;
      char mark = r < src_.size() ? src_[r] : '\0';
      if (mark == '-' || mark == '+') ++r;
      while (r < src_.size() && is_space(src_[r])) ++r;
      if (src_.compare(r, 6, "endraw") != 0) {
        search = tag + 2;
        continue;
      }
      r += 6;
      while (r < src_.size() && is_space(src_[r])) ++r;
      char close_mark = '\0';
      if (r < src_.size() && (src_[r] == '-' || src_[r] == '+')) close_mark = src_[r++];
      // A name such as "endrawx" fails here, because its extra characters stand where "%}" must
      // be.
      if (src_.compare(r, 2, "%}") != 0) {
        search = tag + 2;
        continue;
      }
      size_t begin = content, end = tag;
      if (dash_after_open)
        while (begin < end && is_space(src_[begin])) ++begin;
      // The closing tag's opening mark trims the end of the raw content, just as a "-" or
      // lstrip_blocks trims text before a normal tag.
      if (mark == '-') {
        while (end > begin && is_space(src_[end - 1])) --end;
      } else if (mark != '+' && options_.lstrip_blocks) {
        size_t k = end;
        while (k > begin && (src_[k - 1] == ' ' || src_[k - 1] == '\t')) --k;
        if (k == 0 || src_[k - 1] == '\n') end = k;
      }
      emit_text(begin, end);
      // run reads the closing mark's effect from these members, because this function returns only
      // raw_end and a fault.
      raw_end = r + 2;
      raw_strip_after_ = close_mark == '-';
      raw_trim_after_ = close_mark == '\0' && options_.trim_blocks;
      return std::nullopt;
    }
  }

  // Tokens inside `{{ }}` or `{% %}`; `pos` is set after the closing
  // delimiter.
  std::optional<SyntaxFault> lex_tag(size_t open, size_t p, bool is_var, size_t& pos, bool& strip_next,
                                     bool& trim_newline) {
    tokens_->push_back(Token{is_var ? Tok::VarBegin : Tok::BlockBegin, pos_of(open), {}, {}});
    const char close_char = is_var ? '}' : '%';
    // Brackets are counted so that "}}" inside a literal is not taken as the tag end. In `{{ {'a':
    // {'b': 1}} }}`, the first "}}" arrives with two brackets open and is lexed as a "}" operator,
    // and only the last "}}" closes the tag.
    int brackets = 0;
    while (true) {
      while (p < src_.size() && is_space(src_[p])) ++p;
      if (p >= src_.size()) return fault_at(open, is_var ? "unclosed variable tag" : "unclosed block tag");
      char c = src_[p];
      // Closing delimiter, optionally preceded by "-" or "+".
      size_t q = p;
      char mark = '\0';
      // A "-" or "+" counts as a mark only when it directly precedes the closing delimiter.
      // Otherwise it is an operator, as in `{{ a - b }}`.
      if ((c == '-' || c == '+') && p + 2 < src_.size() + 0 && src_[p + 1] == close_char && src_[p + 2] == '}') {
        mark = c;
        q = p + 1;
      }
      // Block tags always close at "%}". A print tag closes at "}}" only outside brackets, or at
      // any depth when a mark precedes it.
      if (src_[q] == close_char && q + 1 < src_.size() && src_[q + 1] == '}' && (brackets == 0 || !is_var || mark)) {
        tokens_->push_back(Token{is_var ? Tok::VarEnd : Tok::BlockEnd, pos_of(p), {}, {}});
        pos = q + 2;
        strip_next = mark == '-';
        // trim_blocks is tied to block tags; a print tag never removes the following newline.
        trim_newline = !is_var && mark == '\0' && options_.trim_blocks;
        return std::nullopt;
      }
      if (is_name_start(c)) {
        size_t e = p;
        while (e < src_.size() && is_name_char(src_[e])) ++e;
        tokens_->push_back(Token{Tok::Name, pos_of(p), std::string(src_.substr(p, e - p)), {}});
        p = e;
        continue;
      }
      // Numbers must start with a digit, so ".5" lexes as the operator "." followed by 5.
      if (c >= '0' && c <= '9') {
        auto f = lex_number(p);
        if (f) return f;
        continue;
      }
      if (c == '\'' || c == '"') {
        auto f = lex_string(p);
        if (f) return f;
        continue;
      }
      // Two-character operators are tried first, so "**" is never read as two "*".
      static constexpr std::string_view kTwo[] = {"**", "//", "==", "!=", "<=", ">="};
      std::string_view two = src_.substr(p, 2);
      bool matched = false;
      for (std::string_view op : kTwo) {
        if (two == op) {
          tokens_->push_back(Token{Tok::Op, pos_of(p), std::string(op), {}});
          p += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      // std::strchr would match the string's terminator for a NUL byte, so NUL is excluded
      // explicitly and is reported as 0x00.
      if (std::strchr("+-*/%~<>=()[]{},.:|", c) && c != '\0') {
        if (c == '(' || c == '[' || c == '{') ++brackets;
        if ((c == ')' || c == ']' || c == '}') && brackets > 0) --brackets;
        tokens_->push_back(Token{Tok::Op, pos_of(p), std::string(1, c), {}});
        ++p;
        continue;
      }
      return fault_at(p, "unexpected character " + describe_char(p));
    }
  }

  // The character at `p` for messages: printable ones quoted (a whole UTF-8
  // sequence), others as their code.
  std::string describe_char(size_t p) const {
    unsigned char c = static_cast<unsigned char>(src_[p]);
    // Printable ASCII other than space is quoted as is. Whitespace never reaches this point,
    // because it is skipped before each token.
    if (c >= 0x21 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "'";
    // A multi-byte sequence is quoted whole. A single unprintable byte becomes a hex code, for
    // example 0x01.
    const unicode::Decoded d = unicode::keeping_bytes::decode(src_, p);
    if (d.length > 1) return "'" + std::string(src_.substr(p, d.length)) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
  }

  std::optional<SyntaxFault> lex_number(size_t& p) {
    size_t start = p;
    // An underscore is taken only when a digit of the same base follows it, and it is dropped from
    // the digits: "1_000" reads as 1000.
    auto digits_with_underscores = [&](auto is_digit) {
      std::string out;
      while (p < src_.size() && (is_digit(src_[p]) || (src_[p] == '_' && p + 1 < src_.size() && is_digit(src_[p + 1])))) {
        if (src_[p] != '_') out += src_[p];
        ++p;
      }
      return out;
    };
    auto dec = [](char ch) { return ch >= '0' && ch <= '9'; };
    // The prefixes 0x, 0o and 0b are recognised in either case. OR-ing the letter with 0x20
    // lowercases it.
    if (src_[p] == '0' && p + 1 < src_.size() && std::strchr("xXoObB", src_[p + 1]) && src_[p + 1] != '\0') {
      char base_char = static_cast<char>(src_[p + 1] | 0x20);
      int base = base_char == 'x' ? 16 : (base_char == 'o' ? 8 : 2);
      p += 2;
      std::string d = digits_with_underscores([base](char ch) {
        if (base == 16) return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
        if (base == 8) return ch >= '0' && ch <= '7';
        return ch == '0' || ch == '1';
      });
      uint64_t v = 0;
      auto r = std::from_chars(d.data(), d.data() + d.size(), v, base);
      // A prefix with no digits, such as "0x", or a value beyond 64 bits fails here.
      if (d.empty() || r.ec != std::errc() || r.ptr != d.data() + d.size())
        return fault_at(start, "invalid integer literal");
      // Integer literals are stored unsigned, so 18446744073709551615 and 0xFFFFFFFFFFFFFFFF are
      // still valid.
      tokens_->push_back(Token{Tok::Int, pos_of(start), {}, Value::from_uint(v)});
      return std::nullopt;
    }
    std::string text = digits_with_underscores(dec);
    bool is_float = false;
    // A fraction is taken only when a digit follows the dot. In "1.x", the 1 stays an integer and
    // ".x" becomes an attribute access.
    if (p + 1 < src_.size() && src_[p] == '.' && dec(src_[p + 1])) {
      ++p;
      text += '.';
      text += digits_with_underscores(dec);
      is_float = true;
    }
    // An exponent alone makes a float, so "1e3" is 1000.0. With no digit after "e" or its sign,
    // "1e" lexes as 1 followed by the name "e".
    if (p < src_.size() && (src_[p] == 'e' || src_[p] == 'E')) {
      size_t q = p + 1;
      if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
      if (q < src_.size() && dec(src_[q])) {
        text += 'e';
        text += src_.substr(p + 1, q - p - 1);
        p = q;
        text += digits_with_underscores(dec);
        is_float = true;
      }
    }
    if (is_float) {
      double f = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), f);
      // For a literal such as 1e999 beyond the range of double, from_chars reports
      // result_out_of_range and the token gets HUGE_VAL.
      if (r.ec == std::errc::result_out_of_range) f = HUGE_VAL;
      tokens_->push_back(Token{Tok::Float, pos_of(start), {}, Value::from_float(f)});
    } else {
      uint64_t v = 0;
      // Without a fraction or exponent, decimal literals above 18446744073709551615 are rejected
      // rather than turned into floats.
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc()) return fault_at(start, "integer literal too large");
      tokens_->push_back(Token{Tok::Int, pos_of(start), {}, Value::from_uint(v)});
    }
    return std::nullopt;
  }

  std::optional<SyntaxFault> lex_string(size_t& p) {
    size_t start = p;
    char quote = src_[p++];
    std::string out;
    while (true) {
      if (p >= src_.size()) return fault_at(start, "unterminated string");
      char c = src_[p];
      if (c == quote) {
        ++p;
        break;
      }
      // Bytes other than the backslash, raw newlines included, are copied unchanged.
      if (c != '\\') {
        out += c;
        ++p;
        continue;
      }
      if (p + 1 >= src_.size()) return fault_at(start, "unterminated string");
      char e = src_[p + 1];
      p += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        // A backslash right before a line feed joins the lines, and both characters are dropped.
        case '\n': break;
        case 'x':
        case 'u':
        case 'U': {
          size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          uint32_t cp = 0;
          if (p + n > src_.size()) return fault_at(p - 2, "bad string escape");
          auto r = std::from_chars(src_.data() + p, src_.data() + p + n, cp, 16);
          if (r.ec != std::errc() || r.ptr != src_.data() + p + n || cp > 0x10FFFF)
            return fault_at(p - 2, "bad string escape");
          p += n;
          // For example, `\x41` yields code point 0x41.
          unicode::keeping_bytes::append(out, cp);
          break;
        }
        default:
          // Unknown escapes keep their backslash.
          out += '\\';
          out += e;
      }
    }
    tokens_->push_back(Token{Tok::String, pos_of(start), std::move(out), {}});
    return std::nullopt;
  }

  std::string_view src_;
  const Options& options_;
  std::vector<Token>* tokens_ = nullptr;
  // Cache for pos_of: the offset up to which lines have been counted, and the line number reached
  // there.
  size_t line_offset_ = 0;
  uint32_t line_ = 1;
  // These members are set by match_raw and read by run right after it, to carry the raw block's
  // closing mark.
  bool raw_strip_after_ = false;
  bool raw_trim_after_ = false;
};

// ---------------------------------------------------------------------------
// Parser

class Parser {
 public:
  // The token vector must end with an Eof token, as Lexer::run ensures. Block statements are
  // recorded in `tmpl`.
  explicit Parser(std::vector<Token>& tokens, Template& tmpl) : toks_(tokens), tmpl_(tmpl) {}

  Body parse_template() {
    std::string end;
    // With no end names, the body runs until Eof.
    return parse_body({}, end);
  }

 private:
  // A single counter bounds nested bodies, expressions, `not` and unary signs together. If the
  // constructor throws, its destructor never runs, so it undoes its own increment before failing.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxSyntaxDepth || parser.stack_.exhausted()) {
        --parser.depth_;
        parser.fail("too deeply nested");
      }
    }
    ~DepthGuard() { --parser.depth_; }
    Parser& parser;
  };

  const Token& cur() const { return toks_[i_]; }
  const Token& peek(size_t n = 1) const { return toks_[std::min(i_ + n, toks_.size() - 1)]; }
  void advance() {
    if (i_ + 1 < toks_.size()) ++i_;
  }

  // Partly built nodes are owned by unique_ptrs and are freed as the exception unwinds to
  // parse_template.
  [[noreturn]] void fail(std::string detail) const { throw SyntaxFault{cur().pos, std::move(detail)}; }
  [[noreturn]] void fail_at(Pos pos, std::string detail) const { throw SyntaxFault{pos, std::move(detail)}; }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::Text: return "template text";
      case Tok::VarBegin: return "'{{'";
      case Tok::VarEnd: return "end of print statement";
      case Tok::BlockBegin: return "'{%'";
      case Tok::BlockEnd: return "end of block tag";
      case Tok::Name: return "'" + t.text + "'";
      case Tok::String: return "string";
      case Tok::Int:
      case Tok::Float: return "number";
      case Tok::Op: return "'" + t.text + "'";
      case Tok::Eof: return "end of template";
    }
    // Reached only for a value outside the enumerators.
    return "token";
  }

  bool is_op(std::string_view op) const { return cur().kind == Tok::Op && cur().text == op; }
  bool is_name(std::string_view name) const { return cur().kind == Tok::Name && cur().text == name; }
  bool skip_op(std::string_view op) {
    if (!is_op(op)) return false;
    advance();
    return true;
  }
  bool skip_name(std::string_view name) {
    if (!is_name(name)) return false;
    advance();
    return true;
  }
  void expect_op(std::string_view op) {
    if (!skip_op(op)) fail("expected '" + std::string(op) + "', found " + describe(cur()));
  }
  std::string expect_name() {
    if (cur().kind != Tok::Name) fail("expected a name, found " + describe(cur()));
    std::string n = cur().text;
    advance();
    return n;
  }
  void expect_block_end() {
    if (cur().kind != Tok::BlockEnd) fail("expected end of block tag, found " + describe(cur()));
    advance();
  }

  // Statements up to a `{% name %}` whose name is in `ends` (the name is
  // consumed and stored in `found`), or the end of the template when `ends`
  // is empty.
  Body parse_body(std::initializer_list<std::string_view> ends, std::string& found) {
    DepthGuard guard(*this);
    Body body;
    while (true) {
      const Token& t = cur();
      switch (t.kind) {
        case Tok::Text: {
          auto s = make_stmt(StmtKind::Text, t.pos);
          s->text = t.text;
          body.push_back(std::move(s));
          advance();
          break;
        }
        case Tok::VarBegin: {
          Pos pos = t.pos;
          advance();
          auto s = make_stmt(StmtKind::Output, pos);
          // A tuple is allowed in output, so `{{ a, b }}` prints both as a list.
          s->expr = parse_tuple(true);
          if (cur().kind != Tok::VarEnd) fail("expected end of print statement, found " + describe(cur()));
          advance();
          body.push_back(std::move(s));
          break;
        }
        case Tok::BlockBegin: {
          advance();
          if (cur().kind != Tok::Name) fail("expected a tag name, found " + describe(cur()));
          for (std::string_view e : ends) {
            if (cur().text == e) {
              found = cur().text;
              advance();
              return body;
            }
          }
          body.push_back(parse_statement());
          break;
        }
        case Tok::Eof:
          if (ends.size() > 0) {
            std::string list;
            for (std::string_view e : ends) {
              if (!list.empty()) list += " or ";
              list += "'" + std::string(e) + "'";
            }
            // For example: "unexpected end of template, expected 'elif' or 'else' or 'endif'".
            fail("unexpected end of template, expected " + list);
          }
          return body;
        // Only tokens that a statement parser left unconsumed can reach this case.
        default: fail("unexpected " + describe(t));
      }
    }
  }

  std::unique_ptr<Stmt> make_stmt(StmtKind kind, Pos pos) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = pos;
    return s;
  }

  // cur() is the tag name, and each parse_* function begins by advancing past it. `kw` stays valid
  // because the token vector is never modified.
  std::unique_ptr<Stmt> parse_statement() {
    const Token& t = cur();
    const std::string& kw = t.text;
    Pos pos = t.pos;
    if (kw == "if") return parse_if(pos);
    if (kw == "for") return parse_for(pos);
    if (kw == "set") return parse_set(pos);
    if (kw == "macro") return parse_macro(pos);
    if (kw == "call") return parse_call_block(pos);
    if (kw == "include") return parse_include(pos);
    if (kw == "import") return parse_import(pos);
    if (kw == "from") return parse_from(pos);
    if (kw == "with") return parse_with(pos);
    if (kw == "filter") return parse_filter_block(pos);
    if (kw == "autoescape") return parse_autoescape(pos);
    if (kw == "block") return parse_block(pos);
    if (kw == "extends") return parse_extends(pos);
    fail("unknown tag '" + kw + "'");
  }

  // `conds` and `bodies` are parallel, and an else body adds one extra entry at the end.
  // if/elif/else gives two conditions and three bodies.
  std::unique_ptr<Stmt> parse_if(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::If, pos);
    s->conds.push_back(parse_tuple(true));
    expect_block_end();
    while (true) {
      std::string end;
      s->bodies.push_back(parse_body({"elif", "else", "endif"}, end));
      if (end == "elif") {
        s->conds.push_back(parse_tuple(true));
        expect_block_end();
        continue;
      }
      if (end == "else") {
        expect_block_end();
        std::string end2;
        s->bodies.push_back(parse_body({"endif"}, end2));
      }
      // This consumes the "%}" of the endif reached by either path.
      expect_block_end();
      return s;
    }
  }

  // A parenthesised target is always a tuple, so `(a)` unpacks one item. Items after a comma are
  // parsed without their own commas; deeper nesting needs parentheses, as in `a, (b, c)`.
  Target parse_target(bool allow_namespace_attr, bool allow_tuple) {
    Target t;
    t.pos = cur().pos;
    if (skip_op("(")) {
      t = parse_target(false, true);
      expect_op(")");
      if (t.kind != Target::Kind::Tuple) {
        Target tuple;
        tuple.kind = Target::Kind::Tuple;
        tuple.pos = t.pos;
        tuple.items.push_back(std::move(t));
        t = std::move(tuple);
      }
    } else {
      t.name = expect_name();
      if (allow_namespace_attr && skip_op(".")) {
        t.kind = Target::Kind::NamespaceAttr;
        t.attr = expect_name();
        return t;
      }
    }
    if (allow_tuple && is_op(",")) {
      Target tuple;
      tuple.kind = Target::Kind::Tuple;
      tuple.pos = t.pos;
      tuple.items.push_back(std::move(t));
      while (skip_op(",")) {
        // A trailing comma is allowed when something other than a name or "(" follows it, as in
        // `{% set a, = [1] %}`.
        if (cur().kind != Tok::Name && !is_op("(")) break;
        tuple.items.push_back(parse_target(false, false));
      }
      return tuple;
    }
    return t;
  }

  std::unique_ptr<Stmt> parse_for(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::For, pos);
    s->target = parse_target(false, true);
    if (!skip_name("in")) fail("expected 'in', found " + describe(cur()));
    // The iterable may be a bare tuple. Conditional expressions are off here, so a following `if`
    // starts the loop filter.
    s->expr = parse_tuple(false);
    if (skip_name("if")) s->filter_cond = parse_expression(true);
    // Conditional expressions are off here: after `x if y`, a `recursive` keyword is rejected.
    if (skip_name("recursive")) fail("recursive loops are not supported");
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"else", "endfor"}, end));
    if (end == "else") {
      expect_block_end();
      std::string end2;
      s->bodies.push_back(parse_body({"endfor"}, end2));
    }
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_set(Pos pos) {
    advance();
    Target target = parse_target(true, true);
    if (skip_op("=")) {
      auto s = make_stmt(StmtKind::Set, pos);
      s->target = std::move(target);
      s->expr = parse_tuple(true);
      expect_block_end();
      return s;
    }
    // Namespace attributes and tuples need `=`. Only a plain name can capture a block's output.
    if (target.kind != Target::Kind::Name) fail("a block set takes a single name");
    auto s = make_stmt(StmtKind::SetBlock, pos);
    s->target = std::move(target);
    while (skip_op("|")) s->filters.push_back(parse_filter_call(nullptr));
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"endset"}, end));
    expect_block_end();
    return s;
  }

  // `defaults` stays parallel to `params`, with null where no default was given. A trailing comma,
  // as in `(a, b,)`, is accepted.
  void parse_params(MacroDef& m) {
    expect_op("(");
    while (!is_op(")")) {
      if (!m.params.empty()) expect_op(",");
      if (is_op(")")) break;
      m.params.push_back(expect_name());
      if (skip_op("=")) {
        m.defaults.push_back(parse_expression(true));
      } else {
        m.defaults.push_back(nullptr);
      }
    }
    expect_op(")");
  }

  std::unique_ptr<Stmt> parse_macro(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Macro, pos);
    auto m = std::make_shared<MacroDef>();
    m->name = expect_name();
    parse_params(*m);
    expect_block_end();
    std::string end;
    m->body = parse_body({"endmacro"}, end);
    // The optional name after endmacro is skipped without being compared to the macro's name.
    if (cur().kind == Tok::Name) advance();  // `endmacro name`
    expect_block_end();
    // The name is copied into `text`, because `m` is moved into the statement on the next line.
    s->text = m->name;
    s->macro = std::move(m);
    return s;
  }

  // The block's body becomes a macro named "caller". Its parameters are written before the call,
  // as in `{% call(item) list(items) %}`.
  std::unique_ptr<Stmt> parse_call_block(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::CallBlock, pos);
    auto m = std::make_shared<MacroDef>();
    m->name = "caller";
    if (is_op("(")) parse_params(*m);
    s->call = parse_expression(true);
    // Only a call expression is accepted, so `{% call m %}` fails.
    if (s->call->op != ExprOp::Call) fail_at(s->call->pos, "expected a call after 'call'");
    expect_block_end();
    std::string end;
    m->body = parse_body({"endcall"}, end);
    expect_block_end();
    s->macro = std::move(m);
    return s;
  }

  // The keywords are consumed only when "context" follows. Anything else is left for
  // expect_block_end to report.
  void parse_context_modifier(Stmt& s) {
    if ((is_name("with") || is_name("without")) && peek().kind == Tok::Name && peek().text == "context") {
      s.with_context = cur().text == "with";
      advance();
      advance();
    }
  }

  std::unique_ptr<Stmt> parse_include(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Include, pos);
    s->expr = parse_expression(true);
    // `ignore missing` must come before a context modifier: `include "a" ignore missing with
    // context`.
    if (is_name("ignore") && peek().kind == Tok::Name && peek().text == "missing") {
      advance();
      advance();
      s->ignore_missing = true;
    }
    parse_context_modifier(*s);
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_import(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Import, pos);
    // Imports default to no context, unlike the statement's default for include.
    s->with_context = false;
    s->expr = parse_expression(true);
    if (!skip_name("as")) fail("expected 'as', found " + describe(cur()));
    s->text = expect_name();
    parse_context_modifier(*s);
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_from(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::FromImport, pos);
    s->with_context = false;
    s->expr = parse_expression(true);
    if (!skip_name("import")) fail("expected 'import', found " + describe(cur()));
    while (true) {
      // The name list stops at a context modifier, so a trailing comma before it, as in `import a,
      // b, with context`, is accepted.
      if ((is_name("with") || is_name("without")) && peek().kind == Tok::Name && peek().text == "context") break;
      std::string name = expect_name();
      std::string alias = name;
      if (skip_name("as")) alias = expect_name();
      // Without `as`, each name is bound under its own name.
      s->imports.emplace_back(std::move(name), std::move(alias));
      if (!skip_op(",")) break;
    }
    parse_context_modifier(*s);
    expect_block_end();
    return s;
  }

  // Targets are plain names only, and `{% with %}` with no assignments is accepted.
  std::unique_ptr<Stmt> parse_with(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::With, pos);
    while (cur().kind != Tok::BlockEnd) {
      if (!s->assigns.empty()) expect_op(",");
      Target t = parse_target(false, false);
      expect_op("=");
      s->assigns.emplace_back(std::move(t), parse_expression(true));
    }
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"endwith"}, end));
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_filter_block(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::FilterBlock, pos);
    // At least one filter is required. The renderer later supplies each filter's null input.
    s->filters.push_back(parse_filter_call(nullptr));
    while (skip_op("|")) s->filters.push_back(parse_filter_call(nullptr));
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"endfilter"}, end));
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_autoescape(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Autoescape, pos);
    s->expr = parse_expression(true);
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"endautoescape"}, end));
    expect_block_end();
    return s;
  }

  std::unique_ptr<Stmt> parse_block(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Block, pos);
    s->text = expect_name();
    // `scoped` and `required` are accepted in any number and order, and are not recorded.
    while (skip_name("scoped") || skip_name("required")) {
    }
    expect_block_end();
    std::string end;
    s->bodies.push_back(parse_body({"endblock"}, end));
    if (cur().kind == Tok::Name) {
      if (cur().text != s->text) fail("mismatched endblock name '" + cur().text + "'");
      advance();
    }
    expect_block_end();
    // Only the first block of a given name is recorded. The raw pointer stays valid because moving
    // the owning unique_ptr into the body does not move the Stmt.
    if (!tmpl_.blocks.count(s->text)) tmpl_.blocks.emplace(s->text, s.get());
    return s;
  }

  std::unique_ptr<Stmt> parse_extends(Pos pos) {
    advance();
    auto s = make_stmt(StmtKind::Extends, pos);
    s->expr = parse_expression(true);
    expect_block_end();
    // Only the flag is set here. The parent's name stays an expression that the renderer
    // evaluates.
    tmpl_.has_extends = true;
    return s;
  }

  // ---- expressions

  ExprPtr make_expr(ExprOp op, Pos pos) {
    auto e = std::make_unique<Expr>();
    e->op = op;
    e->pos = pos;
    return e;
  }

  // An expression, or an implicit tuple of them (`a, b`).
  ExprPtr parse_tuple(bool with_condexpr) {
    Pos pos = cur().pos;
    ExprPtr first = parse_expression(with_condexpr);
    if (!is_op(",")) return first;
    auto t = make_expr(ExprOp::Tuple, pos);
    t->args.push_back(std::move(first));
    while (skip_op(",")) {
      // A trailing comma is allowed: `{{ 1, }}` is a one-item tuple.
      if (cur().kind == Tok::BlockEnd || cur().kind == Tok::VarEnd || is_op(")") || is_name("if")) break;
      t->args.push_back(parse_expression(with_condexpr));
    }
    return t;
  }

  ExprPtr parse_expression(bool with_condexpr) {
    DepthGuard guard(*this);
    ExprPtr e = parse_or();
    if (!with_condexpr) return e;
    while (is_name("if")) {
      advance();
      // Args are [value, condition, otherwise]. Without `else`, the third is null. `a if b if c`
      // chains as (a if b) if c.
      auto c = make_expr(ExprOp::Cond, e->pos);
      ExprPtr cond = parse_or();
      ExprPtr otherwise;
      if (skip_name("else")) otherwise = parse_expression(true);
      c->args.push_back(std::move(e));
      c->args.push_back(std::move(cond));
      c->args.push_back(std::move(otherwise));
      e = std::move(c);
    }
    return e;
  }

  // The loops in callers make every binary operator left-associative: `a - b - c` is (a - b) - c.
  ExprPtr binary(ExprOp op, ExprPtr left, ExprPtr right) {
    auto b = make_expr(op, left->pos);
    b->args.push_back(std::move(left));
    b->args.push_back(std::move(right));
    return b;
  }

  ExprPtr parse_or() {
    ExprPtr left = parse_and();
    while (skip_name("or")) left = binary(ExprOp::Or, std::move(left), parse_and());
    return left;
  }

  ExprPtr parse_and() {
    ExprPtr left = parse_not();
    while (skip_name("and")) left = binary(ExprOp::And, std::move(left), parse_not());
    return left;
  }

  ExprPtr parse_not() {
    if (is_name("not")) {
      DepthGuard guard(*this);
      Pos pos = cur().pos;
      advance();
      auto n = make_expr(ExprOp::Not, pos);
      // Recursion handles `not not x`, and the guard bounds long chains.
      n->args.push_back(parse_not());
      return n;
    }
    return parse_compare();
  }

  ExprPtr parse_compare() {
    ExprPtr first = parse_math1();
    ExprPtr cmp;
    while (true) {
      CmpOp op;
      if (is_op("==")) op = CmpOp::Eq;
      else if (is_op("!=")) op = CmpOp::Ne;
      else if (is_op("<")) op = CmpOp::Lt;
      else if (is_op("<=")) op = CmpOp::Le;
      else if (is_op(">")) op = CmpOp::Gt;
      else if (is_op(">=")) op = CmpOp::Ge;
      else if (is_name("in")) op = CmpOp::In;
      else if (is_name("not") && peek().kind == Tok::Name && peek().text == "in") {
        op = CmpOp::NotIn;
        advance();
      } else {
        break;
      }
      advance();
      if (!cmp) {
        // A chain becomes one node with n + 1 operands and n operators. `a < b <= c` gives args
        // [a, b, c] and cmps [Lt, Le].
        cmp = make_expr(ExprOp::Compare, first->pos);
        cmp->args.push_back(std::move(first));
      }
      cmp->cmps.push_back(op);
      cmp->args.push_back(parse_math1());
    }
    return cmp ? std::move(cmp) : std::move(first);
  }

  ExprPtr parse_math1() {
    ExprPtr left = parse_concat();
    while (is_op("+") || is_op("-")) {
      ExprOp op = is_op("+") ? ExprOp::Add : ExprOp::Sub;
      advance();
      left = binary(op, std::move(left), parse_concat());
    }
    return left;
  }

  ExprPtr parse_concat() {
    ExprPtr left = parse_math2();
    while (skip_op("~")) left = binary(ExprOp::Concat, std::move(left), parse_math2());
    return left;
  }

  ExprPtr parse_math2() {
    ExprPtr left = parse_pow();
    while (true) {
      ExprOp op;
      if (is_op("*")) op = ExprOp::Mul;
      else if (is_op("/")) op = ExprOp::Div;
      else if (is_op("//")) op = ExprOp::FloorDiv;
      else if (is_op("%")) op = ExprOp::Mod;
      else break;
      advance();
      left = binary(op, std::move(left), parse_pow());
    }
    return left;
  }

  // `**` is left-associative here: `2 ** 3 ** 2` is (2 ** 3) ** 2 = 64.
  ExprPtr parse_pow() {
    ExprPtr left = parse_unary(true);
    while (skip_op("**")) left = binary(ExprOp::Pow, std::move(left), parse_unary(true));
    return left;
  }

  ExprPtr parse_unary(bool with_filter) {
    Pos pos = cur().pos;
    ExprPtr node;
    // A sign binds tighter than `**`, so `-2 ** 2` is (-2) ** 2 = 4.
    if (is_op("-") || is_op("+")) {
      DepthGuard guard(*this);
      ExprOp op = is_op("-") ? ExprOp::Neg : ExprOp::Pos;
      advance();
      node = make_expr(op, pos);
      // The operand is parsed without filters, and the filters are applied after the sign.
      // `-x|abs` filters the negated value.
      node->args.push_back(parse_unary(false));
    } else {
      node = parse_primary();
    }
    node = parse_postfix(std::move(node));
    if (with_filter) node = parse_filter_expr(std::move(node));
    return node;
  }

  ExprPtr parse_primary() {
    const Token& t = cur();
    Pos pos = t.pos;
    switch (t.kind) {
      case Tok::Name: {
        const std::string& n = t.text;
        ExprPtr e;
        // Both the lower-case and capitalised spellings of true, false and none are constants, so
        // they cannot be used as variable names.
        if (n == "true" || n == "True") {
          e = make_expr(ExprOp::Const, pos);
          e->value = Value::from_bool(true);
        } else if (n == "false" || n == "False") {
          e = make_expr(ExprOp::Const, pos);
          e->value = Value::from_bool(false);
        } else if (n == "none" || n == "None") {
          e = make_expr(ExprOp::Const, pos);
          e->value = Value::none();
        } else {
          e = make_expr(ExprOp::Name, pos);
          e->name = n;
        }
        advance();
        return e;
      }
      case Tok::String: {
        std::string s = t.text;
        advance();
        // For example, `"a" 'b'` becomes the one constant "ab".
        while (cur().kind == Tok::String) {  // adjacent literals join
          s += cur().text;
          advance();
        }
        auto e = make_expr(ExprOp::Const, pos);
        e->value = Value::from_string(std::move(s));
        return e;
      }
      case Tok::Int:
      case Tok::Float: {
        auto e = make_expr(ExprOp::Const, pos);
        e->value = t.number;
        advance();
        return e;
      }
      case Tok::Op:
        if (t.text == "(") {
          advance();
          // `()` is an empty tuple, `(x)` is just x, and `(x,)` is a one-item tuple.
          if (skip_op(")")) return make_expr(ExprOp::Tuple, pos);
          ExprPtr first = parse_expression(true);
          if (skip_op(")")) return first;
          auto tuple = make_expr(ExprOp::Tuple, pos);
          tuple->args.push_back(std::move(first));
          while (skip_op(",")) {
            if (is_op(")")) break;
            tuple->args.push_back(parse_expression(true));
          }
          expect_op(")");
          return tuple;
        }
        if (t.text == "[") {
          advance();
          auto list = make_expr(ExprOp::List, pos);
          while (!is_op("]")) {
            if (!list->args.empty()) expect_op(",");
            if (is_op("]")) break;
            list->args.push_back(parse_expression(true));
          }
          expect_op("]");
          return list;
        }
        if (t.text == "{") {
          advance();
          auto dict = make_expr(ExprOp::Dict, pos);
          while (!is_op("}")) {
            if (!dict->args.empty()) expect_op(",");
            if (is_op("}")) break;
            // Keys and values alternate in args: `{a: 1}` gives [a, 1].
            dict->args.push_back(parse_expression(true));
            expect_op(":");
            dict->args.push_back(parse_expression(true));
          }
          expect_op("}");
          return dict;
        }
        break;
      default: break;
    }
    fail("unexpected " + describe(t));
  }

  // args[0] is the callee or filter input. Values follow in source order, and the last
  // kw_names.size() of them are keyword values. `f(1, b=2)` gives args [f, 1, 2] and kw_names [b].
  void parse_call_args(Expr& call) {
    // Positional arguments first, then keywords (`name=value`).
    expect_op("(");
    bool first = true;
    while (!is_op(")")) {
      if (!first) expect_op(",");
      first = false;
      if (is_op(")")) break;
      // A keyword is recognised by a name followed by a single "=", which is separate from "==".
      if (cur().kind == Tok::Name && peek().kind == Tok::Op && peek().text == "=") {
        call.kw_names.push_back(cur().text);
        advance();
        advance();
        call.args.push_back(parse_expression(true));
      } else {
        if (!call.kw_names.empty()) fail("positional argument after keyword argument");
        call.args.push_back(parse_expression(true));
      }
    }
    expect_op(")");
  }

  ExprPtr parse_postfix(ExprPtr node) {
    int steps = 0;
    while (true) {
      // Long postfix chains are capped at kMaxSyntaxDepth even though this loop does not recurse.
      if (++steps > static_cast<int>(kMaxSyntaxDepth)) fail("too deeply nested");
      Pos pos = cur().pos;
      if (is_op(".")) {
        advance();
        if (cur().kind == Tok::Name) {
          auto a = make_expr(ExprOp::Attr, node->pos);
          a->name = cur().text;
          a->args.push_back(std::move(node));
          advance();
          node = std::move(a);
        } else if (cur().kind == Tok::Int) {
          auto a = make_expr(ExprOp::Item, node->pos);
          a->args.push_back(std::move(node));
          auto k = make_expr(ExprOp::Const, cur().pos);
          k->value = cur().number;
          a->args.push_back(std::move(k));
          advance();
          node = std::move(a);
        } else {
          fail("expected an attribute name, found " + describe(cur()));
        }
      } else if (is_op("[")) {
        advance();
        node = parse_subscript(std::move(node));
        expect_op("]");
      } else if (is_op("(")) {
        auto c = make_expr(ExprOp::Call, node->pos);
        c->args.push_back(std::move(node));
        parse_call_args(*c);
        node = std::move(c);
      } else {
        (void)pos;
        return node;
      }
    }
  }

  // A slice's args are [target, start, stop, step], with null for omitted parts. `x[::2]` gives
  // [x, null, null, 2]. Without a colon, the node is a plain Item.
  ExprPtr parse_subscript(ExprPtr target) {
    Pos pos = target->pos;
    ExprPtr parts[3];
    int colons = 0;
    if (!is_op(":")) parts[0] = parse_expression(true);
    while (colons < 2 && skip_op(":")) {
      ++colons;
      if (!is_op(":") && !is_op("]")) parts[colons] = parse_expression(true);
    }
    if (colons == 0) {
      auto item = make_expr(ExprOp::Item, pos);
      item->args.push_back(std::move(target));
      item->args.push_back(std::move(parts[0]));
      return item;
    }
    auto slice = make_expr(ExprOp::Slice, pos);
    slice->args.push_back(std::move(target));
    for (auto& p : parts) slice->args.push_back(std::move(p));
    return slice;
  }

  // `name` or `name(args)` after a "|"; the input is filled in by the caller.
  ExprPtr parse_filter_call(ExprPtr input) {
    if (cur().kind != Tok::Name) fail("expected a filter name, found " + describe(cur()));
    auto f = make_expr(ExprOp::Filter, cur().pos);
    f->name = cur().text;
    advance();
    // Dotted filter names are joined into one name, such as "a.b".
    while (is_op(".") && peek().kind == Tok::Name) {  // dotted filter names
      advance();
      f->name += "." + cur().text;
      advance();
    }
    // The input may be null here; block filters get theirs from the renderer.
    f->args.push_back(std::move(input));
    if (is_op("(")) parse_call_args(*f);
    return f;
  }

  ExprPtr parse_filter_expr(ExprPtr node) {
    int steps = 0;
    while (true) {
      if (++steps > static_cast<int>(kMaxSyntaxDepth)) fail("too deeply nested");
      if (skip_op("|")) {
        node = parse_filter_call(std::move(node));
      } else if (is_name("is")) {
        advance();
        bool negated = skip_name("not");
        if (cur().kind != Tok::Name) fail("expected a test name, found " + describe(cur()));
        auto t = make_expr(ExprOp::Test, cur().pos);
        t->name = cur().text;
        t->negated = negated;
        advance();
        while (is_op(".") && peek().kind == Tok::Name) {
          advance();
          t->name += "." + cur().text;
          advance();
        }
        t->args.push_back(std::move(node));
        if (is_op("(")) {
          // Test arguments in parentheses form a full argument list.
          parse_call_args(*t);
        } else if (starts_test_argument()) {
          DepthGuard guard(*this);
          ExprPtr arg = parse_primary();
          t->args.push_back(parse_postfix(std::move(arg)));
        }
        node = std::move(t);
      } else {
        return node;
      }
    }
  }

  // Keywords are excluded so that in `x is defined and y` or `x is odd if c else d`, the keyword
  // is not taken as the test's argument.
  bool starts_test_argument() const {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Name:
        return t.text != "else" && t.text != "or" && t.text != "and" && t.text != "if" && t.text != "in" &&
               t.text != "is" && t.text != "not";
      case Tok::String:
      case Tok::Int:
      case Tok::Float: return true;
      case Tok::Op: return t.text == "[" || t.text == "{";
      default: return false;
    }
  }

  std::vector<Token>& toks_;
  Template& tmpl_;
  size_t i_ = 0;
  // The shared nesting counter kept by DepthGuard.
  uint32_t depth_ = 0;
  // Built with size_t{4} << 20, which is 4194304; DepthGuard fails the parse when its exhausted()
  // is true.
  StackGuard stack_{size_t{4} << 20};
};

}  // namespace

Outcome<std::shared_ptr<const Template>> parse_template(std::string name, std::string_view source,
                                                        const Options& options) {
  auto tmpl = std::make_shared<Template>();
  tmpl->name = name;
  // Escaping is decided once per template at compile time. Without an autoescape option, it is
  // always on.
  tmpl->autoescape = options.autoescape ? options.autoescape(name) : true;
  // Only one line end is dropped: "a\r\n" becomes "a" and "a\n\n" becomes "a\n".
  if (!options.keep_trailing_newline && !source.empty() && source.back() == '\n') {
    source.remove_suffix(1);
    if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
  }
  auto to_fault = [&](const SyntaxFault& sf) {
    Fault f = Fault::make(FaultKind::Syntax, sf.detail);
    f.template_name = name;
    f.line = sf.pos.line;
    f.byte_offset = sf.pos.offset;
    return f;
  };
  std::vector<Token> tokens;
  Lexer lexer(source, options);
  // Lexer faults are returned rather than thrown. The parser throws, so its call is wrapped.
  if (auto fault = lexer.run(tokens)) return to_fault(*fault);
  try {
    Parser parser(tokens, *tmpl);
    tmpl->body = parser.parse_template();
  } catch (const SyntaxFault& sf) {
    // Only syntax faults are caught here. Other exceptions, such as std::bad_alloc, propagate to
    // the caller.
    return to_fault(sf);
  }
  // The template is frozen as const once compiled. Its `blocks` map points into the body it now
  // owns.
  return std::shared_ptr<const Template>(std::move(tmpl));
}

}  // namespace zelvo::template_::engine
