/*
 * Implements component ownership, lookup by name and the publishing of a form's declared members.
 * A component enters its owner's list on construction and leaves it on destruction, and an owner
 * deletes what it still holds. Published members form a linked list in construction order, which
 * the form later walks to offer handlers or bind components.
 */
#include "Component.h"

#include <algorithm>

#include "ClassRegistry.h"
#include "Exceptions.h"

namespace host {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    while (!components_.empty()) {
        TComponent* c = components_.back();
        // Taken off the list and detached before the delete, so that the child's destructor finds
        // no owner and does not call Remove.
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* c) {
    if (destroying_) return;
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

// Searches direct children only, not their own children; the first one created wins among equal
// names.
TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->Name() == name) return c;
    return nullptr;
}

bool TComponent::GetPropertyText(const std::string& prop, std::string& out) const {
    // Looked up by the object's run-time class, and the table comes before any unlisted value of
    // the same name.
    if (const auto* get = TClassRegistry::Instance().FindGetter(ClassName(), prop)) {
        out = (*get)(*this);
        return true;
    }
    return GetUnlistedPropertyText(prop, out);
}

void TComponent::PublishHandlers(THandlerTable& table) {
    for (const TPublished* p = published_; p; p = p->next_) p->Publish(table);
}

void TComponent::PublishComponents(TComponentBinder& binder) {
    for (const TPublished* p = published_; p; p = p->next_) p->Bind(binder);
}

// publishedEnd_ holds the address of the pointer to fill next: first the form's published_, then
// the next_ of the last member added. Appending therefore needs no walk and no special case for an
// empty list.
TPublished::TPublished(TComponent& form, const char* name) : name_(name) {
    *form.publishedEnd_ = this;
    form.publishedEnd_ = &next_;
}

TComponent* TComponentBinder::Find(const std::string& name) const {
    // The root does not own itself, so it is compared separately.
    return name == root_.Name() ? &root_ : root_.FindComponent(name);
}

// A null found means no component has the name; otherwise one exists but its class did not match
// the member's type.
void TComponentBinder::Fail(const std::string& name, TComponent* found) const {
    if (!found)
        throw Exception(std::string("O formulário ") + root_.ClassName() +
                        " não tem o componente " + name +
                        " que a sua classe usa. Verifique a descrição do formulário.");
    throw Exception(std::string("O componente ") + name + " do formulário " + root_.ClassName() +
                    " é da classe " + found->ClassName() +
                    ", que não é a que a classe do formulário espera.");
}

}  // namespace host
