/*
 * Parses the text of a form definition into a DfmObject tree by recursive descent. ParseRoot reads
 * one object; ParseObject reads its header, then properties and nested objects up to 'end';
 * ParseValue picks the routine for a value by its first character. They share pos_ and line_, and
 * each goes on where the one before it stopped. The first error throws through Fail, so the caller
 * gets a whole tree or none.
 */
#include "vcl/FormDefinition.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

namespace vcl {

namespace {

// Objects, lists and collections count towards this one limit, which bounds the recursion.
constexpr int kMaxDepth = MaxFormDefinitionDepth;
// Outside 0 to 255, the range Peek gives for bytes, so no byte can be taken for the end.
constexpr int kEof = -1;

bool IsIdentStart(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool IsIdentChar(int c)
{
    return IsIdentStart(c) || IsDigit(c);
}
// The newline is left out because it ends a property and has to be counted. '\r' is in, so CRLF
// line ends read like LF ones.
bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Gives -1 for whatever is no hex digit, kEof included, which is what ends the digit loops.
int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Keywords are case-insensitive, as everything in the language is.
bool IsWord(std::string_view s, std::string_view keyword)
{
    if (s.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Only s is lowered, so keyword has to be given in lower case.
        if (c != keyword[i]) return false;
    }
    return true;
}

// The three words are read alike; which one was used is not kept.
bool IsObjectKeyword(std::string_view s)
{
    return IsWord(s, "object") || IsWord(s, "inherited") || IsWord(s, "inline");
}

// Encodes one code point in one to four bytes, with six bits in each byte after the first: 0xE9
// becomes C3 A9. ParseString and ReadCharCode have already refused lone surrogates and values
// above 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Tells where an unclosed construct began, since its error is noticed only at the end of the file.
std::string Opened(int line)
{
    return " (opened on line " + std::to_string(line) + ")";
}

// Works on a view of the text, which has to outlive the parser; the file name is copied and serves
// only the errors.
class Parser {
public:
    Parser(std::string_view text, std::string_view file) : text_(text), file_(file) {}

    DfmObject ParseRoot()
    {
        // Steps over a UTF-8 byte order mark, which would otherwise fail as an unexpected byte.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        SkipWhitespace();
        if (!IsIdentStart(Peek()) || !IsObjectKeyword(PeekIdent())) Fail("expected 'object', found " + Found());
        DfmObject root = ParseObject();
        SkipWhitespace();
        // Only white space may follow the root object, so a second object is an error.
        if (!AtEnd()) Fail("text after the final 'end'");
        return root;
    }

private:
    std::string_view text_;
    std::string file_;
    std::size_t pos_ = 0;
    // The line of pos_, counted from 1. Only Advance raises it, so a newline has to be passed with
    // Advance or SkipWhitespace, never with a bare ++pos_.
    int line_ = 1;
    int depth_ = 0;

    // Holds one nesting level for as long as the enclosing function runs, also when that function
    // leaves by an exception.
    class DepthGuard {
    public:
        DepthGuard(Parser& p, const std::string& context) : p_(p)
        {
            // Checked before counting: a constructor that throws gets no destructor call, so the
            // count must not have been raised yet.
            if (p_.depth_ >= kMaxDepth)
                p_.Fail(context + " nested deeper than " + std::to_string(kMaxDepth) + " levels");
            ++p_.depth_;
        }
        ~DepthGuard() { --p_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Parser& p_;
    };

    bool AtEnd() const { return pos_ >= text_.size(); }
    int Peek(std::size_t ahead = 0) const
    {
        // Without the cast, a byte of 0xFF could come out as -1 where char is signed and look like
        // kEof.
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : kEof;
    }
    bool AtLineEnd() const { return Peek() == kEof || Peek() == '\n'; }

    void Advance()
    {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }
    void SkipSpaces()
    {
        while (IsSpace(Peek())) ++pos_;
    }
    void SkipWhitespace()
    {
        while (IsSpace(Peek()) || Peek() == '\n') Advance();
    }

    [[noreturn]] void Fail(const std::string& what) const
    {
        // A file ending in a newline has no further line to blame.
        int line = line_;
        // For one line "object A: TB" with its newline, line_ is 2 when the missing 'end' is
        // noticed, and 1 is reported.
        if (AtEnd() && line > 1 && !text_.empty() && text_.back() == '\n') --line;
        throw FormDefinitionError(file_, line, what);
    }

    // What stands at the current position, for messages.
    std::string Found(bool wholeWord = true) const
    {
        const int c = Peek();
        if (c == kEof) return "end of file";
        if (c == '\n' || c == '\r') return "end of line";
        if (c == ' ' || c == '\t') return "a space";
        // A word is quoted whole unless the caller judges single characters, as ParseBinary does:
        // at GX it names just the G.
        if (wholeWord && IsIdentStart(c)) return "'" + std::string(PeekIdent()) + "'";
        if (c > 0x20 && c < 0x7F) return std::string("character '") + static_cast<char>(c) + "'";
        char buf[16];
        // Control characters are shown by their decimal code, as in #1, and bytes from 0x80 up in
        // hex.
        std::snprintf(buf, sizeof buf, c < 0x80 ? "character #%d" : "byte 0x%02X", c);
        return buf;
    }

    // Takes identifier characters from pos_ on without moving. Callers check IsIdentStart first,
    // as a leading digit would pass here.
    std::string_view PeekIdent() const
    {
        std::size_t end = pos_;
        while (end < text_.size() && IsIdentChar(static_cast<unsigned char>(text_[end]))) ++end;
        return text_.substr(pos_, end - pos_);
    }
    std::string_view ReadIdent()
    {
        std::string_view id = PeekIdent();
        pos_ += id.size();
        return id;
    }
    // Name(.Name)*; the caller has seen an identifier start.
    std::string ReadDottedName(const std::string* context)
    {
        std::string name(ReadIdent());
        // The dots stay in the name, so Font.Size comes back as one string. Blanks around a dot
        // are not accepted.
        while (Peek() == '.') {
            ++pos_;
            if (!IsIdentStart(Peek()))
                Fail((context ? *context : name) + ": expected a name after '.', found " + Found());
            name += '.';
            name += ReadIdent();
        }
        return name;
    }

    // Stops in front of the newline, which a later SkipWhitespace counts. The end of the text
    // passes as a line end too.
    void ExpectLineEnd(const std::string& context, const char* after)
    {
        SkipSpaces();
        if (!AtLineEnd()) Fail(context + ": unexpected " + Found() + " after " + after);
    }

    // At the keyword of "object NAME: TCLASS".
    DfmObject ParseObject()
    {
        DepthGuard guard(*this, "objects");
        DfmObject obj;
        obj.line = line_;
        ReadIdent();
        SkipSpaces();
        if (!IsIdentStart(Peek())) Fail("object name expected, found " + Found());
        obj.name = ReadIdent();
        SkipSpaces();
        if (Peek() != ':') {
            // In "object TButton" the single name is taken for the class, so the object name is
            // reported as the missing part.
            if (AtLineEnd()) Fail("object name expected before the class name " + obj.name);
            Fail("object " + obj.name + ": expected ':' after the name, found " + Found());
        }
        ++pos_;
        SkipSpaces();
        if (!IsIdentStart(Peek())) Fail("object " + obj.name + ": class name expected, found " + Found());
        obj.className = ReadIdent();
        ExpectLineEnd("object " + obj.name, "the class name");

        for (;;) {
            SkipWhitespace();
            if (AtEnd()) Fail("missing 'end' for object " + obj.name + Opened(obj.line));
            if (!IsIdentStart(Peek()))
                Fail("expected a property, 'object' or 'end' in object " + obj.name + ", found " + Found());
            // Only peeked at, because ParseObject and ParseProperty expect to start on this word
            // themselves.
            std::string_view word = PeekIdent();
            if (IsWord(word, "end")) {
                // What follows 'end' is left to the caller: ParseRoot checks it for the root, the
                // branch below for a nested object.
                pos_ += word.size();
                return obj;
            }
            if (IsObjectKeyword(word)) {
                obj.children.push_back(ParseObject());
                ExpectLineEnd("object " + obj.children.back().name, "'end'");
            } else {
                obj.properties.push_back(ParseProperty(""));
            }
        }
    }

    // "Name = value" up to the end of its line; prefix locates it inside a collection.
    DfmProperty ParseProperty(const std::string& prefix)
    {
        DfmProperty prop;
        prop.line = line_;
        prop.name = ReadDottedName(nullptr);
        // Inside a collection this reads like "Columns[0].Width"; ParseItems passes the part in
        // front of the name.
        const std::string context = prefix + prop.name;
        SkipSpaces();
        if (Peek() != '=') Fail(context + ": expected '=', found " + Found());
        ++pos_;
        SkipSpaces();
        prop.value = ParseValue(context);
        ExpectLineEnd(context, "the value");
        return prop;
    }

    DfmValue ParseValue(const std::string& context)
    {
        const int c = Peek();
        // A value has to begin on the line of its '=', though lists, binary data, collections and
        // strings joined with '+' may run over further lines.
        if (c == kEof || c == '\n') Fail(context + ": expected a value");
        if (c == '\'' || c == '#') return {ParseString(context)};
        if (IsDigit(c) || c == '-' || c == '$') return ParseNumber(context);
        if (IsIdentStart(c)) return {DfmIdentifier{ReadDottedName(&context)}};
        if (c == '[') return {ParseSet(context)};
        if (c == '{') return {ParseBinary(context)};
        if (c == '(') return {ParseList(context)};
        if (c == '<') return {ParseItems(context)};
        Fail(context + ": unexpected " + Found());
    }

    // Gathers the digits as an unsigned magnitude and applies the sign at the end. A fraction or
    // exponent hands the literal to ParseFloat, which converts it again from its start.
    DfmValue ParseNumber(const std::string& context)
    {
        const std::size_t start = pos_;
        const bool negative = Peek() == '-';
        if (negative) ++pos_;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (Peek() == '$') {
            ++pos_;
            if (HexValue(Peek()) < 0) Fail(context + ": expected hex digits after '$'");
            for (int d; (d = HexValue(Peek())) >= 0; ++pos_) {
                // Four more bits fit only while the top four are clear.
                overflow |= magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4);
                magnitude = (magnitude << 4) | static_cast<unsigned>(d);
            }
        } else if (IsDigit(Peek())) {
            for (; IsDigit(Peek()); ++pos_) {
                const auto d = static_cast<unsigned>(Peek() - '0');
                // Tests magnitude * 10 + d against the limit without computing it: after
                // 1844674407370955161 a 5 still fits, a 6 does not.
                overflow |= magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10;
                magnitude = magnitude * 10 + d;
            }
            // A dot counts only with a digit behind it, so "1." is malformed. An integer part too
            // long for 64 bits is no error in a float, so overflow is not looked at here.
            if ((Peek() == '.' && IsDigit(Peek(1))) || Peek() == 'e' || Peek() == 'E')
                return ParseFloat(start, context);
        } else {
            Fail(context + ": expected a digit after '-'");
        }
        // A number must not run into a word, as in 12px.
        if (IsIdentChar(Peek()) || Peek() == '.') Fail(context + ": malformed number");
        constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
        // The negative side reaches one further: 9223372036854775808 is accepted only behind a
        // minus.
        if (overflow || magnitude > kMax + (negative ? 1 : 0)) Fail(context + ": integer out of range");
        // Negate in unsigned arithmetic so that the minimum fits.
        return {static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude)};
    }

    // The integer part has been read; start is where the literal began.
    DfmValue ParseFloat(std::size_t start, const std::string& context)
    {
        if (Peek() == '.') {
            ++pos_;
            while (IsDigit(Peek())) ++pos_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!IsDigit(Peek())) Fail(context + ": malformed number");
            while (IsDigit(Peek())) ++pos_;
        }
        if (IsIdentChar(Peek()) || Peek() == '.') Fail(context + ": malformed number");
        double value = 0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // from_chars reads the minus as part of the literal and ignores the locale, so the decimal
        // separator is a dot everywhere. It has to use up the whole literal.
        auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::result_out_of_range) Fail(context + ": number out of range");
        if (ec != std::errc() || end != last) Fail(context + ": malformed number");
        return {value};
    }

    // Quoted pieces and #codes, adjacent or joined with '+' (also across lines).
    std::string ParseString(const std::string& context)
    {
        std::string out;
        // A high surrogate waiting for its low half, or 0. It outlives a '+', so the two halves
        // may stand in joined pieces.
        std::uint32_t highSurrogate = 0;
        auto unpaired = [&](std::uint32_t code) {
            Fail(context + ": unpaired surrogate #" + std::to_string(code) + " in string");
        };
        for (;;) {
            while (Peek() == '\'' || Peek() == '#') {
                if (Peek() == '\'') {
                    // Quoted text cannot complete a pair, not even an empty piece.
                    if (highSurrogate) unpaired(highSurrogate);
                    ++pos_;
                    for (;;) {
                        const int c = Peek();
                        if (c == kEof || c == '\n' || c == '\r') Fail(context + ": unterminated string");
                        ++pos_;
                        if (c == '\'') {
                            // Two quotes in a row stand for one, so 'it''s' gives it's; a single
                            // one ends the piece.
                            if (Peek() != '\'') break;
                            ++pos_;
                        }
                        out += static_cast<char>(c);
                    }
                    continue;
                }
                const std::uint32_t code = ReadCharCode(context);
                if (highSurrogate) {
                    if (code < 0xDC00 || code > 0xDFFF) unpaired(highSurrogate);
                    // For #$D83D#$DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, stored as
                    // F0 9F 98 80.
                    AppendUtf8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (code - 0xDC00));
                    highSurrogate = 0;
                } else if (code >= 0xD800 && code <= 0xDBFF) {
                    highSurrogate = code;
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    unpaired(code);
                } else {
                    AppendUtf8(out, code);
                }
            }
            // Without a '+' the blanks are given back, because ParseList has to see one between
            // two values on a line.
            const std::size_t save = pos_;
            SkipSpaces();
            if (Peek() != '+') {
                pos_ = save;
                break;
            }
            ++pos_;
            // The '+' stands on the line of the piece before it; only the next piece may be on a
            // later line.
            SkipWhitespace();
            if (Peek() != '\'' && Peek() != '#') Fail(context + ": expected a string after '+', found " + Found());
        }
        if (highSurrogate) unpaired(highSurrogate);
        return out;
    }

    // At '#': #nnn or #$hh, a character code.
    std::uint32_t ReadCharCode(const std::string& context)
    {
        ++pos_;
        const bool hex = Peek() == '$';
        if (hex) ++pos_;
        constexpr std::uint32_t kMaxCode = 0x10FFFF;
        // Grows to at most 0x10FFFF * 16 + 15, which fits in 32 bits.
        std::uint32_t code = 0;
        int digits = 0;
        for (;; ++pos_, ++digits) {
            const int d = hex ? HexValue(Peek()) : (IsDigit(Peek()) ? Peek() - '0' : -1);
            if (d < 0) break;
            // Saturate past the largest code point so long digit runs cannot wrap.
            code = code > kMaxCode ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (digits == 0) Fail(context + ": expected a character code after '#'");
        // Also catches hex digits written without the '$', as in #1F.
        if (IsIdentChar(Peek())) Fail(context + ": malformed character code");
        if (code > kMaxCode) Fail(context + ": character code out of range");
        return code;
    }

    // Sets stay on one line, so a missing ']' is reported where it happened.
    DfmSet ParseSet(const std::string& context)
    {
        ++pos_;
        DfmSet set;
        SkipSpaces();
        if (Peek() == ']') {
            ++pos_;
            return set;
        }
        for (;;) {
            if (AtLineEnd()) Fail(context + ": unterminated set");
            if (!IsIdentStart(Peek())) Fail(context + ": expected a set element, found " + Found());
            set.emplace_back(ReadIdent());
            SkipSpaces();
            if (Peek() == ']') {
                ++pos_;
                return set;
            }
            if (AtLineEnd()) Fail(context + ": unterminated set");
            if (Peek() != ',') Fail(context + ": expected ',' or ']' in the set, found " + Found());
            ++pos_;
            // After a comma the loop demands another element, so [a,] is an error while [] is an
            // empty set.
            SkipSpaces();
        }
    }

    DfmBinary ParseBinary(const std::string& context)
    {
        const int opened = line_;
        ++pos_;
        DfmBinary bytes;
        // The first hex digit of a byte until its partner comes, or -1. Blanks and newlines may
        // fall between the two.
        int high = -1;
        for (;;) {
            const int c = Peek();
            if (c == kEof) Fail(context + ": unterminated binary data" + Opened(opened));
            if (c == '}') {
                ++pos_;
                if (high >= 0) Fail(context + ": odd number of hex digits in binary data");
                return bytes;
            }
            if (IsSpace(c) || c == '\n') {
                Advance();
                continue;
            }
            const int d = HexValue(c);
            if (d < 0) Fail(context + ": invalid " + Found(false) + " in binary data");
            ++pos_;
            if (high < 0) {
                high = d;
            } else {
                // The digits 4 and A give 4 << 4 | 10, which is 74.
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
                high = -1;
            }
        }
    }

    DfmList ParseList(const std::string& context)
    {
        DepthGuard guard(*this, context + ":");
        const int opened = line_;
        ++pos_;
        DfmList list;
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) Fail(context + ": unterminated list" + Opened(opened));
            if (Peek() == ')') {
                ++pos_;
                return list;
            }
            list.push_back(ParseValue(context));
            // Values need a blank, a newline or the closing ')' behind them, so (1'a') is refused
            // instead of being read as two values.
            const int c = Peek();
            if (c != kEof && c != '\n' && c != ')' && !IsSpace(c))
                Fail(context + ": unexpected " + Found() + " in the list");
        }
    }

    DfmItems ParseItems(const std::string& context)
    {
        DepthGuard guard(*this, context + ":");
        const int opened = line_;
        ++pos_;
        DfmItems items;
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) Fail(context + ": unterminated collection" + Opened(opened));
            if (Peek() == '>') {
                ++pos_;
                return items;
            }
            if (!IsIdentStart(Peek()) || !IsWord(PeekIdent(), "item"))
                Fail(context + ": expected 'item' or '>', found " + Found());
            const int itemLine = line_;
            // Names the item in messages, counted from 0: the first item of Columns is Columns[0].
            const std::string item = context + "[" + std::to_string(items.size()) + "]";
            ReadIdent();
            ExpectLineEnd(item, "'item'");
            std::vector<DfmProperty> props;
            for (;;) {
                SkipWhitespace();
                if (AtEnd()) Fail(item + ": missing 'end'" + Opened(itemLine));
                if (!IsIdentStart(Peek())) Fail(item + ": expected a property or 'end', found " + Found());
                std::string_view word = PeekIdent();
                if (IsWord(word, "end")) {
                    pos_ += word.size();
                    break;
                }
                props.push_back(ParseProperty(item + "."));
            }
            SkipSpaces();
            // The closing '>' may follow the last 'end' directly; a further item has to start on a
            // new line.
            if (Peek() != '>' && !AtLineEnd()) Fail(item + ": unexpected " + Found() + " after 'end'");
            items.push_back(std::move(props));
        }
    }
};

}  // namespace

DfmObject ParseFormDefinition(std::string_view text, std::string_view fileName)
{
    // The parser lives only for this call, so the text need not be kept for the parser's sake
    // afterwards.
    return Parser(text, fileName).ParseRoot();
}

}  // namespace vcl
