#pragma once
// A picture bundle compiled into the program by Qt's resource compiler in
// both resource formats: one data block and one name block, and a tree for
// each format. When the bundle loads, the running Qt's version picks the
// format and its tree, and the bundle is registered with Qt's resource
// system once.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace platform::resources {

// The four blocks as Qt's resource compiler makes them (every number in
// them big-endian). Trees of format 1 have 14-byte nodes; trees of format 2
// have 22-byte nodes, which add each file's modification time.
struct CompiledBundle {
    std::span<const unsigned char> data;
    std::span<const unsigned char> names;
    std::span<const unsigned char> tree_v1;
    std::span<const unsigned char> tree_v2;
};

// The pieces of a Qt version text ("5.15.2" -> 5, 15, 2). A piece that is
// not a whole number throws std::invalid_argument: Qt's own text is numeric,
// and a bundle whose format cannot be chosen must not be registered.
std::vector<int> version_numbers(std::string_view text);

// The resource format a Qt of that version reads: 1 before 5.8.0, else 2.
// Compared piece by piece, the first difference deciding; a version that
// ends first counts as the smaller one (5.8 is before 5.8.0).
int format_for(const std::vector<int>& qt_version);

// What a bundle registers with: the running version, the format and the
// tree of that format.
struct Choice {
    std::vector<int> qt_version;
    int rcc_version = 0;
    std::span<const unsigned char> qt_resource_struct;
};

// The choice for a Qt that gives qt_version_text as its version.
Choice choose(const CompiledBundle& bundle, std::string_view qt_version_text);

// One bundle of the program. Its first load() reads the running Qt's
// version (qVersion), chooses the format and registers the bundle; every
// later load() does nothing. Nothing in the program unregisters a bundle:
// Qt reads the blocks in place for as long as the process runs.
class ResourceBundle {
public:
    explicit ResourceBundle(CompiledBundle blocks);

    void load();
    // Whether load() has run.
    bool loaded() const;
    // The choice load() made (empty before it ran).
    const Choice& choice() const;
    const CompiledBundle& blocks() const { return blocks_; }

    // Qt's registration and its undoing, with the chosen format and tree;
    // Qt's answer is not looked at: a bundle it refuses shows no pictures.
    void qInitResources() const;
    void qCleanupResources() const;

private:
    CompiledBundle blocks_;
    std::once_flag once_;
    Choice choice_;
    std::atomic<bool> loaded_{false};
};

// Qt's registration of a bundle with the format and tree given: true when Qt
// took it. The bundle's own functions use these; tests use them to serve a
// bundle through its other tree.
bool register_blocks(int rcc_version, const CompiledBundle& blocks, std::span<const unsigned char> tree);
bool unregister_blocks(int rcc_version, const CompiledBundle& blocks, std::span<const unsigned char> tree);

}  // namespace platform::resources
