/*
 * Flattens a DfmObject tree into the signature followed by the bytes that Reader in
 * FormBinaryReader.cpp takes apart. All the methods append to one string, parents before children
 * and counts before the things counted, so the order of the calls is the format.
 */
#include "vcl/FormDefinition.h"

#include <bit>
#include <cstdint>
#include <string>
#include <utility>

namespace vcl {

namespace {

class Writer {
public:
    std::string Take() { return std::move(out_); }

    void Object(const DfmObject& object)
    {
        // A negative line would turn into a huge count, which the reader refuses as no line
        // number.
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

    // Low seven bits first, the high bit meaning that more follow: 128 becomes 0x80 0x01, and 0 a
    // single zero byte.
    void Count(std::uint64_t n)
    {
        do {
            const auto low = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            out_ += static_cast<char>(n != 0 ? low | 0x80 : low);
        } while (n != 0);
    }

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
        // Must stay in step with the cases of Reader::Value, which choose by this byte.
        out_ += static_cast<char>(value.v.index());
        if (const auto* n = std::get_if<std::int64_t>(&value.v)) {
            const auto u = static_cast<std::uint64_t>(*n);
            // Doubles the number and flips the bits of a negative one, so -1 becomes 1 and 1
            // becomes 2.
            Count(*n < 0 ? ~(u << 1) : u << 1);
        } else if (const auto* d = std::get_if<double>(&value.v)) {
            const auto bits = std::bit_cast<std::uint64_t>(*d);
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
            // Whatever the tests above did not match must be items; std::get throws if it is not.
            const auto& items = std::get<DfmItems>(value.v);
            Count(items.size());
            for (const auto& item : items) Properties(item);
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

}  // namespace vcl
