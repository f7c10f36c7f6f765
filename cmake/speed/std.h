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
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

// std::string's members are compiled once, in quarnel_platform (string_instance.cpp beside this
// header), instead of in every object that uses them: under C++20 and later libstdc++ no longer
// declares its own compiled copy, so each object compiles and optimises the members it calls.
extern template class std::basic_string<char>;
