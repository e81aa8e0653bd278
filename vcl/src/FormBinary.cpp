/*
 * Turns a tree of DfmObject into one byte string and back. Writer appends to a growing string, and
 * Reader moves a single cursor over a view of the same layout. Fields have no tags besides the
 * kind byte before each value, so both sides must handle the same fields in the same order and
 * have to be changed together. LoadFormDefinition looks at the signature to choose between this
 * form and the text form. Malformed input ends in a FormDefinitionError thrown by Reader::Fail,
 * not in a partial tree.
 */
#include "vcl/FormDefinition.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

// The layout, after the signature:
//   object   := count line, text name, text class, count n, property × n,
//               count n, object × n
//   property := text name, count line, value
//   value    := byte (the index of the alternative in DfmValue), then
//               int64: zigzag count; double: 8 bytes, little-endian IEEE,
//               finite; string, identifier: text; set: count n, text × n;
//               binary: count n, byte × n; list: count n, value × n;
//               items: count n, (count m, property × m) × n
//   text     := count n, byte × n
//   count    := unsigned LEB128, at most 64 bits

namespace vcl {

namespace {

// Call Signature, then Object once for the root, then Take. The tree is written as given: Reader
// accepts only lines from 1 up, finite reals and a limited depth, so a tree must keep to these to
// be read back.
class Writer {
public:
    // Moves the buffer out, so the Writer is done after this call.
    std::string Take() { return std::move(out_); }

    // Writes parents before children, each list behind its count, so that Reader can rebuild the
    // tree in one forward pass.
    void Object(const DfmObject& object)
    {
        Count(static_cast<std::uint64_t>(object.line));
        Text(object.name);
        Text(object.className);
        Properties(object.properties);
        Count(object.children.size());
        for (const DfmObject& child : object.children) Object(child);
    }

    void Signature() { out_ += BinaryFormSignature; }

private:
    std::string out_;

    // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
    // 0x02. The loop tests at its end so that 0 still takes one byte.
    void Count(std::uint64_t n)
    {
        do {
            const auto low = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            out_ += static_cast<char>(n != 0 ? low | 0x80 : low);
        } while (n != 0);
    }

    // The length is in bytes and nothing terminates the text, so it may hold a zero byte.
    void Text(std::string_view text)
    {
        Count(text.size());
        out_ += text;
    }

    void Properties(const std::vector<DfmProperty>& properties)
    {
        Count(properties.size());
        for (const DfmProperty& p : properties) {
            Text(p.name);
            Count(static_cast<std::uint64_t>(p.line));
            Value(p.value);
        }
    }

    void Value(const DfmValue& value)
    {
        // The index is the position of the alternative in DfmValue's variant. Reordering the
        // alternatives would change the meaning of data already written and break the match with
        // the cases in Reader::Value.
        out_ += static_cast<char>(value.v.index());
        if (const auto* n = std::get_if<std::int64_t>(&value.v)) {
            const auto u = static_cast<std::uint64_t>(*n);
            // Zigzag keeps small negative numbers short: 3 becomes 6 and -3 becomes 5. The shift
            // is done unsigned so that the smallest int64 does not overflow.
            Count(*n < 0 ? ~(u << 1) : u << 1);
        } else if (const auto* d = std::get_if<double>(&value.v)) {
            const auto bits = std::bit_cast<std::uint64_t>(*d);
            // Shifting the bits, rather than copying memory, gives the lowest byte first whatever
            // the host's byte order.
            for (int i = 0; i < 8; ++i) out_ += static_cast<char>(bits >> (8 * i));
        } else if (const auto* s = std::get_if<std::string>(&value.v)) {
            Text(*s);
        } else if (const auto* ident = std::get_if<DfmIdentifier>(&value.v)) {
            Text(ident->name);
        } else if (const auto* set = std::get_if<DfmSet>(&value.v)) {
            Count(set->size());
            for (const std::string& element : *set) Text(element);
        } else if (const auto* bytes = std::get_if<DfmBinary>(&value.v)) {
            Count(bytes->size());
            out_.append(bytes->begin(), bytes->end());
        } else if (const auto* list = std::get_if<DfmList>(&value.v)) {
            Count(list->size());
            for (const DfmValue& item : *list) Value(item);
        } else {
            // The last alternative. Should the variant gain another without a branch above,
            // std::get throws here instead of writing a wrong value.
            const auto& items = std::get<DfmItems>(value.v);
            Count(items.size());
            for (const auto& item : items) Properties(item);
        }
    }
};

// Keeps views, not copies, so the data and the file name must outlive it.
class Reader {
public:
    Reader(std::string_view data, std::string_view file) : data_(data), file_(file) {}

    DfmObject Root()
    {
        if (!data_.starts_with(BinaryFormSignature)) Fail("no binary form definition");
        pos_ = BinaryFormSignature.size();
        DfmObject root = Object();
        // The form must fill the data exactly; anything left over is an error rather than ignored.
        if (pos_ != data_.size()) Fail("bytes after the form");
        return root;
    }

private:
    std::string_view data_;
    std::string_view file_;
    std::size_t pos_ = 0;
    int line_ = 1;  // of the innermost object or property, for messages
    int depth_ = 0;

    // Reports the cursor as it stands, which for a bad count is the byte after that count. Being
    // noreturn, it also lets Value end without a return after its switch.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw FormDefinitionError(std::string(file_), line_,
                                  "binary form definition, byte " + std::to_string(pos_) + ": " + what);
    }

    // Counts one level for as long as it lives. Objects, lists and items share the one counter, so
    // a mixture of them cannot go deeper than any one alone, and the recursion stays bounded.
    class Nested {
    public:
        explicit Nested(Reader& r) : r_(r)
        {
            // Checked before the increment: a constructor that throws gets no destructor call, so
            // the count must still be untouched here.
            if (r_.depth_ >= kMaxDepth) r_.Fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
            ++r_.depth_;
        }
        ~Nested() { --r_.depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        static constexpr int kMaxDepth = MaxFormDefinitionDepth;
        Reader& r_;
    };

    // Cannot wrap below zero, because the cursor never moves past the end of the data.
    std::size_t Left() const { return data_.size() - pos_; }

    std::uint8_t Byte()
    {
        if (pos_ >= data_.size()) Fail("truncated");
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    std::uint64_t Count()
    {
        std::uint64_t n = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = Byte();
            // The tenth byte has room for bit 63 alone. The test also refuses a continuation bit
            // there, so the loop ends and the shift never exceeds 63.
            if (shift == 63 && b > 1) Fail("a number wider than 64 bits");
            n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return n;
        }
    }

    // A count of things that take at least one byte each: never more than
    // the bytes left, so that no forged count can ask for memory.
    std::size_t Elements()
    {
        const std::uint64_t n = Count();
        if (n > Left())
            Fail("a count of " + std::to_string(n) + " past the end (" + std::to_string(Left()) +
                 (Left() == 1 ? " byte" : " bytes") + " left)");
        // Fits in size_t, being no larger than Left().
        return static_cast<std::size_t>(n);
    }

    int Line()
    {
        const std::uint64_t n = Count();
        if (n < 1 || n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) Fail("no line number");
        return static_cast<int>(n);
    }

    std::string Text()
    {
        const std::size_t n = Elements();
        std::string text(data_.substr(pos_, n));
        pos_ += n;
        return text;
    }

    DfmObject Object()
    {
        const Nested nested(*this);
        DfmObject object;
        object.line = line_ = Line();
        // From here errors name this object's line, until a property or child sets its own.
        object.name = Text();
        object.className = Text();
        object.properties = Properties();
        object.children.resize(Elements());
        for (DfmObject& child : object.children) {
            child = Object();
            // The child left its own line behind; an error in the next child's first bytes, or
            // after the last one, is to name the parent.
            line_ = object.line;
        }
        return object;
    }

    std::vector<DfmProperty> Properties()
    {
        std::vector<DfmProperty> properties(Elements());
        for (DfmProperty& p : properties) {
            p.name = Text();
            p.line = line_ = Line();
            p.value = Value();
        }
        return properties;
    }

    // The case numbers are the variant indexes that Writer::Value puts out.
    DfmValue Value()
    {
        const std::uint8_t kind = Byte();
        switch (kind) {
        case 0: {
            const std::uint64_t u = Count();
            // Undoes the zigzag: 6 gives 3, and 5 gives ~2, which is -3.
            return {static_cast<std::int64_t>((u & 1) != 0 ? ~(u >> 1) : u >> 1)};
        }
        case 1: {
            // Tested ahead of the loop so that the message gives the byte where the number starts,
            // not the end of the data.
            if (Left() < 8) Fail("truncated");
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(Byte()) << (8 * i);
            // As in the text, whose numbers are all finite.
            const auto real = std::bit_cast<double>(bits);
            if (!std::isfinite(real)) Fail("a real that is not a finite number");
            return {real};
        }
        case 2:
            return {Text()};
        case 3:
            return {DfmIdentifier{Text()}};
        case 4: {
            DfmSet set(Elements());
            for (std::string& element : set) element = Text();
            return {std::move(set)};
        }
        case 5: {
            const std::size_t n = Elements();
            // Elements has checked n against the bytes left, so both iterators stay inside the
            // data.
            DfmBinary bytes(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
            pos_ += n;
            return {std::move(bytes)};
        }
        case 6: {
            // Lists can hold lists, so they must count as levels as objects do; otherwise a short
            // input of nested lists could use up the stack.
            const Nested nested(*this);
            DfmList list(Elements());
            for (DfmValue& item : list) item = Value();
            return {std::move(list)};
        }
        case 7: {
            const Nested nested(*this);
            DfmItems items(Elements());
            for (auto& item : items) item = Properties();
            return {std::move(items)};
        }
        default:
            Fail("unknown kind of value " + std::to_string(kind));
        }
    }
};

}  // namespace

std::string WriteBinaryFormDefinition(const DfmObject& root)
{
    Writer writer;
    writer.Signature();
    writer.Object(root);
    return writer.Take();
}

DfmObject ReadBinaryFormDefinition(std::string_view data, std::string_view fileName)
{
    return Reader(data, fileName).Root();
}

// Data without the signature is parsed as text, so a damaged signature shows up as a text error.
DfmObject LoadFormDefinition(std::string_view data, std::string_view fileName)
{
    if (data.starts_with(BinaryFormSignature)) return ReadBinaryFormDefinition(data, fileName);
    return ParseFormDefinition(data, fileName);
}

}  // namespace vcl
