/*
 * Implements ownership: a component enters its owner's list when constructed, leaves it when
 * destroyed, and destroys what it still owns. Free calls BeforeDestruction first, while the object
 * is still whole.
 */
#include "vcl/Classes.h"

#include <algorithm>

namespace vcl {

void TObject::Free(TObject* object)
{
    if (object == nullptr) return;
    object->BeforeDestruction();
    delete object;
}

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner)
{
    if (owner_ != nullptr) owner_->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Owned components go last first, as they were created on top of each other.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        // With no owner, the destructor that Free runs does not call RemoveComponent on the list
        // being emptied here.
        last->owner_ = nullptr;
        Free(last);
    }
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    for (TComponent* c : components_)
        if (c->name_ == name) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    components_.push_back(component);
}

void TComponent::RemoveComponent(TComponent* component)
{
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
}

}  // namespace vcl
