// The ownership tree of the window layer. Every form, control and dialog object has an owner
// (the application object at the root); deleting an owner deletes what it owns, newest first.
// That is how a form releases its controls and the windows it opened.
#pragma once

#include <string>
#include <vector>

namespace fw {

class TComponent {
public:
    // Registers with owner (may be null for the root); the owner deletes this object.
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Component(int index) const { return components_.at(static_cast<size_t>(index)); }
    // The owned component with this name, or null.
    TComponent* FindComponent(const std::string& name) const;

protected:
    // Deletes every owned component, newest first. Derived destructors call it while their own
    // members (fonts, window handles) still exist.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
};

} // namespace fw
