#pragma once

// Builds a form and its components from a form definition: classes created
// by name, properties set by name, events bound to the form's methods by name,
// and the form's fields pointed at the components of the same name.

#include "Classes.h"
#include "FormDefinition.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vcl {

class TForm;

// What a form class shows the reader: its class name, the fields that the
// definition's objects fill and the methods that its events name.
class Published {
public:
    void ClassName(std::string name) { className_ = std::move(name); }

    template <class T>
    void Field(const std::string& name, T*& field)
    {
        fields_[name] = [&field](TComponent* c) {
            auto* typed = dynamic_cast<T*>(c);
            if (typed != nullptr) field = typed;
            return typed != nullptr;
        };
    }

    template <class F>
    void Method(const std::string& name, F* form, void (F::*method)(TObject*))
    {
        methods_[name] = [form, method](TObject* sender) { (form->*method)(sender); };
    }

private:
    friend class Reader;
    std::string className_;
    // Points a field at a component; false when the field's type cannot hold it.
    std::map<std::string, std::function<bool(TComponent*)>, std::less<>> fields_;
    std::map<std::string, TNotifyEvent, std::less<>> methods_;
};

// The state of one read; components use it to convert property values. Each
// conversion throws FormDefinitionError naming the file, the line and the
// component's property when the value does not fit.
class Reader {
public:
    Reader(TForm& root, Published& published, std::string fileName);

    // Reads the whole definition into the root form.
    void Read(const DfmObject& definition);

    int Integer(const DfmValue& value);
    bool Boolean(const DfmValue& value);
    std::string String(const DfmValue& value);
    std::string Identifier(const DfmValue& value);
    const DfmSet& Set(const DfmValue& value);
    std::vector<std::string> Strings(const DfmValue& value);
    // An event property: the name of one of the root form's published methods.
    TNotifyEvent Event(const DfmValue& value);
    // An identifier out of a table of names, e.g. alNone ... alClient.
    template <class E, std::size_t N>
    E Enum(const DfmValue& value, const std::pair<const char*, E> (&table)[N])
    {
        const std::string ident = Identifier(value);
        for (const auto& [name, e] : table)
            if (ident == name) return e;
        Fail("unknown value '" + ident + "'");
    }

    // Throws FormDefinitionError for the property being read: "FILE:LINE:
    // Object.Property: what".
    [[noreturn]] void Fail(const std::string& what) const;

private:
    void ReadObject(const DfmObject& object, TComponent* component);
    void ReadProperties(const DfmObject& object, TComponent* component);

    TForm& root_;
    Published& published_;
    std::string fileName_;
    // Where the reader is, for the messages: names in the definition being
    // read, which outlives the reader's work on it.
    int line_ = 0;
    std::string_view contextObject_, contextProperty_;
};

// Reads the compiled-in definition (e.g. "Unit1.dfm") into the form.
void ReadComponentResource(TForm& form, Published& published, std::string_view resourceName);
// The same from any text; fileName names it in messages.
void ReadComponentText(TForm& form, Published& published, std::string_view text, std::string_view fileName);

}  // namespace vcl
