/*
 * Builds a form from its text definition. The text is parsed into a tree of objects, and Reader
 * walks it depth first, creating each component through the class registry, binding it to its
 * published field and passing it its properties. A component's ReadProperty calls back into the
 * reader to convert the value to the type it needs. The reader tracks the current line, object and
 * property as it goes, so that a failure at any depth can say where it happened.
 */
#include "vcl/Streaming.h"

#include "Resources.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/ImgList.h"
#include "vcl/StdCtrls.h"

#include <algorithm>
#include <limits>
#include <set>

namespace vcl {

namespace {

// A class a definition can name. A control is created on its parent (see
// TControl), which must be a container.
struct ComponentClass {
    bool control;
    TComponent* (*create)(TComponent* owner, TWinControl* parent);
};

template <typename T>
constexpr ComponentClass Control()
{
    return {true, [](TComponent* owner, TWinControl* parent) -> TComponent* { return new T(owner, parent); }};
}

template <typename T>
constexpr ComponentClass Component()
{
    return {false, [](TComponent* owner, TWinControl*) -> TComponent* { return new T(owner); }};
}

// The classes a definition may name, looked up by exact, case-sensitive name. A new component
// class has to be added here before a form can use it.
const std::map<std::string, ComponentClass, std::less<>>& Registry()
{
    static const std::map<std::string, ComponentClass, std::less<>> registry = {
        {"TButton", Control<TButton>()},     {"TGroupBox", Control<TGroupBox>()},
        {"TImage", Control<TImage>()},       {"TImageList", Component<TImageList>()},
        {"TLabel", Control<TLabel>()},       {"TListBox", Control<TListBox>()},
        {"TMemo", Control<TMemo>()},         {"TSpeedButton", Control<TSpeedButton>()},
        {"TTrackBar", Control<TTrackBar>()},
    };
    return registry;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// The component's own properties, read as every property is: the model
// leaves the values' conversion to the reader.
bool TComponent::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name != "Tag") return false;
    SetTag(reader.Integer(value));
    return true;
}

Reader::Reader(TForm& root, Published& published, std::string fileName)
    : root_(root), published_(published), fileName_(std::move(fileName))
{}

// Always throws, so callers rely on not getting past it. For an unknown property Foo of Button1
// the message reads "Button1.Foo: unknown property"; with no object set it is the bare text.
void Reader::Fail(const std::string& what) const
{
    std::string context(contextObject_);
    if (!contextProperty_.empty()) context += "." + std::string(contextProperty_);
    throw FormDefinitionError(fileName_, line_, context.empty() ? what : context + ": " + what);
}

void Reader::Read(const DfmObject& definition)
{
    line_ = definition.line;
    contextObject_ = contextProperty_ = {};
    if (definition.className != published_.className_)
        Fail("the root object is a " + definition.className + ", not a " + published_.className_);
    root_.SetName(definition.name);
    root_.SetLoading(true);
    ReadProperties(definition, &root_);
    for (const DfmObject& child : definition.children) ReadObject(child, &root_);

    // Each published field needs an object of its name. What remains after striking out the names
    // of the root's components is unbound, and the first in sorted order is reported, at the
    // root's line rather than the last one read.
    std::set<std::string, std::less<>> missing;
    for (const auto& [name, assign] : published_.fields_) missing.insert(name);
    for (int i = 0; i < root_.ComponentCount(); ++i) missing.erase(root_.Components(i)->Name());
    if (!missing.empty()) {
        line_ = definition.line;
        contextObject_ = contextProperty_ = {};
        Fail("no object for the field " + *missing.begin() + " of " + published_.className_);
    }

    // The loading flags are cleared on the form and all its components before the first Loaded()
    // runs, because code there may test the flag: TLabel::AdjustSize does nothing while it is set.
    // The form's own Loaded() comes last, once its components are done.
    root_.SetLoading(false);
    for (int i = 0; i < root_.ComponentCount(); ++i) root_.Components(i)->SetLoading(false);
    for (int i = 0; i < root_.ComponentCount(); ++i) root_.Components(i)->Loaded();
    root_.Loaded();
}

void Reader::ReadObject(const DfmObject& object, TComponent* parent)
{
    line_ = object.line;
    contextObject_ = object.name;
    contextProperty_ = {};
    const auto found = Registry().find(object.className);
    if (found == Registry().end()) Fail("unknown class " + object.className);
    // An empty name is refused here as well. The root's own name is compared separately.
    if (object.name.empty() || root_.FindComponent(object.name) != nullptr || object.name == root_.Name())
        Fail("duplicate name");
    const ComponentClass& componentClass = found->second;
    // Only a control needs a container. TLabel is a TControl but no TWinControl, so a TButton
    // nested in a TLabel fails, while a TImageList may be nested under any component.
    auto* container = dynamic_cast<TWinControl*>(parent);
    if (componentClass.control && container == nullptr)
        Fail("a " + object.className + " cannot be placed on " + parent->Name());

    // The form is the owner at every depth; nesting only decides the parent. That is why Read can
    // loop over the root's components alone.
    TComponent* component = componentClass.create(&root_, componentClass.control ? container : nullptr);
    component->SetName(object.name);
    component->SetLoading(true);
    // A published field is optional for an object. The field's setter returns false when the
    // component is not of a type it can hold.
    if (const auto slot = published_.fields_.find(object.name); slot != published_.fields_.end()) {
        if (!slot->second(component)) Fail("the field " + object.name + " cannot hold a " + object.className);
    }
    ReadProperties(object, component);
    for (const DfmObject& child : object.children) ReadObject(child, component);
}

void Reader::ReadProperties(const DfmObject& object, TComponent* component)
{
    for (const DfmProperty& property : object.properties) {
        // Set anew for each property, since the value readers and ReadProperty fail without
        // knowing their position themselves.
        line_ = property.line;
        contextObject_ = object.name;
        contextProperty_ = property.name;
        if (!component->ReadProperty(*this, property.name, property.value)) Fail("unknown property");
    }
}

int Reader::Integer(const DfmValue& value)
{
    const auto* n = std::get_if<std::int64_t>(&value.v);
    if (n == nullptr) Fail("an integer is expected");
    // The parser holds integers in 64 bits, so 3000000000 is refused here instead of being cut
    // down to an int.
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) Fail("integer out of range");
    return static_cast<int>(*n);
}

bool Reader::Boolean(const DfmValue& value)
{
    // Case does not matter: True, TRUE and true are all accepted. The value must be an identifier,
    // so a quoted 'True' fails.
    const std::string ident = Lower(Identifier(value));
    if (ident == "true") return true;
    if (ident == "false") return false;
    Fail("True or False is expected");
}

std::string Reader::String(const DfmValue& value)
{
    const auto* s = std::get_if<std::string>(&value.v);
    if (s == nullptr) Fail("a string is expected");
    return *s;
}

std::string Reader::Identifier(const DfmValue& value)
{
    const auto* ident = std::get_if<DfmIdentifier>(&value.v);
    if (ident == nullptr) Fail("an identifier is expected");
    return ident->name;
}

// The result refers into the value and is valid only as long as that value is.
const DfmSet& Reader::Set(const DfmValue& value)
{
    const auto* set = std::get_if<DfmSet>(&value.v);
    if (set == nullptr) Fail("a set is expected");
    return *set;
}

// A single item that is no string fails the whole list.
std::vector<std::string> Reader::Strings(const DfmValue& value)
{
    const auto* list = std::get_if<DfmList>(&value.v);
    if (list == nullptr) Fail("a list of strings is expected");
    std::vector<std::string> lines;
    for (const DfmValue& item : *list) lines.push_back(String(item));
    return lines;
}

// Turns a handler's name into the method published under it; the match is by exact name.
TNotifyEvent Reader::Event(const DfmValue& value)
{
    const std::string name = Identifier(value);
    const auto method = published_.methods_.find(name);
    if (method == published_.methods_.end()) Fail("no method " + name + " in " + published_.className_);
    return method->second;
}

void ReadComponentResource(TForm& form, Published& published, std::string_view resourceName)
{
    ReadComponentText(form, published, LoadResource("forms/" + std::string(resourceName)), resourceName);
}

void ReadComponentText(TForm& form, Published& published, std::string_view text, std::string_view fileName)
{
    // The whole text is parsed before the form is touched, so a parse failure leaves the form as
    // it was. A failure in Read can leave it partly built, with its loading flag set.
    const DfmObject definition = ParseFormDefinition(text, fileName);
    Reader reader(form, published, std::string(fileName));
    reader.Read(definition);
}

}  // namespace vcl
