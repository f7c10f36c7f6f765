// A variant whose copy, move, assignment and destruction are compiled once: each keeps the
// alternative and its value, whichever alternative either side holds.
#include "platform/variant_once.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace quarnel::platform::variant_once_test {

template <size_t N>
struct Slot {
    std::string text;
};

template <size_t... I>
auto slots(std::index_sequence<I...>) -> std::variant<Slot<I>...>;
using Thirteen = decltype(slots(std::make_index_sequence<13>{}));

} // namespace quarnel::platform::variant_once_test

QUARNEL_VARIANT_ONCE_DECLARE(quarnel::platform::variant_once_test::Thirteen, 1, 3);

namespace quarnel::platform::variant_once_test {
namespace {

// Long enough that the text lives on the heap: a lost or doubled copy shows as a leak or a
// double free under the sanitizers.
std::string text_for(size_t index) { return "alternative number " + std::to_string(index) + " of thirteen"; }

template <size_t I>
Thirteen make() { return Thirteen(std::in_place_index<I>, Slot<I>{text_for(I)}); }

template <size_t... I>
void each_pair(std::index_sequence<I...>)
{
    const Thirteen all[] = {make<I>()...};
    for (const Thirteen& from : all) {
        for (const Thirteen& onto : all) {
            const size_t index = from.index();
            const std::string text = std::visit([](const auto& slot) { return slot.text; }, from);
            SCOPED_TRACE("from " + std::to_string(index) + " onto " + std::to_string(onto.index()));

            Thirteen copied(from);
            EXPECT_EQ(copied.index(), index);
            Thirteen moved(std::move(copied));
            EXPECT_EQ(moved.index(), index);

            Thirteen copy_assigned(onto);
            copy_assigned = from;
            EXPECT_EQ(copy_assigned.index(), index);
            Thirteen move_assigned(onto);
            move_assigned = std::move(moved);
            EXPECT_EQ(move_assigned.index(), index);

            for (const Thirteen* result : {&copy_assigned, &move_assigned}) {
                EXPECT_EQ(std::visit([](const auto& slot) { return slot.text; }, *result), text);
            }
        }
    }
}

TEST(VariantOnce, CopyMoveAndAssignmentKeepEveryAlternativeAndItsValue)
{
    each_pair(std::make_index_sequence<13>{});
}

} // namespace
} // namespace quarnel::platform::variant_once_test

QUARNEL_VARIANT_ONCE_DEFINE(quarnel::platform::variant_once_test::Thirteen, 1, 3);
