// hv_test itself (cmake/TestFramework.cmake): what an entry of tests/unit/CMakeLists.txt gives its program reaches
// every case. Run it through CTest, which sets the variables.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Variable {
    const char* name;
    const char* value;
};

// As the harness_test entry gives them: more than one, and a value with spaces, a comma and an equals sign.
const Variable GIVEN[] = {
    {"HVDLK_HARNESS_FIRST", "first"},
    {"HVDLK_HARNESS_SECOND", "a second one, with spaces = and more"},
};

TEST(TestHarness, EveryVariableOfTheEntryReachesTheProgramWhole) {
    for (const Variable& variable : GIVEN) {
        const char* value = std::getenv(variable.name);
        ASSERT_NE(value, nullptr) << variable.name << " is not set";
        EXPECT_STREQ(value, variable.value) << variable.name;
    }
}

} // namespace
