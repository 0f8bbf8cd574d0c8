// The tokenizer and the #define expansion.
#include "lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

namespace plat::d3dx {
namespace {

// Only ASCII letters and underscore start a name, and digits may follow. These do not depend on
// the locale, unlike <cctype>.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
public:
    Lexer(const char* s, size_t n) : s_(s), n_(n) {}

    // Each token is macro-expanded as soon as it is read, so a #define applies only to uses that
    // come after it.
    std::vector<Token> run()
    {
        std::vector<Token> raw;
        // True while only white space or comments have appeared since the last newline. A '#' is
        // accepted only then.
        bool lineStart = true;
        while (true) {
            skip_space(lineStart);
            if (i_ >= n_)
                break;
            if (s_[i_] == '#') {
                if (!lineStart)
                    fail(pos(), "'#' must start a line");
                directive();
                lineStart = true;
                continue;
            }
            lineStart = false;
            Token t = next();
            expand(t, raw, 0);
        }
        // The end token carries the position just past the last byte, so "unexpected end" errors
        // point there.
        Token end;
        end.at = pos();
        raw.push_back(end);
        return raw;
    }

private:
    SourcePos pos() const { return {line_, col_}; }
    // The column counts bytes: a tab moves it by one, and CR or FF move it like any other byte.
    void advance()
    {
        if (s_[i_] == '\n') {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++i_;
    }
    // Past the end this returns '\0', which matches no lookahead test, so two-byte checks at the
    // last byte need no bounds check.
    char peek(size_t k = 0) const { return i_ + k < n_ ? s_[i_ + k] : '\0'; }

    void check_byte()
    {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        // Accepts bytes 32 to 126 plus tab, LF, CR, FF and VT. Everything else, including a zero
        // byte, is reported by its decimal value.
        if (c == 0 || (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c >= 127)
            fail(pos(), "unexpected byte " + std::to_string(c) + " (only ASCII text is accepted)");
    }

    // Skips white space and comments; notes whether a new line began.
    void skip_space(bool& lineStart)
    {
        while (i_ < n_) {
            check_byte();
            char c = s_[i_];
            if (c == '\n') {
                lineStart = true;
                advance();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                // Stops at the newline without consuming it, so the next loop pass sees the
                // newline and sets lineStart.
                while (i_ < n_ && s_[i_] != '\n')
                    advance();
            } else if (c == '/' && peek(1) == '*') {
                SourcePos at = pos();
                advance();
                advance();
                while (i_ < n_ && !(s_[i_] == '*' && peek(1) == '/')) {
                    check_byte();
                    advance();
                }
                if (i_ >= n_)
                    fail(at, "unterminated comment");
                advance();
                advance();
            } else if (c == '\\' && peek(1) == '\n') {
                // A backslash-newline outside a directive joins the lines: lineStart is not set,
                // so a '#' on the next line counts as mid-line.
                advance();
                advance();
            } else {
                return;
            }
        }
    }

    Token next()
    {
        check_byte();
        Token t;
        t.at = pos();
        char c = s_[i_];
        if (ident_start(c)) {
            t.kind = Tok::Ident;
            while (i_ < n_ && ident_char(s_[i_])) {
                t.text += s_[i_];
                advance();
            }
            // The whole name is consumed before the length check, so the error points at its first
            // character.
            if (t.text.size() > 256)
                fail(t.at, "identifier too long");
            return t;
        }
        if (digit(c) || (c == '.' && digit(peek(1)))) {
            t.kind = Tok::Number;
            std::string text;
            // Hex literals take at most 16 digits. A 17th hex digit is still a name character, so
            // it reports "malformed number" instead of overflowing.
            if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
                advance();
                advance();
                while (i_ < n_ && std::isxdigit(static_cast<unsigned char>(s_[i_])) && text.size() < 16) {
                    text += s_[i_];
                    advance();
                }
                if (text.empty() || (i_ < n_ && ident_char(s_[i_])))
                    fail(t.at, "malformed number");
                // The 64-bit value goes through double, so values above 2^53 lose their low bits.
                t.number = static_cast<double>(std::strtoull(text.c_str(), nullptr, 16));
                t.integer = true;
                return t;
            }
            bool integer = true;
            // Each part is capped at 64 characters (80 with the exponent). A longer run of digits
            // leaves digits unread and fails at the name-character check below.
            while (i_ < n_ && digit(s_[i_]) && text.size() < 64) {
                text += s_[i_];
                advance();
            }
            if (i_ < n_ && s_[i_] == '.') {
                integer = false;
                text += '.';
                advance();
                while (i_ < n_ && digit(s_[i_]) && text.size() < 64) {
                    text += s_[i_];
                    advance();
                }
            }
            // An 'e' is taken as an exponent only when a digit follows, optionally after a sign.
            // "1e" leaves the 'e' unread and fails as malformed.
            if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E') &&
                (digit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && digit(peek(2))))) {
                integer = false;
                text += 'e';
                advance();
                if (s_[i_] == '-' || s_[i_] == '+') {
                    text += s_[i_];
                    advance();
                }
                while (i_ < n_ && digit(s_[i_]) && text.size() < 80) {
                    text += s_[i_];
                    advance();
                }
            }
            // A trailing f or h marks the number as not an integer and is dropped: "2f" gives 2.0
            // with integer false.
            if (i_ < n_ && (s_[i_] == 'f' || s_[i_] == 'F' || s_[i_] == 'h' || s_[i_] == 'H')) {
                integer = false;
                advance();
            }
            if (i_ < n_ && ident_char(s_[i_]))
                fail(t.at, "malformed number");
            t.number = std::strtod(text.c_str(), nullptr);
            // strtod overflows to infinity for text like "1e999", which is refused here.
            if (!std::isfinite(t.number))
                fail(t.at, "number out of range");
            t.integer = integer;
            return t;
        }
        if (c == '"') {
            t.kind = Tok::String;
            advance();
            // Strings have no escapes and cannot span lines; a newline before the closing quote
            // reports it as unterminated.
            while (i_ < n_ && s_[i_] != '"' && s_[i_] != '\n') {
                check_byte();
                t.text += s_[i_];
                advance();
            }
            if (i_ >= n_ || s_[i_] != '"')
                fail(t.at, "unterminated string");
            advance();
            return t;
        }
        t.kind = Tok::Punct;
        static const char* const twoChar[] = {"+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&", "||", "++", "--"};
        // Two-character operators are tried first, so "+=" is one token and not '+' then '='.
        for (const char* p : twoChar)
            if (c == p[0] && peek(1) == p[1]) {
                t.text = p;
                advance();
                advance();
                return t;
            }
        static const std::string single = "{}()[];:,.=<>+-*/!?";
        if (single.find(c) == std::string::npos)
            fail(t.at, std::string("unexpected character '") + c + "'");
        t.text = std::string(1, c);
        advance();
        return t;
    }

    // "#define NAME tokens..." up to the end of the line (backslash-newline continues it).
    void directive()
    {
        SourcePos at = pos();
        advance(); // '#'
        // Spaces and tabs are allowed between '#' and the directive word.
        while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t'))
            advance();
        std::string word;
        while (i_ < n_ && ident_char(s_[i_])) {
            word += s_[i_];
            advance();
        }
        if (word != "define")
            fail(at, "unsupported directive '#" + word + "' (only #define is accepted)");
        while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t'))
            advance();
        if (i_ >= n_ || !ident_start(s_[i_]))
            fail(pos(), "#define needs a name");
        Token name = next();
        // Only a '(' directly after the name is refused. With a space in between, as in "#define F
        // (1)", the parenthesis belongs to the body.
        if (i_ < n_ && s_[i_] == '(')
            fail(pos(), "macros with parameters are not supported");
        std::vector<Token> body;
        while (true) {
            while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r'))
                advance();
            // A backslash before LF or CR LF continues the body on the next line; any other
            // backslash goes to next() and is refused there.
            if (i_ < n_ && s_[i_] == '\\' && (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n'))) {
                while (s_[i_] != '\n')
                    advance();
                advance();
                continue;
            }
            if (i_ >= n_ || s_[i_] == '\n')
                break;
            // A comment inside the body is skipped. If skipping it crossed a newline (a // comment
            // always does), the definition ends there.
            if (s_[i_] == '/' && (peek(1) == '/' || peek(1) == '*')) {
                bool dummy = false;
                size_t lineBefore = line_;
                skip_space(dummy);
                if (static_cast<size_t>(line_) != lineBefore)
                    break;
                continue;
            }
            body.push_back(next());
            if (body.size() > 4096)
                fail(at, "#define too long");
        }
        // Stores the body unexpanded, so macro names in it are looked up again at each use. A
        // second #define of the same name replaces the first.
        macros_[name.text] = std::move(body);
    }

    void expand(const Token& t, std::vector<Token>& out, int depth)
    {
        // The limit applies to expanded output, so a short source with nested macros cannot grow
        // past kMaxTokens.
        if (out.size() >= kMaxTokens)
            fail(t.at, "source too long");
        if (t.kind == Tok::Ident) {
            auto it = macros_.find(t.text);
            if (it != macros_.end()) {
                // A macro whose body names itself, such as "#define A A", recurses until
                // kMaxMacroDepth and then fails.
                if (depth >= kMaxMacroDepth)
                    fail(t.at, "macro '" + t.text + "' expands too deeply");
                for (Token m : it->second) {
                    m.at = t.at; // errors point at the use
                    expand(m, out, depth + 1);
                }
                return;
            }
        }
        out.push_back(t);
    }

    const char* s_;
    size_t n_;
    size_t i_ = 0;
    int line_ = 1, col_ = 1;
    std::map<std::string, std::vector<Token>> macros_;
};

} // namespace

std::vector<Token> tokenize(const char* source, size_t length)
{
    // The size is checked before any byte is read.
    if (length > kMaxSourceBytes)
        fail({1, 1}, "source too large");
    return Lexer(source, length).run();
}

} // namespace plat::d3dx
