/*
 * Pins down which credential sources are well formed, working on the text alone, without a tool or
 * an environment variable being read. One table feeds 1Password references to
 * is_valid_onepassword_reference, the other feeds whole sources to validate_secret_source. Both
 * probe each length limit from its two sides.
 */
#include <gtest/gtest.h>

#include "secret_sources/source_check.hpp"

namespace sorvel::secret_sources {
namespace {

TEST(SecretSourceCheck, OnePasswordReferences) {
    struct Case {
        std::string reference;
        bool valid;
    };
    const Case cases[] = {
        {"op://vault/item/field", true},
        {"op://vault/item/section/field", true},
        {"op://vault/item", false},
        {"op://a/b/c/d/e", false},
        {"op://vault/ /field", false},
        {"op://vault//field", false},
        {"op://vault/item/field?x=1", false},
        {"op://vault/item/fi#eld", false},
        {"op://vault/item\\/field", false},
        {"op://vault/item/fi\teld", false},
        {"OP://vault/item/field", false},
        {"op://vault/item/" + std::string(4096 - 16, 'f'), true},
        {"op://vault/item/" + std::string(4096 - 15, 'f'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_onepassword_reference(c.reference), c.valid) << c.reference;
}

TEST(SecretSourceCheck, SourcesAnswerTheProviderMessage) {
    const std::string message =
        "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name.";
    struct Case {
        model::SecretSource source;
        bool valid;
    };
    // Names and accounts both end at 256 characters. A blank account is valid because it means
    // that none is given, but a tab inside one is refused.
    const Case cases[] = {
        {model::EnvironmentSource{"PGPASSWORD"}, true},
        {model::EnvironmentSource{"_x1"}, true},
        {model::EnvironmentSource{std::string(256, 'A')}, true},
        {model::EnvironmentSource{std::string(257, 'A')}, false},
        {model::EnvironmentSource{""}, false},
        {model::EnvironmentSource{"1ABC"}, false},
        {model::EnvironmentSource{"A-B"}, false},
        {model::OnePasswordSource{"op://v/i/f", ""}, true},
        {model::OnePasswordSource{"op://v/i/f", "   "}, true},
        {model::OnePasswordSource{"op://v/i/f", std::string(256, 'a')}, true},
        {model::OnePasswordSource{"op://v/i/f", std::string(257, 'a')}, false},
        {model::OnePasswordSource{"op://v/i/f", "my\taccount"}, false},
        {model::OnePasswordSource{"vault/item/field", "me"}, false},
    };
    for (const auto& c : cases) {
        auto checked = validate_secret_source(c.source);
        EXPECT_EQ(checked.has_value(), c.valid);
        // error() may only be read on a failed result, and the EXPECT above does not stop the loop
        // on a mismatch.
        if (!checked) {
            EXPECT_EQ(checked.error(), message);
        }
    }
}

}  // namespace
}  // namespace sorvel::secret_sources
