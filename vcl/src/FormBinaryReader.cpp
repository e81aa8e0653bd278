/*
 * Rebuilds a DfmObject tree from the binary layout that Writer in FormBinaryWriter.cpp puts out.
 * One cursor runs forward through the data; Object, Properties and Value call each other as the
 * nesting demands, and the small readers beneath them check the bounds before the cursor moves.
 * The first malformed byte throws FormDefinitionError, so a caller gets a whole tree or none.
 */
#include "vcl/FormDefinition.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace vcl {

namespace {

// Serves for one Root call. It views the data and the file name without copying, so both must live
// as long as it does.
class Reader {
public:
    Reader(std::string_view data, std::string_view file) : data_(data), file_(file) {}

    DfmObject Root()
    {
        if (!data_.starts_with(BinaryFormSignature)) Fail("no binary form definition");
        // The cursor starts behind the signature but keeps counting from the start of the data, so
        // byte numbers in messages are offsets in the whole input.
        pos_ = BinaryFormSignature.size();
        DfmObject root = Object();
        if (pos_ != data_.size()) Fail("bytes after the form");
        return root;
    }

private:
    std::string_view data_;
    std::string_view file_;
    std::size_t pos_ = 0;
    int line_ = 1;  // of the innermost object or property, for messages
    int depth_ = 0;

    // Copies the file name into the exception, which may outlive the view held here.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw FormDefinitionError(std::string(file_), line_,
                                  "binary form definition, byte " + std::to_string(pos_) + ": " + what);
    }

    // Holds one level of depth_ for a scope and gives it back on return or exception, so the count
    // cannot drift.
    class Nested {
    public:
        explicit Nested(Reader& r) : r_(r)
        {
            // With a limit of N, the Nth level still passes and the next one fails, before
            // anything of it is read.
            if (r_.depth_ >= MaxFormDefinitionDepth)
                r_.Fail("nested deeper than " + std::to_string(MaxFormDefinitionDepth) + " levels");
            ++r_.depth_;
        }
        ~Nested() { --r_.depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        Reader& r_;
    };

    std::size_t Left() const { return data_.size() - pos_; }

    std::uint8_t Byte()
    {
        // The one bounds check for single bytes; Count relies on it to stop at a number cut off in
        // the middle.
        if (pos_ >= data_.size()) Fail("truncated");
        return static_cast<std::uint8_t>(data_[pos_++]);
    }

    std::uint64_t Count()
    {
        std::uint64_t n = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = Byte();
            // Nine bytes carry 63 bits, so the tenth may add just one. A larger value, or a byte
            // that announces an eleventh, is refused here.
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
        return static_cast<std::size_t>(n);
    }

    // Lines count from 1 and are kept as int, so 0 and anything above the int range are errors.
    int Line()
    {
        const std::uint64_t n = Count();
        if (n < 1 || n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) Fail("no line number");
        return static_cast<int>(n);
    }

    std::string Text()
    {
        // The length is checked before the copy, so substr never comes up short and the cursor
        // lands right behind the text.
        const std::size_t n = Elements();
        std::string text(data_.substr(pos_, n));
        pos_ += n;
        return text;
    }

    DfmObject Object()
    {
        const Nested nested(*this);
        DfmObject object;
        // Sets the object's line and the one for messages together, ahead of the fields that may
        // fail.
        object.line = line_ = Line();
        object.name = Text();
        object.className = Text();
        object.properties = Properties();
        object.children.resize(Elements());
        for (DfmObject& child : object.children) {
            child = Object();
            // Back to the parent's line, which reading the child replaced.
            line_ = object.line;
        }
        return object;
    }

    // Names are taken as they come: duplicates are kept, in the order of the data.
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

    DfmValue Value()
    {
        const std::uint8_t kind = Byte();
        switch (kind) {
        case 0: {
            const std::uint64_t u = Count();
            // The lowest bit is the sign: 1 gives ~0, which is -1, and 2 gives 1.
            return {static_cast<std::int64_t>((u & 1) != 0 ? ~(u >> 1) : u >> 1)};
        }
        case 1: {
            if (Left() < 8) Fail("truncated");
            std::uint64_t bits = 0;
            // Puts the bytes together lowest first, matching the writer on a host of either byte
            // order.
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
            // Copied in one step; n is at most the bytes left, so the range ends within the data.
            DfmBinary bytes(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
            pos_ += n;
            return {std::move(bytes)};
        }
        case 6: {
            const Nested nested(*this);
            DfmList list(Elements());
            for (DfmValue& item : list) item = Value();
            return {std::move(list)};
        }
        case 7: {
            // Each item is a bare list of properties, which may hold items again, hence the level
            // taken here.
            const Nested nested(*this);
            DfmItems items(Elements());
            for (auto& item : items) item = Properties();
            return {std::move(items)};
        }
        // Values carry no length, so an unknown kind cannot be skipped and has to end the reading.
        default:
            Fail("unknown kind of value " + std::to_string(kind));
        }
    }
};

}  // namespace

DfmObject ReadBinaryFormDefinition(std::string_view data, std::string_view fileName)
{
    return Reader(data, fileName).Root();
}

}  // namespace vcl
