/*
 * Hands each provider a callback tied to its slot and collects the answers. Control runs from
 * load() through receive() to answered(), which calls finish() once no slot is open; an item
 * offering nothing readable skips receive(). A slot can be answered yet empty, and one such slot
 * fails the whole drop.
 */
#include "app/window/dropped_link_read.h"

#include <stdexcept>

#include "app/window/dropped_link_review.h"

namespace tavro {

std::shared_ptr<DroppedLinkRead> DroppedLinkRead::create(std::size_t count, Completion completion) {
    // The constructor is private, which rules out make_shared; load() needs a shared owner for
    // shared_from_this().
    return std::shared_ptr<DroppedLinkRead>(new DroppedLinkRead(count, std::move(completion)));
}

DroppedLinkRead::DroppedLinkRead(std::size_t count, Completion completion)
    : remaining_(count),
      remainingBytes_(DroppedLinkLimits::maxBytes),
      items_(count),
      answered_(count, false),
      completion_(std::move(completion)) {}

void DroppedLinkRead::load(std::span<const std::shared_ptr<DroppedLinkProvider>> providers) {
    if (providers.size() != items_.size())
        throw std::invalid_argument("a drop's reader was given another number of items than it was made for");
    for (std::size_t index = 0; index < providers.size(); ++index) {
        const auto& provider = providers[index];
        auto self = shared_from_this();
        auto answer = [self, index](std::optional<std::string_view> text) { self->receive(text, index); };
        if (provider && provider->canLoadURL()) {
            provider->loadURL(std::move(answer));
        } else if (provider && provider->canLoadString()) {
            provider->loadString(std::move(answer));
        } else {
            // Neither a link nor a text: the slot stays empty.
            answered(index);
        }
    }
}

void DroppedLinkRead::receive(std::optional<std::string_view> text, std::size_t index) {
    // finish() empties items_, so an answer arriving later also stops at the range check.
    if (index >= items_.size() || answered_[index]) return;
    // With 100 bytes left, a text of 60 leaves 40; one of 41 is then refused and uses nothing, but
    // its slot still counts as answered.
    if (text && text->size() <= remainingBytes_) {
        items_[index] = std::string(*text);
        remainingBytes_ -= text->size();
    }
    answered(index);
}

void DroppedLinkRead::answered(std::size_t index) {
    answered_[index] = true;
    if (remaining_ > 0) --remaining_;
    if (remaining_ == 0) finish();
}

void DroppedLinkRead::finish() {
    if (finished_) return;
    finished_ = true;
    std::vector<std::string> texts;
    texts.reserve(items_.size());
    for (auto& item : items_) {
        if (!item) {
            texts.clear();
            break;
        }
        texts.push_back(std::move(*item));
    }
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    // Compared before items_ is cleared: with three items and one empty, 0 against 3 means
    // failure.
    const bool complete = texts.size() == items_.size();
    items_.clear();
    if (!completion) return;
    if (complete) {
        completion(std::move(texts));
    } else {
        completion(std::nullopt);
    }
}

}  // namespace tavro
