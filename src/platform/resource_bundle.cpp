/*
 * Registers a compiled-in picture bundle with whichever of its two trees the running Qt can read.
 * load() drives the path once: the version text becomes numbers, the numbers give a format, the
 * format gives a tree, and Qt receives that tree with the shared name and data blocks.
 * Registration and its undoing both work from the stored choice, so load() has to fill it first.
 */
#include "platform/resource_bundle.h"

#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

// Qt's own entry points for compiled-in resources; its resource compiler
// declares them the same way in the code it writes.
QT_BEGIN_NAMESPACE
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace platform::resources {

// Cuts the text at its dots. An empty text or "5..2" yields an empty piece and throws, as does a
// number too large for int.
std::vector<int> version_numbers(std::string_view text)
{
    std::vector<int> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        int value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // from_chars stops quietly at the first non-digit, so "2-beta" parses as 2; comparing end
        // with the piece's end is what rejects it.
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size())
            throw std::invalid_argument("the Qt version \"" + std::string(text) + "\" holds a piece \"" +
                                        std::string(piece) + "\" that is not a whole number");
        pieces.push_back(value);
        if (dot == std::string_view::npos)
            return pieces;
        start = dot + 1;
    }
}

int format_for(const std::vector<int>& qt_version)
{
    static const std::vector<int> first_of_format_2{5, 8, 0};
    // For {5, 15, 2} the 5s tie and 15 is above 8, giving 2; {5, 7, 1} gives 1.
    return std::lexicographical_compare(qt_version.begin(), qt_version.end(), first_of_format_2.begin(),
                                        first_of_format_2.end())
               ? 1
               : 2;
}

Choice choose(const CompiledBundle& bundle, std::string_view qt_version_text)
{
    Choice choice;
    choice.qt_version = version_numbers(qt_version_text);
    choice.rcc_version = format_for(choice.qt_version);
    choice.qt_resource_struct = choice.rcc_version == 1 ? bundle.tree_v1 : bundle.tree_v2;
    return choice;
}

bool register_blocks(int rcc_version, const CompiledBundle& blocks, std::span<const unsigned char> tree)
{
    // Qt gets bare pointers without sizes, so the tree must be of the format that rcc_version
    // names.
    return qRegisterResourceData(rcc_version, tree.data(), blocks.names.data(), blocks.data.data());
}

bool unregister_blocks(int rcc_version, const CompiledBundle& blocks, std::span<const unsigned char> tree)
{
    return qUnregisterResourceData(rcc_version, tree.data(), blocks.names.data(), blocks.data.data());
}

ResourceBundle::ResourceBundle(CompiledBundle blocks) : blocks_(blocks) {}

void ResourceBundle::load()
{
    // If choose() throws, the once-flag stays unset: nothing is registered and a later load()
    // tries again.
    std::call_once(once_, [this] {
        choice_ = choose(blocks_, qVersion());
        qInitResources();
        // Stored last, with release order: a thread that sees true through loaded() also sees the
        // finished choice_.
        loaded_.store(true, std::memory_order_release);
    });
}

bool ResourceBundle::loaded() const
{
    return loaded_.load(std::memory_order_acquire);
}

const Choice& ResourceBundle::choice() const
{
    return choice_;
}

void ResourceBundle::qInitResources() const
{
    // Before load() no format is chosen, and Qt has nothing to be given.
    if (choice_.rcc_version == 0)
        return;
    register_blocks(choice_.rcc_version, blocks_, choice_.qt_resource_struct);
}

void ResourceBundle::qCleanupResources() const
{
    if (choice_.rcc_version == 0)
        return;
    unregister_blocks(choice_.rcc_version, blocks_, choice_.qt_resource_struct);
}

}  // namespace platform::resources
