#pragma once

// How the reader finds the elements of a UBL document: by local name in the UBL component
// namespaces, whatever prefixes the document binds to them, the prefixes of each scope looked up
// once.

#include "platform/Exception.h"
#include "platform/XmlDocument.h"
#include "xml/DM_XML.h"
#include "xml/StatedMoney.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ubl {

// A stated value the model cannot hold as stated (a VAT category it does not know, a number or a
// date that is none): read as another, it would be written back as another. It makes the reading
// of the whole document partial, never just of one line.
class UnreadableValue : public platform::Exception {
public:
    using Exception::Exception;
};

// The UBL component namespace an element lies in, whatever prefix binds it.
enum class UblSpace : unsigned char { Other, Basic, Aggregate };

inline UblSpace SpaceOf(std::string_view uri)
{
    if (uri == UblCbcNamespace)
        return UblSpace::Basic;
    if (uri == UblCacNamespace)
        return UblSpace::Aggregate;
    return UblSpace::Other;
}

// A name's length with its first and last bytes: names of different keys differ, and names of
// equal keys nearly always are the same. One comparison tells most names apart.
constexpr std::uint64_t NameKey(std::string_view name)
{
    if (name.empty())
        return 0;
    return static_cast<std::uint64_t>(name.size()) << 16 | static_cast<std::uint64_t>(static_cast<unsigned char>(name.front())) << 8 |
           static_cast<unsigned char>(name.back());
}

inline bool SameName(std::string_view a, std::uint64_t aKey, std::string_view b, std::uint64_t bKey)
{
    return aKey == bKey && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// A name as the reader asks for it: "cbc:ID" in that UBL namespace, a bare name in either. Split
// when the program is compiled: the reader asks for names by the thousand.
struct UblName {
    consteval UblName(const char* name) : local(name)
    {
        if (const auto colon = local.find(':'); colon != std::string_view::npos) {
            space = local.substr(0, colon) == "cac" ? UblSpace::Aggregate : UblSpace::Basic;
            local.remove_prefix(colon + 1);
        }
        key = NameKey(local);
    }
    std::string_view local;
    std::uint64_t key = 0;
    UblSpace space = UblSpace::Other; // either UBL namespace
};

// A path of names, each matched as Children::Find does.
using UblPath = std::initializer_list<UblName>;

// The UBL space each prefix in scope at one element stands for, each looked up once: all the
// children of an element share its scope.
class PrefixSpaces {
public:
    explicit PrefixSpaces(platform::XmlNode element) : element_(element) {}

    // The scope of `child`, an element in this one: this very scope unless the child declares
    // namespaces itself.
    PrefixSpaces Inner(platform::XmlNode child, bool childDeclaresNamespaces) const
    {
        if (childDeclaresNamespaces)
            return PrefixSpaces(child);
        PrefixSpaces inner = *this;
        inner.element_ = child;
        return inner;
    }

    // Looked up once and kept: the prefixes stand for the same at every element of the scope.
    UblSpace Of(std::string_view prefix) const
    {
        const std::uint32_t key = PrefixKey(prefix);
        for (std::size_t i = 0; i < count_; ++i)
            if (known_[i].key == key && (prefix.size() <= 3 || known_[i].prefix == prefix))
                return known_[i].space;
        const UblSpace space = SpaceOf(element_.LookupNamespaceUri(prefix));
        if (count_ < known_.size())
            known_[count_++] = {prefix, key, space};
        return space;
    }

    // The space of `child`, an element in this one, named with `prefix`: a child may bind its
    // prefix to another namespace itself.
    UblSpace OfChild(platform::XmlNode child, std::string_view prefix, bool childDeclaresNamespaces) const
    {
        if (childDeclaresNamespaces)
            if (const std::optional<std::string_view> own = child.OwnNamespaceUri(prefix))
                return SpaceOf(*own);
        return Of(prefix);
    }

private:
    // A prefix's length with its first two and last bytes: the whole of a prefix of up to three
    // letters ("cbc", "cac"), which is nearly every prefix.
    static std::uint32_t PrefixKey(std::string_view prefix)
    {
        const std::size_t size = prefix.size();
        if (size == 0)
            return 0;
        return static_cast<std::uint32_t>(std::min<std::size_t>(size, 255)) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[0])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[size > 1 ? 1 : 0])) << 8 |
               static_cast<unsigned char>(prefix[size - 1]);
    }

    struct Known {
        std::string_view prefix;
        std::uint32_t key; // PrefixKey(prefix)
        UblSpace space;
    };
    platform::XmlNode element_;
    mutable std::array<Known, 4> known_; // the first count_ only
    mutable std::size_t count_ = 0;
};

// An element as the reader reached it. One found among the children of another carries the scope
// it was found in, so that its own follows from its own declarations alone; any other looks its
// prefixes up through its ancestors. Valid while the Children it was found among live.
class Element {
public:
    Element() = default;
    Element(platform::XmlNode node) : node_(node) {}
    Element(platform::XmlNode node, const PrefixSpaces& outer, bool declaresNamespaces)
        : node_(node), outer_(&outer), declaresNamespaces_(declaresNamespaces)
    {
    }

    operator platform::XmlNode() const { return node_; }
    platform::XmlNode Node() const { return node_; }
    explicit operator bool() const { return !node_.IsEmpty(); }
    bool IsEmpty() const { return node_.IsEmpty(); }

    // The prefixes in scope at this element.
    PrefixSpaces Scope() const
    {
        return outer_ ? outer_->Inner(node_, declaresNamespaces_) : PrefixSpaces(node_);
    }

    // The scope it was found in when that is its own too (it declares nothing itself); else null.
    const PrefixSpaces* SharedScope() const { return declaresNamespaces_ ? nullptr : outer_; }

private:
    platform::XmlNode node_;
    const PrefixSpaces* outer_ = nullptr;
    bool declaresNamespaces_ = false;
};

// The element children of one node with their names read once: the reader asks each element
// for many children, and reading names is what a lookup costs. Only elements of the UBL
// component namespaces match: an element of another vocabulary that happens to be called "ID"
// is not the document's number.
class Children {
public:
    explicit Children(const Element& parent) : parent_(parent.Node()), scope_(parent.SharedScope())
    {
        if (!scope_)
            scope_ = &own_.emplace(parent.Scope());
        for (platform::XmlNode child = parent.Node().FirstChild(); child; child = child.NextSibling()) {
            const platform::XmlElementName name = child.ElementName();
            if (name.local.empty()) // anything but an element
                continue;
            const Entry entry{child, name.local, NameKey(name.local), name.prefix, name.declaresNamespaces};
            if (count_ < inline_.size()) {
                inline_[count_].entry = entry;
            } else {
                if (overflow_.empty()) // more than fit inline: all of them in one array
                    for (const Slot& slot : inline_)
                        overflow_.push_back(slot.entry);
                overflow_.push_back(entry);
            }
            ++count_;
        }
        begin_ = overflow_.empty() ? &inline_[0].entry : overflow_.data();
        end_ = begin_ + count_;
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // The first child of `parent` matched by `wanted`, without reading all their names first (for
    // one look-up), the prefixes in scope at `parent` being `scope`; with whether it declares
    // namespaces itself.
    static std::pair<platform::XmlNode, bool> FindOne(platform::XmlNode parent, const PrefixSpaces& scope, UblName wanted)
    {
        for (platform::XmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
            const platform::XmlElementName name = child.ElementName(); // "" for anything but an element
            if (SameName(name.local, NameKey(name.local), wanted.local, wanted.key) &&
                IsWanted(wanted, scope.OfChild(child, name.prefix, name.declaresNamespaces)))
                return {child, name.declaresNamespaces};
        }
        return {};
    }

    // The first child matched by `name`: "cbc:ID" or "cac:Item" in that UBL namespace, whatever
    // prefix the document binds to it; a bare name in either of the two.
    Element Find(UblName wanted) const
    {
        for (const Entry* entry = begin_; entry != end_; ++entry)
            if (Matches(wanted, *entry))
                return Found(*entry);
        return {};
    }

    // Find for an element that a document states at most once here (a value, a price, the
    // totals). Throws UnreadableValue when it stands twice: which one is meant cannot be told.
    Element FindOnly(UblName wanted) const
    {
        const Entry* found = nullptr;
        for (const Entry* entry = begin_; entry != end_; ++entry) {
            if (!Matches(wanted, *entry))
                continue;
            if (found)
                throw UnreadableValue("Prvok " + std::string(entry->node.NodeName()) + " je v prvku " +
                                      std::string(Parent().NodeName()) + " uvedený viac ráz" + PartlyReadNote);
            found = entry;
        }
        return found ? Found(*found) : Element();
    }

    // Calls `visit` with each child matched by `wanted`, as Find matches, in document order.
    template <class Visit>
    void ForEach(UblName wanted, Visit visit) const
    {
        for (const Entry* entry = begin_; entry != end_; ++entry)
            if (Matches(wanted, *entry))
                visit(Found(*entry));
    }

    platform::XmlNode Parent() const { return parent_; }

    // Calls `visit` with each child of the UBL aggregate namespace whose local name is one of the
    // two, in document order.
    template <class Visit>
    void ForEachAggregate(std::string_view first, std::string_view second, Visit visit) const
    {
        const std::uint64_t firstKey = NameKey(first);
        const std::uint64_t secondKey = NameKey(second);
        for (const Entry* entry = begin_; entry != end_; ++entry)
            if ((SameName(entry->local, entry->key, first, firstKey) ||
                 SameName(entry->local, entry->key, second, secondKey)) &&
                SpaceAt(*entry) == UblSpace::Aggregate)
                visit(Found(*entry));
    }

    template <class Visit>
    void ForEachAggregate(std::string_view localName, Visit visit) const
    {
        ForEachAggregate(localName, localName, visit);
    }

private:
    struct Entry {
        platform::XmlNode node;
        std::string_view local;
        std::uint64_t key; // NameKey(local)
        std::string_view prefix;
        bool declaresNamespaces;
    };
    static bool IsWanted(UblName wanted, UblSpace space)
    {
        return space != UblSpace::Other && (wanted.space == UblSpace::Other || space == wanted.space);
    }
    // Names first: the namespace is looked at only for a child of the name asked for.
    bool Matches(UblName wanted, const Entry& entry) const
    {
        return SameName(entry.local, entry.key, wanted.local, wanted.key) && IsWanted(wanted, SpaceAt(entry));
    }
    UblSpace SpaceAt(const Entry& entry) const
    {
        return scope_->OfChild(entry.node, entry.prefix, entry.declaresNamespaces);
    }
    Element Found(const Entry& entry) const { return Element(entry.node, *scope_, entry.declaresNamespaces); }

    platform::XmlNode parent_;
    std::optional<PrefixSpaces> own_; // the parent's scope when it is not the one it was found in
    const PrefixSpaces* scope_;       // the prefixes in scope at the parent, looked up as asked
    // Only the first count_ are ever written or read: left unset, they cost nothing to build.
    union Slot {
        Slot() {}
        Entry entry;
    };
    std::array<Slot, 16> inline_;
    std::vector<Entry> overflow_; // all of them, when more than fit inline
    std::size_t count_ = 0;
    const Entry* begin_ = nullptr; // in inline_ or overflow_
    const Entry* end_ = nullptr;
};

// The element at the end of `path`, each step matched as Children::Find does; empty when any is
// missing.
inline platform::XmlNode Walk(const Element& from, UblPath path)
{
    if (from.IsEmpty())
        return {};
    // The scope at each step is the one it was found in unless the element declares namespaces.
    std::optional<PrefixSpaces> own;
    const PrefixSpaces* scope = from.SharedScope();
    if (!scope)
        scope = &own.emplace(from.Scope());
    platform::XmlNode node = from;
    for (const UblName name : path) {
        const auto [child, declaresNamespaces] = Children::FindOne(node, *scope, name);
        if (child.IsEmpty())
            return {};
        if (declaresNamespaces)
            scope = &own.emplace(child);
        node = child;
    }
    return node;
}

} // namespace ubl
