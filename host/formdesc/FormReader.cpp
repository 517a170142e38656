/*
 * Builds a form's components from parsed descriptions in two stages. Applying a description walks
 * its tree, creating or finding each component and running the registered setter for each
 * property; a reference to another component is only queued at that point. Once the last
 * description has been applied, the queue is resolved and Loaded is called on the components
 * touched, then on the form. A single Reader carries the queue, the handler table and the touched
 * set across the whole chain, so finishing must come after every description.
 */
#include "FormReader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "FormParser.h"
#include "host/runtime/ClassRegistry.h"
#include "host/runtime/Events.h"
#include "host/runtime/Exceptions.h"

namespace host {

namespace {

// Forms of the same class are created again and again; their descriptions are parsed once.
std::shared_ptr<const FormDescription> Parsed(const std::string& text, const std::string& source) {
    // The lock is held during the parse too, so threads asking for the same text at once parse it
    // a single time. If the parser throws, nothing is stored and the next call parses again.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const FormDescription>>
        cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(source, text);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto parsed = std::make_shared<const FormDescription>(ParseFormDescription(text, source));
    cache.emplace(std::move(key), parsed);
    return parsed;
}

// Wraps a position and a word as a value, so that Fail and Guarded can also report on class,
// component and property names. It fills word but not text, so the result serves messages, not
// lookups.
FormValue At(int line, int column, const std::string& word) {
    FormValue v;
    v.kind = FormValue::Kind::Identifier;
    v.line = line;
    v.column = column;
    v.word = word;
    return v;
}

class Reader final : public TFormReaderContext {
  public:
    explicit Reader(TComponent& root) : root_(root), registry_(TClassRegistry::Instance()) {
        root_.PublishHandlers(handlers_);
        for (const TClassInfo* c : registry_.Lineage(root_.ClassName())) lineage_.insert(c->name);
    }

    void Apply(const FormDescription& d) {
        source_ = d.source;
        const FormNode& node = d.root;
        // The name this description gives the form. Each queued reference keeps a copy, because
        // the next description in the chain overwrites this field before references are resolved.
        rootName_ = node.name;
        if (!lineage_.count(node.className))
            Fail(At(node.line, node.column, node.className),
                 std::string("the form is of class ") + root_.ClassName() +
                     ", which is neither this class nor derived from it");
        // The form is renamed before its children are created, so Create's duplicate check sees
        // the new name. An unnamed root leaves the name as it is.
        if (!node.name.empty() && node.name != root_.Name()) {
            Guarded(At(node.line, node.column, node.name), [&] { root_.SetName(node.name); });
        }
        ApplyProperties(root_, node);
        ApplyChildren(root_, node);
    }

    void Finish() {
        for (PendingReference& r : pending_) {
            // Puts back the source the reference was written in, so that an error names that
            // description and not the last one applied.
            source_ = r.source;
            TComponent* target = root_.FindComponent(r.at.text);
            // A base form's description keeps naming the form as it did, though the derived
            // form's description renamed it.
            if (!target && (r.at.text == root_.Name() || r.at.text == r.rootName)) target = &root_;
            if (!target) Fail(r.at, "unknown component");
            Guarded(r.at, [&] { r.apply(target); });
        }
        pending_.clear();
        // Walks a copy, so a Loaded that adds a component does not disturb the loop. Going through
        // the form's list and only testing the set gives the form's order, not that of pointer
        // values.
        std::vector<TComponent*> components = root_.Components();
        for (TComponent* c : components)
            if (touched_.count(c)) c->Loaded();
        root_.Loaded();
    }

    [[noreturn]] void Fail(const FormValue& at, const std::string& problem) override {
        throw EFormDescriptionError(source_, at.line, at.word, problem);
    }

    const std::any& Handler(const FormValue& name) override {
        if (name.kind != FormValue::Kind::Identifier) Fail(name, "expected a handler's name");
        const std::any* h = handlers_.Find(name.text);
        if (!h) Fail(name, "the form publishes no handler of this name");
        return *h;
    }

    // Checks only the kind of value now; Finish looks the name up. A property can therefore name a
    // component declared further down or in a later description.
    void Reference(const FormValue& name, std::function<void(TComponent*)> apply) override {
        if (name.kind != FormValue::Kind::Identifier) Fail(name, "expected a component's name");
        pending_.push_back({source_, rootName_, name, std::move(apply)});
    }

  private:
    struct PendingReference {
        std::string source, rootName;
        FormValue at;
        std::function<void(TComponent*)> apply;
    };

    // A component's own exception while it takes a value still names where the value was written.
    template <class F>
    void Guarded(const FormValue& at, F&& f) {
        // An error that already names its place passes unchanged; caught by a later clause, it
        // would be reported again at this outer position.
        try {
            f();
        } catch (const EFormDescriptionError&) {
            throw;
        } catch (const std::exception& e) {
            Fail(at, e.what());
        } catch (...) {
            Fail(at, "the component refused the value");
        }
    }

    void ApplyProperties(TComponent& c, const FormNode& node) {
        for (const FormProperty& p : node.properties) {
            const TPropertyTable::Setter* setter = registry_.FindProperty(c.ClassName(), p.name);
            if (!setter)
                Fail(At(p.line, p.column, p.name),
                     std::string("unknown property of ") + c.ClassName());
            Guarded(p.value, [&] { (*setter)(c, p.value, *this); });
        }
    }

    void ApplyChildren(TComponent& parent, const FormNode& node) {
        // A child without a class name must already exist, which is how a derived description
        // alters a component its base created. Each component gets its own properties before its
        // children are built.
        for (const FormNode& child : node.children) {
            TComponent* c = child.className.empty() ? Existing(child) : Create(child, parent);
            touched_.insert(c);
            ApplyProperties(*c, child);
            ApplyChildren(*c, child);
        }
    }

    TComponent* Existing(const FormNode& node) {
        TComponent* c = root_.FindComponent(node.name);
        if (!c) Fail(At(node.line, node.column, node.name), "unknown component");
        return c;
    }

    // Checks the class and the name before constructing, so those failures leave nothing behind.
    // The form owns the component however deeply it is nested; parent serves only for
    // SetParentComponent.
    TComponent* Create(const FormNode& node, TComponent& parent) {
        FormValue cls = At(node.line, node.column, node.className);
        FormValue name = At(node.line, node.column, node.name);
        const TClassInfo* info = registry_.Find(node.className);
        if (!info) Fail(cls, "unknown class");
        if (!info->create) Fail(cls, "class cannot be created from a description");
        // A component named like the form would make that name mean two things.
        if (root_.FindComponent(node.name) || node.name == root_.Name() || node.name == rootName_)
            Fail(name, "duplicate component name");
        TComponent* c = nullptr;
        Guarded(cls, [&] { c = info->create(&root_); });
        if (!c) Fail(cls, "the class created no component");
        if (c->Owner() != &root_) {
            // Not the form's, so nothing would free it if the form is abandoned.
            if (!c->Owner()) delete c;
            Fail(cls, "the class did not give the component to the form");
        }
        touched_.insert(c);
        // The form owns the component by now, so if either call throws, it is freed with the form.
        Guarded(name, [&] {
            c->SetName(node.name);
            c->SetParentComponent(&parent);
        });
        return c;
    }

    TComponent& root_;
    TClassRegistry& registry_;
    THandlerTable handlers_;
    std::set<std::string> lineage_;
    std::string source_, rootName_;
    std::vector<PendingReference> pending_;
    std::set<TComponent*> touched_;
};

}  // namespace

void ReadForm(TComponent& root, const std::vector<const FormDescription*>& chain) {
    // One reader for the whole chain, so references from each description are resolved against the
    // components of all of them. Null entries are skipped.
    Reader reader(root);
    for (const FormDescription* d : chain)
        if (d) reader.Apply(*d);
    reader.Finish();
}

void ApplyFormDescriptions(TComponent& root) {
    std::vector<const TClassInfo*> lineage = TClassRegistry::Instance().Lineage(root.ClassName());
    if (lineage.empty())
        throw EFormDescriptionError(root.ClassName(), 0, root.ClassName(),
                                    "the form's class is not registered");
    // Holds shared ownership while ReadForm works through the raw pointers in chain.
    std::vector<std::shared_ptr<const FormDescription>> parsed;
    for (const TClassInfo* c : lineage)
        if (!c->description.empty())
            parsed.push_back(Parsed(c->description,
                                    c->descriptionSource.empty() ? c->name : c->descriptionSource));
    std::vector<const FormDescription*> chain;
    for (const auto& d : parsed) chain.push_back(d.get());
    ReadForm(root, chain);
}

}  // namespace host
