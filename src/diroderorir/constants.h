#pragma once
// The asset table ACTIVES: asset names (the symbols of trading signals among
// them) to IQ Option's numeric asset ids. Every request about an asset carries
// the id, and incoming messages that name an asset only by id are turned back
// into a name here.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace diroderorir {

// An insertion-ordered table of names to whole-number ids. Names are matched
// exactly (case-sensitive); several names may share one id, and a search by id
// answers the first such name in table order.
class IdTable {
public:
    using Row = std::pair<std::string, long long>;

    IdTable() = default;
    explicit IdTable(std::vector<Row> rows);

    // The id of a name; throws std::out_of_range (what() is the name) when the
    // table lacks it.
    long long at(std::string_view name) const;
    std::optional<long long> find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name).has_value(); }

    // The first name in table order that holds the id; throws std::out_of_range
    // when no row holds it.
    const std::string& name_of(long long id) const;
    std::optional<std::string> find_name(long long id) const;

    const std::vector<Row>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }

    // Sets the id of a name: in place when the name is there, else appended.
    void set(std::string name, long long id);
    // A copy ordered by ascending id; rows with the same id keep their order.
    IdTable sorted_by_id() const;

private:
    void reindex();

    std::vector<Row> rows_;
    std::unordered_map<std::string, std::size_t> by_name_;
    std::unordered_map<long long, std::size_t> first_by_id_;
};

// The asset table in force, shared by every connection. Readers take it at
// each use and keep the snapshot for as long as they need it; a replacement
// reaches every later reader at once, and no reader ever sees a half-changed
// table.
std::shared_ptr<const IdTable> ACTIVES();
// Puts a whole new asset table in force.
void replace_ACTIVES(IdTable table);
// The table as built into the program (390 rows).
const IdTable& builtin_ACTIVES();

}  // namespace diroderorir
