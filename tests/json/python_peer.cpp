#include "tests/json/python_peer.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::json::test {

std::vector<std::string> python_lines(const std::string& script, const std::string& input)
{
    const quarnel::test::ProgramOutput result = quarnel::test::run_python(script, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return quarnel::test::output_lines(result.out);
}

} // namespace quarnel::json::test
