#pragma once
// The root of every component: a name, an owner that frees it, and the hooks the form reader
// and the automation use.
#include <string>
#include <vector>

namespace host {

class THandlerTable;
class TComponentBinder;
class TPublished;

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
    // The handlers a form class offers to its description, by name: by default those its
    // classes declare with HOST_HANDLER, a base class's first, so that a derived class's
    // handler of the same name takes its place.
    virtual void PublishHandlers(THandlerTable& table);
    // The members a form class fills from the components its descriptions created: by default
    // those its classes declare with HOST_COMPONENT.
    virtual void PublishComponents(TComponentBinder& binder);
    // A property as the automation prints it, read through the getters of the class's property
    // table (TClassRegistry); false when the component has no such property.
    bool GetPropertyText(const std::string& prop, std::string& out) const;

  protected:
    // A value shown under a name no table lists (a data set's field by its name).
    virtual bool GetUnlistedPropertyText(const std::string& /*prop*/, std::string& /*out*/) const {
        return false;
    }

  private:
    friend class TPublished;
    void Insert(TComponent* c) { components_.push_back(c); }
    void Remove(TComponent* c);

    std::string name_;
    TComponent* owner_;
    std::vector<TComponent*> components_;
    bool destroying_ = false;
    // The members declared with HOST_COMPONENT and HOST_HANDLER, in the order constructed.
    const TPublished* published_ = nullptr;
    const TPublished** publishedEnd_ = &published_;
};

// A member of a form class that carries its own name, so that the name is written once in
// code: a component the descriptions create (HOST_COMPONENT) or a handler they bind
// (HOST_HANDLER). It joins its form's list as the form is constructed.
class TPublished {
  public:
    TPublished(const TPublished&) = delete;
    TPublished& operator=(const TPublished&) = delete;
    const char* Name() const { return name_; }
    virtual void Publish(THandlerTable& /*table*/) const {}
    virtual void Bind(TComponentBinder& /*binder*/) const {}

  protected:
    TPublished(TComponent& form, const char* name);
    ~TPublished() = default;

  private:
    friend class TComponent;
    const char* name_;
    const TPublished* next_ = nullptr;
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

template <class T>
class TPublishedComponent final : public TPublished {
  public:
    TPublishedComponent(TComponent& form, const char* name, T*& member)
        : TPublished(form, name), member_(member) {}
    void Bind(TComponentBinder& binder) const override { binder.Bind(Name(), member_); }

  private:
    T*& member_;
};

// Declares the form class's member NAME, of class T, filled with the component of that name
// when the form has loaded; a form without one, or with one of another class, fails to load.
#define HOST_COMPONENT(T, name)                       \
    T* name = nullptr;                                \
    ::host::TPublishedComponent<T> name##Published_ { \
        *this, #name, name                            \
    }

}  // namespace host
