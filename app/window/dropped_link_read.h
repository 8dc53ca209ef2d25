#pragma once
// Reads every item of one drop as a text, under one budget of UTF-8 bytes,
// and reports once, when every item has answered: all texts in item order,
// or nothing when any item could not be read or its text did not fit.
//
// Each item is a DroppedLinkProvider: it may offer a link, a text or
// neither, and answers later with a view of its bytes. The budget is
// checked on that view, before anything is copied, so an item that does
// not fit is never held by the reader. Only stored texts use the budget:
// every text is stored exactly when they all fit together, whatever order
// the items answer in.
//
// The reader is driven on one thread (the GUI thread): providers must
// answer there, and never before load() has returned. It keeps itself alive
// through the answers it waits for; nothing else needs to own it once the
// read has started. An item that never answers leaves the completion
// uncalled; the caller's own time limit ends such a drop.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class DroppedLinkProvider {
public:
    // The bytes of the answer, valid during the call only; absent when the
    // item offered no link or no text after all.
    using Answer = std::function<void(std::optional<std::string_view>)>;

    virtual ~DroppedLinkProvider() = default;

    virtual bool canLoadURL() const = 0;
    virtual bool canLoadString() const = 0;
    // Each answers once, on the reader's thread, after the call returned.
    // A link answers with its absolute form.
    virtual void loadURL(Answer answer) = 0;
    virtual void loadString(Answer answer) = 0;
};

class DroppedLinkRead : public std::enable_shared_from_this<DroppedLinkRead> {
public:
    using Completion = std::function<void(std::optional<std::vector<std::string>>)>;

    // A reader for `count` items with the whole byte budget.
    static std::shared_ptr<DroppedLinkRead> create(std::size_t count, Completion completion);

    // Starts reading every provider (as many as the count given at
    // creation, in the same order; anything else throws
    // std::invalid_argument) and returns at once. An item offering both is
    // read as a link. With no providers it returns without ever completing.
    void load(std::span<const std::shared_ptr<DroppedLinkProvider>> providers);

    // Records the answer of the item at `index`. A second answer for the
    // same item, or an index out of range, is ignored.
    void receive(std::optional<std::string_view> text, std::size_t index);

    std::size_t remaining() const { return remaining_; }
    std::size_t remainingBytes() const { return remainingBytes_; }
    const std::vector<std::optional<std::string>>& items() const { return items_; }

    DroppedLinkRead(const DroppedLinkRead&) = delete;
    DroppedLinkRead& operator=(const DroppedLinkRead&) = delete;

private:
    DroppedLinkRead(std::size_t count, Completion completion);
    void answered(std::size_t index);
    void finish();

    std::size_t remaining_;
    std::size_t remainingBytes_;
    std::vector<std::optional<std::string>> items_;
    std::vector<bool> answered_;
    Completion completion_;
    bool finished_ = false;
};

}  // namespace tavro
