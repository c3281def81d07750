// The canonical form of recipient lists.
#include "crashreport/pipeline/Recipients.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Semicolons and commas separate entries, and surrounding spaces and tabs are trimmed. Empty
// entries are dropped and the rest are joined by single commas. The return value counts the kept
// entries, and a display name with inner spaces stays whole.
TEST(Recipients, CanonicalForm) {
    struct Case {
        const char* list;
        const char* canonical;
        int count;
    } cases[] = {
        {"", "", 0},
        {"  ", "", 0},
        {";;, ;", "", 0},
        {"a@example.org", "a@example.org", 1},
        {" a@example.org ; b@example.org,c@example.org ",
         "a@example.org,b@example.org,c@example.org", 3},
        {";a@example.org;;\tb@example.org;", "a@example.org,b@example.org", 2},
        {"Ann Lee <ann@example.org>; bob@example.org", "Ann Lee <ann@example.org>,bob@example.org",
         2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string list = cases[i].list;
        EXPECT_EQ(CanonicalRecipients(list), cases[i].count);
        EXPECT_EQ(list, cases[i].canonical);
    }
}

} // namespace
} // namespace qv
