/*
 * Wraps a std::set of qint64 row indexes so they stay sorted and unique, and registers the type
 * with Qt's meta-type system so it can travel in a QVariant, as keyed archives carry it.
 */
#pragma once

#include <QMetaType>
#include <set>
#include <vector>

namespace platform {

// A sorted set of non-negative indexes (table rows).
class IndexSet {
public:
    IndexSet() = default;
    // Duplicates in the list collapse to one.
    IndexSet(std::initializer_list<qint64> indexes) : indexes_(indexes) {}

    void add(qint64 index) { indexes_.insert(index); }
    bool contains(qint64 index) const { return indexes_.contains(index); }
    bool isEmpty() const { return indexes_.empty(); }
    std::size_t count() const { return indexes_.size(); }
    // The lowest index; -1 when empty.
    qint64 first() const { return indexes_.empty() ? -1 : *indexes_.begin(); }
    std::vector<qint64> toVector() const { return {indexes_.begin(), indexes_.end()}; }

    bool operator==(const IndexSet&) const = default;

private:
    std::set<qint64> indexes_;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::IndexSet)
