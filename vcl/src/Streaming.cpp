/*
 * Builds a form from a parsed definition. A Reader walks the DfmObject tree, creates each object
 * by its class name and hands its properties to the new component. ReadProperty receives the
 * Reader too, whose typed getters check the kind of a value and throw when it does not fit. Object
 * and event names are matched with the fields and methods of the Published that comes with the
 * form. line_ and context_ follow the walk, so that Fail can name the spot.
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

using ComponentFactory = std::function<TComponent*(TComponent* owner)>;

// The classes a definition can name.
const std::map<std::string, ComponentFactory, std::less<>>& Registry()
{
    // Built on the first call and then kept. Class names are matched with their case, so "tbutton"
    // is not found, and a class without an entry here ends in "unknown class".
    static const std::map<std::string, ComponentFactory, std::less<>> registry = [] {
        std::map<std::string, ComponentFactory, std::less<>> r;
        r["TButton"] = [](TComponent* owner) { return new TButton(owner); };
        r["TGroupBox"] = [](TComponent* owner) { return new TGroupBox(owner); };
        r["TImage"] = [](TComponent* owner) { return new TImage(owner); };
        r["TImageList"] = [](TComponent* owner) { return new TImageList(owner); };
        r["TLabel"] = [](TComponent* owner) { return new TLabel(owner); };
        r["TListBox"] = [](TComponent* owner) { return new TListBox(owner); };
        r["TMemo"] = [](TComponent* owner) { return new TMemo(owner); };
        r["TSpeedButton"] = [](TComponent* owner) { return new TSpeedButton(owner); };
        r["TTrackBar"] = [](TComponent* owner) { return new TTrackBar(owner); };
        return r;
    }();
    return registry;
}

std::string Lower(std::string s)
{
    // std::tolower needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

Reader::Reader(TForm& root, Published& published, std::string fileName)
    : root_(root), published_(published), fileName_(std::move(fileName))
{}

void Reader::Fail(const std::string& what) const
{
    throw FormDefinitionError(fileName_, line_, context_.empty() ? what : context_ + ": " + what);
}

// Writes text as a string literal of the definition language: control characters leave the quotes
// as #n. The letter a, a tab and the letter b become 'a'#9'b'; a leading tab gives ''#9, because
// the first quote is already written.
std::string Reader::Quote(std::string_view text)
{
    std::string quoted = "'";
    bool open = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            if (open) quoted += '\'';
            quoted += "#" + std::to_string(byte);
            open = false;
            continue;
        }
        if (!open) quoted += '\'';
        open = true;
        quoted += c;
        // A quote inside quotes is doubled, which ParseString reads back as one.
        if (c == '\'') quoted += c;
    }
    if (open) quoted += '\'';
    return quoted;
}

void Reader::Read(const DfmObject& definition)
{
    line_ = definition.line;
    context_.clear();
    if (definition.className != published_.className_)
        Fail("the root object is a " + definition.className + ", not a " + published_.className_);
    root_.SetName(definition.name);
    root_.SetLoading(true);
    ReadProperties(definition, &root_);
    for (const DfmObject& child : definition.children) ReadObject(child, &root_);

    // Starts with the published field names and loses each one that a component bears; what is
    // left would be fields that were never set. The set is sorted, so the message names the first
    // in order.
    std::set<std::string, std::less<>> missing;
    for (const auto& [name, assign] : published_.fields_) missing.insert(name);
    for (int i = 0; i < root_.ComponentCount(); ++i) missing.erase(root_.Components(i)->Name());
    if (!missing.empty()) {
        // Reading the children has moved both on, but this error belongs to the root object.
        line_ = definition.line;
        context_.clear();
        Fail("no object for the field " + *missing.begin() + " of " + published_.className_);
    }

    // The loading flags are cleared on the whole tree before the first Loaded call, so a Loaded
    // that looks at another component finds it finished. The form's own Loaded runs last.
    root_.SetLoading(false);
    for (int i = 0; i < root_.ComponentCount(); ++i) root_.Components(i)->SetLoading(false);
    for (int i = 0; i < root_.ComponentCount(); ++i) root_.Components(i)->Loaded();
    root_.Loaded();
}

void Reader::ReadObject(const DfmObject& object, TComponent* parent)
{
    line_ = object.line;
    context_ = object.name;
    const auto factory = Registry().find(object.className);
    if (factory == Registry().end()) Fail("unknown class " + object.className);
    // The form owns the components at every depth, so FindComponent on the root checks the name
    // against the whole tree. The form is not in its own list and is compared separately.
    if (object.name.empty() || root_.FindComponent(object.name) != nullptr || object.name == root_.Name())
        Fail("duplicate name");

    // The form owns the component from here on, so nothing has to be freed when a later step
    // throws.
    TComponent* component = factory->second(&root_);
    component->SetName(object.name);
    component->SetLoading(true);
    // The parent is the enclosing object, while the owner is the form. A control is placed before
    // its properties are read; a component that is no TControl gets no parent.
    if (auto* control = dynamic_cast<TControl*>(component)) {
        auto* container = dynamic_cast<TWinControl*>(parent);
        if (container == nullptr) Fail("a " + object.className + " cannot be placed on " + parent->Name());
        control->SetParent(container);
    }
    // An object without a field of its name is accepted. A field that cannot take the component's
    // type returns false.
    if (const auto slot = published_.fields_.find(object.name); slot != published_.fields_.end()) {
        if (!slot->second(component)) Fail("the field " + object.name + " cannot hold a " + object.className);
    }
    ReadProperties(object, component);
    for (const DfmObject& child : object.children) ReadObject(child, component);
}

void Reader::ReadProperties(const DfmObject& object, TComponent* component)
{
    for (const DfmProperty& property : object.properties) {
        // Set before the value is looked at, so that a failing getter is reported as, say,
        // "Button1.Caption" on the line where the property begins.
        line_ = property.line;
        context_ = object.name + "." + property.name;
        if (!component->ReadProperty(*this, property.name, property.value)) Fail("unknown property");
    }
}

int Reader::Integer(const DfmValue& value)
{
    const auto* n = std::get_if<std::int64_t>(&value.v);
    if (n == nullptr) Fail("an integer is expected");
    // The parser delivers 64 bits: $FFFFFFFF arrives as 4294967295 and is refused here instead of
    // wrapping to -1.
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) Fail("integer out of range");
    return static_cast<int>(*n);
}

bool Reader::Boolean(const DfmValue& value)
{
    // The parser has no boolean kind; True and False arrive as identifiers, in upper or lower
    // case.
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

// The reference points into the value, so it lasts only as long as the definition does.
const DfmSet& Reader::Set(const DfmValue& value)
{
    const auto* set = std::get_if<DfmSet>(&value.v);
    if (set == nullptr) Fail("a set is expected");
    return *set;
}

std::vector<std::string> Reader::Strings(const DfmValue& value)
{
    const auto* list = std::get_if<DfmList>(&value.v);
    if (list == nullptr) Fail("a list of strings is expected");
    std::vector<std::string> lines;
    for (const DfmValue& item : *list) lines.push_back(String(item));
    return lines;
}

// Turns a method name into the handler published for it; an unknown name fails while reading, not
// when the event fires.
TNotifyEvent Reader::Event(const DfmValue& value)
{
    const std::string name = Identifier(value);
    const auto method = published_.methods_.find(name);
    if (method == published_.methods_.end()) Fail("no method " + name + " in " + published_.className_);
    return method->second;
}

void ReadComponentText(TForm& form, Published& published, std::string_view text, std::string_view fileName)
{
    // Parsing is finished before the form is touched, so a syntax error leaves the form as it was.
    const DfmObject definition = ParseFormDefinition(text, fileName);
    Reader reader(form, published, std::string(fileName));
    reader.Read(definition);
}

void ReadComponentResource(TForm& form, Published& published, std::string_view resourceName)
{
    // The resource name also serves as the file name in error messages.
    const std::string text = LoadResource("forms/" + std::string(resourceName));
    ReadComponentText(form, published, text, resourceName);
}

}  // namespace vcl
