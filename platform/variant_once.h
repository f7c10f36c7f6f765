// platform/variant_once.h: the copy, move, assignment and destruction of a large std::variant
// compiled once, in one source file, instead of in every object that copies or moves one.
//
// libstdc++ builds each of those operations from a table with one entry per alternative, and the
// entry for alternative I reaches its member through I nested unions, each a function of its
// own: an unoptimised object that copies and moves a variant of 76 alternatives compiles about
// 5,800 functions for it, and a sanitizer build instruments every one. The header that names such
// a variant says QUARNEL_VARIANT_ONCE_DECLARE(V, tens, units) at global scope: V's
// operations are compiled elsewhere; one source file of the same library says
// QUARNEL_VARIANT_ONCE_DEFINE(V, tens, units) and compiles them. tens and units are the digits of
// the number of alternatives (76: 7, 6; at least 10), checked against V. An optimised build still
// inlines them where it pays. Another standard library: the macros check the count only.
// A variant that only a struct of its own holds or derives from, with the struct's copy, move and
// destruction defined in one source file (session/app_event.h's AppEvent), needs none of this:
// nothing else instantiates its operations, and the declaration alone made every file that parses
// the header instantiate the five layers' members for nothing.
#pragma once

#include <type_traits>
#include <variant>

// ", std::variant_alternative_t<I, V>" for I from 0 to tens*10 + units - 1.
#define QUARNEL_VO_ALT(V, i) , std::variant_alternative_t<i, V>
#define QUARNEL_VO_TEN(V, t)                                                                       \
    QUARNEL_VO_ALT(V, t##0) QUARNEL_VO_ALT(V, t##1) QUARNEL_VO_ALT(V, t##2) QUARNEL_VO_ALT(V, t##3) \
    QUARNEL_VO_ALT(V, t##4) QUARNEL_VO_ALT(V, t##5) QUARNEL_VO_ALT(V, t##6) QUARNEL_VO_ALT(V, t##7) \
    QUARNEL_VO_ALT(V, t##8) QUARNEL_VO_ALT(V, t##9)
#define QUARNEL_VO_TENS_1(V) QUARNEL_VO_TEN(V, )
#define QUARNEL_VO_TENS_2(V) QUARNEL_VO_TENS_1(V) QUARNEL_VO_TEN(V, 1)
#define QUARNEL_VO_TENS_3(V) QUARNEL_VO_TENS_2(V) QUARNEL_VO_TEN(V, 2)
#define QUARNEL_VO_TENS_4(V) QUARNEL_VO_TENS_3(V) QUARNEL_VO_TEN(V, 3)
#define QUARNEL_VO_TENS_5(V) QUARNEL_VO_TENS_4(V) QUARNEL_VO_TEN(V, 4)
#define QUARNEL_VO_TENS_6(V) QUARNEL_VO_TENS_5(V) QUARNEL_VO_TEN(V, 5)
#define QUARNEL_VO_TENS_7(V) QUARNEL_VO_TENS_6(V) QUARNEL_VO_TEN(V, 6)
#define QUARNEL_VO_TENS_8(V) QUARNEL_VO_TENS_7(V) QUARNEL_VO_TEN(V, 7)
#define QUARNEL_VO_TENS_9(V) QUARNEL_VO_TENS_8(V) QUARNEL_VO_TEN(V, 8)
#define QUARNEL_VO_UNITS_0(V, t)
#define QUARNEL_VO_UNITS_1(V, t) QUARNEL_VO_ALT(V, t##0)
#define QUARNEL_VO_UNITS_2(V, t) QUARNEL_VO_UNITS_1(V, t) QUARNEL_VO_ALT(V, t##1)
#define QUARNEL_VO_UNITS_3(V, t) QUARNEL_VO_UNITS_2(V, t) QUARNEL_VO_ALT(V, t##2)
#define QUARNEL_VO_UNITS_4(V, t) QUARNEL_VO_UNITS_3(V, t) QUARNEL_VO_ALT(V, t##3)
#define QUARNEL_VO_UNITS_5(V, t) QUARNEL_VO_UNITS_4(V, t) QUARNEL_VO_ALT(V, t##4)
#define QUARNEL_VO_UNITS_6(V, t) QUARNEL_VO_UNITS_5(V, t) QUARNEL_VO_ALT(V, t##5)
#define QUARNEL_VO_UNITS_7(V, t) QUARNEL_VO_UNITS_6(V, t) QUARNEL_VO_ALT(V, t##6)
#define QUARNEL_VO_UNITS_8(V, t) QUARNEL_VO_UNITS_7(V, t) QUARNEL_VO_ALT(V, t##7)
#define QUARNEL_VO_UNITS_9(V, t) QUARNEL_VO_UNITS_8(V, t) QUARNEL_VO_ALT(V, t##8)
#define QUARNEL_VO_ALTS(V, tens, units) QUARNEL_VO_TENS_##tens(V) QUARNEL_VO_UNITS_##units(V, tens)

#define QUARNEL_VO_CHECK(V, tens, units)                                                         \
    static_assert(std::variant_size_v<V> == tens * 10 + units, "the digits name V's alternatives"); \
    static_assert(!std::is_trivially_destructible_v<V> && !std::is_trivially_copy_constructible_v<V> \
                      && !std::is_trivially_move_constructible_v<V>,                                 \
                  "a variant with trivial operations has none to compile once")

#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE == 12
// The layers of libstdc++ 12's variant that hold the non-trivial operations.
#define QUARNEL_VO_LAYERS(key, V, tens, units)                                                       \
    key struct std::__detail::__variant::_Variant_storage<false QUARNEL_VO_ALTS(V, tens, units)>;  \
    key struct std::__detail::__variant::_Copy_ctor_base<false QUARNEL_VO_ALTS(V, tens, units)>;   \
    key struct std::__detail::__variant::_Move_ctor_base<false QUARNEL_VO_ALTS(V, tens, units)>;   \
    key struct std::__detail::__variant::_Copy_assign_base<false QUARNEL_VO_ALTS(V, tens, units)>; \
    key struct std::__detail::__variant::_Move_assign_base<false QUARNEL_VO_ALTS(V, tens, units)>
#else
#define QUARNEL_VO_LAYERS(key, V, tens, units) static_assert(true)
#endif

#define QUARNEL_VARIANT_ONCE_DECLARE(V, tens, units) \
    QUARNEL_VO_CHECK(V, tens, units);                \
    QUARNEL_VO_LAYERS(extern template, V, tens, units)
#define QUARNEL_VARIANT_ONCE_DEFINE(V, tens, units) QUARNEL_VO_LAYERS(template, V, tens, units)
