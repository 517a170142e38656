#pragma once
// The root of every component: a name, an owner that frees it, and the hooks the form reader
// and the automation use.
#include <string>
#include <vector>

namespace host {

class THandlerTable;
class TComponentBinder;

class TObject {
  public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

// Gives a class its ClassName(); used in every component class body.
#define HOST_CLASS(name)                     \
  public:                                    \
    const char* ClassName() const override { \
        return #name;                        \
    }

class TComponent : public TObject {
    HOST_CLASS(TComponent)
  public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;  // frees the owned components, last created first
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }
    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

    // The form reader nests a component in the one it is written inside; a control takes that
    // one as its parent window. Non-visual components ignore it.
    virtual void SetParentComponent(TComponent* /*parent*/) {}
    // Runs once the reader has applied every property and reference.
    virtual void Loaded() {}
    // The handlers a form class offers to its description, by name.
    virtual void PublishHandlers(THandlerTable& /*table*/) {}
    // The members a form class fills from the components its descriptions created.
    virtual void PublishComponents(TComponentBinder& /*binder*/) {}
    // A property as the automation prints it, read through the getters of the class's property
    // table (TClassRegistry); false when the component has no such property.
    bool GetPropertyText(const std::string& prop, std::string& out) const;

  protected:
    // A value shown under a name no table lists (a data set's field by its name).
    virtual bool GetUnlistedPropertyText(const std::string& /*prop*/, std::string& /*out*/) const {
        return false;
    }

  private:
    void Insert(TComponent* c) { components_.push_back(c); }
    void Remove(TComponent* c);

    std::string name_;
    TComponent* owner_;
    std::vector<TComponent*> components_;
    bool destroying_ = false;
};

// Fills a form class's members with the components of its descriptions, by name and class.
class TComponentBinder {
  public:
    explicit TComponentBinder(TComponent& root) : root_(root) {}
    template <class T>
    void Bind(const std::string& name, T*& member) {
        TComponent* c = Find(name);
        member = dynamic_cast<T*>(c);
        if (!member) Fail(name, c);
    }

  private:
    TComponent* Find(const std::string& name) const;
    [[noreturn]] void Fail(const std::string& name, TComponent* found) const;
    TComponent& root_;
};

}  // namespace host
