// The test binaries' precompiled header: the library one plus GoogleTest, which every test
// file includes.
#pragma once

#include "std.h"

#include <gtest/gtest.h>
