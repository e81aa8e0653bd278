#pragma once

// The component model: objects owned by components, named, tagged, and
// released by their owner. No Qt here.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TObject;
class Reader;
struct DfmValue;

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // Runs once the constructors of the most derived class have finished,
    // and before destruction starts (where a form raises OnCreate and
    // OnDestroy, which may use members of the derived class).
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}

    // Destroys an object created with New(): BeforeDestruction, then delete.
    // Null is allowed.
    static void Free(TObject* object);
};

// Creates an object as its class's constructor plus AfterConstruction.
template <class T, class... Args>
T* New(Args&&... args)
{
    T* object = new T(std::forward<Args>(args)...);
    try {
        object->AfterConstruction();
    } catch (...) {
        TObject::Free(object);
        throw;
    }
    return object;
}

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    TComponent* FindComponent(std::string_view name) const;

    // Streaming: sets one property from a form definition. Returns false for
    // a property this class does not have; throws for a bad value. Defined
    // with the reader (Streaming.h), which converts the values.
    virtual bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value);
    // Called on every component of a form once the whole definition is read.
    virtual void Loaded() {}
    // True while a definition is being read into the component: work that
    // depends on other properties (docking) waits for Loaded.
    bool Loading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_;
    std::string name_;
    int tag_ = 0;
    bool loading_ = false;
    std::vector<TComponent*> components_;
};

}  // namespace vcl
