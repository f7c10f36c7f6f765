// The standard headers most of the code includes, parsed once per build instead of once per file.
// Only standard and system headers belong here: a project header would rebuild everything when
// it changed.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

// The standard types most of the code uses have their members compiled once, in quarnel_platform
// (std_instances.cpp beside this header), instead of in every object that uses them: an
// unoptimised sanitizer build spends most of a compile generating code, and half of the code it
// generated was these members and their like, compiled again in each object. (Under C++20 and
// later libstdc++ no longer declares its own compiled std::string.) An optimised build still
// inlines them where it pays. QUARNEL_STD_INSTANCES(extern) declares them; the source file says
// QUARNEL_STD_INSTANCES() and compiles them.
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE == 12
// The layers of libstdc++ 12 that hold the members of a vector, an ordered set or map and an
// optional: naming the class alone leaves theirs to every user.
#define QUARNEL_STD_VECTOR_BASE(key, ...) key template struct std::_Vector_base<__VA_ARGS__, std::allocator<__VA_ARGS__>>;
#define QUARNEL_STD_OTHER_BASES(key)                                                               \
    key template struct std::_Bvector_base<std::allocator<bool>>;                                  \
    key template class std::_Deque_base<std::string, std::allocator<std::string>>;
#define QUARNEL_STD_STRING_TREES(key)                                                              \
    key template class std::_Rb_tree<std::string, std::string, std::_Identity<std::string>,        \
                                     std::less<std::string>, std::allocator<std::string>>;        \
    QUARNEL_STD_STRING_MAP_TREE(key, std::less<std::string>)                                       \
    QUARNEL_STD_STRING_MAP_TREE(key, std::less<>)
#define QUARNEL_STD_STRING_MAP_TREE(key, Less)                                                     \
    key template class std::_Rb_tree<std::string, std::pair<const std::string, std::string>,       \
                                     std::_Select1st<std::pair<const std::string, std::string>>,   \
                                     Less, std::allocator<std::pair<const std::string, std::string>>>;
#define QUARNEL_STD_OPTIONAL_LAYERS(key, T)                                                        \
    key template struct std::_Optional_payload_base<T>;                                             \
    key template struct std::_Optional_payload<T, true, false, false>;                              \
    key template struct std::_Optional_payload<T, false, false, false>;                             \
    key template class std::_Optional_base_impl<T, std::_Optional_base<T, false, false>>;          \
    key template struct std::_Optional_base<T, false, false>;
#else
#define QUARNEL_STD_VECTOR_BASE(key, ...)
#define QUARNEL_STD_OTHER_BASES(key)
#define QUARNEL_STD_STRING_TREES(key)
#define QUARNEL_STD_OPTIONAL_LAYERS(key, T)
#endif
#define QUARNEL_STD_VECTOR(key, ...)                                                               \
    key template class std::vector<__VA_ARGS__>;                                                   \
    QUARNEL_STD_VECTOR_BASE(key, __VA_ARGS__)
#define QUARNEL_STD_INSTANCES(key)                                                                 \
    key template class std::basic_string<char>;                                                    \
    key template class std::basic_string_view<char>;                                               \
    QUARNEL_STD_VECTOR(key, std::string)                                                           \
    QUARNEL_STD_VECTOR(key, std::string_view)                                                      \
    QUARNEL_STD_VECTOR(key, std::filesystem::path)                                                 \
    QUARNEL_STD_VECTOR(key, std::pair<std::string, std::string>)                                   \
    QUARNEL_STD_VECTOR(key, std::pair<std::string, std::size_t>)                                   \
    QUARNEL_STD_VECTOR(key, std::size_t)                                                           \
    QUARNEL_STD_VECTOR(key, std::uint32_t)                                                         \
    QUARNEL_STD_VECTOR(key, std::uint8_t)                                                          \
    QUARNEL_STD_VECTOR(key, char)                                                                  \
    QUARNEL_STD_VECTOR(key, int)                                                                   \
    key template class std::vector<bool>;                                                          \
    key template class std::deque<std::string>;                                                    \
    QUARNEL_STD_OTHER_BASES(key)                                                                   \
    key template class std::set<std::string>;                                                      \
    key template class std::map<std::string, std::string>;                                         \
    key template class std::map<std::string, std::string, std::less<>>;                            \
    QUARNEL_STD_STRING_TREES(key)                                                                  \
    key template class std::optional<std::string>;                                                 \
    QUARNEL_STD_OPTIONAL_LAYERS(key, std::string)                                                  \
    key template class std::optional<std::filesystem::path>;                                       \
    QUARNEL_STD_OPTIONAL_LAYERS(key, std::filesystem::path)
QUARNEL_STD_INSTANCES(extern)
