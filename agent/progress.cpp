#include "agent/progress.h"

namespace quarnel::agent {

ProgressNested::ProgressNested(std::optional<std::string> id, ProgressEvent inner)
    : id(std::move(id)), inner(std::make_unique<ProgressEvent>(std::move(inner)))
{
}

ProgressNested::ProgressNested(const ProgressNested& other)
    : id(other.id), inner(other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr)
{
}

ProgressNested& ProgressNested::operator=(const ProgressNested& other)
{
    if (this != &other) {
        id = other.id;
        inner = other.inner ? std::make_unique<ProgressEvent>(*other.inner) : nullptr;
    }
    return *this;
}

ProgressNested::~ProgressNested() = default;

bool ProgressNested::operator==(const ProgressNested& other) const
{
    if (id != other.id || bool(inner) != bool(other.inner))
        return false;
    return !inner || *inner == *other.inner;
}

std::string_view outcome_kind_word(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Ready: return "ready";
    case OutcomeKind::Blocked: return "blocked";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Dropped: return "dropped";
    case OutcomeKind::Waiting: return "waiting";
    }
    return "failed";
}

} // namespace quarnel::agent

QUARNEL_VARIANT_ONCE_DEFINE(quarnel::agent::ProgressVariant, 1, 9);
